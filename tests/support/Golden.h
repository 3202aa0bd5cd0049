#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace testing_support
{

/** FNV-1a over the bytes of every sample's float bit pattern, channel by channel, as sixteen hex digits. A golden
    record keeps this instead of the samples: one changed bit anywhere changes it. */
inline std::string samplesHash (const std::vector<std::vector<float>>& channels)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const auto& channel : channels)
        for (const float x : channel)
        {
            std::uint32_t bits = 0;
            std::memcpy (&bits, &x, sizeof (bits));
            for (int i = 0; i < 4; ++i)
            {
                hash ^= (bits >> (8 * i)) & 0xffu;
                hash *= 1099511628211ull;
            }
        }
    char text[17];
    std::snprintf (text, sizeof (text), "%016llx", static_cast<unsigned long long> (hash));
    return text;
}

/** Whether the golden tests rewrite their fixture files instead of comparing (QMZ_REGENERATE_GOLDEN=1), after a
    deliberate change of behaviour. */
inline bool regeneratingGolden()
{
    const char* value = std::getenv ("QMZ_REGENERATE_GOLDEN");
    return value != nullptr && std::strcmp (value, "1") == 0;
}

} // namespace testing_support
