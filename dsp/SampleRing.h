#pragma once

#include <algorithm>
#include <cstdint>

namespace shape
{

/** Copies n samples into a ring of mask + 1 samples (a power of two) from
    index start on, wrapping at its end: at most two plain copies, which the
    library vectorises, where a masked index per sample would not. n must not
    exceed the ring's size. */
inline void writeRing (float* ring, std::uint32_t mask, std::uint32_t start, const float* x, std::uint32_t n) noexcept
{
    start &= mask;
    const std::uint32_t first = std::min (n, mask + 1 - start);
    std::copy (x, x + first, ring + start);
    std::copy (x + first, x + n, ring);
}

/** The reverse: n samples out of the ring from index start on. */
inline void readRing (const float* ring, std::uint32_t mask, std::uint32_t start, float* y, std::uint32_t n) noexcept
{
    start &= mask;
    const std::uint32_t first = std::min (n, mask + 1 - start);
    std::copy (ring + start, ring + start + first, y);
    std::copy (ring, ring + (n - first), y + first);
}

} // namespace shape
