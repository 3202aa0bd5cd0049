/*
 * Turns paths, numbers and times into the pieces of one-sentence messages, and throws the finished
 * sentence as a ToolError.
 */
#include "offline/Messages.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace qmz::offline
{
void fail (int status, const std::string& message)
{
    throw ToolError{ status, message };
}

std::string quoted (const std::filesystem::path& path)
{
    std::string text (1, '"');
    text += path.string();
    text += '"';
    return text;
}

std::string fixed (double value, int decimals)
{
    // The largest double has 309 digits before the point, so this leaves room for dozens of
    // decimals; a result that doesn't fit becomes "?".
    char text[400];
    const auto result = std::to_chars (text, text + sizeof (text), value, std::chars_format::fixed, decimals);
    return result.ec == std::errc() ? std::string (text, result.ptr) : std::string ("?");
}

std::string clockTime (double seconds)
{
    // Rounded to tenths first, so that 9.97 s reads 0:10.0 and 59.97 s 1:00.0.
    const auto tenths = (long long) std::llround (std::max (seconds, 0.0) * 10.0);
    // 65.3 s is 653 tenths: 1 minute and 53 over, below 100, so a zero is put before the 5:
    // "1:05.3".
    const long long minutes = tenths / 600, rest = tenths % 600;
    return std::to_string (minutes) + ":" + (rest < 100 ? "0" : "") + std::to_string (rest / 10) + "." +
           std::to_string (rest % 10);
}
} // namespace qmz::offline
