#include "offline/Messages.h"

#include <charconv>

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
    char text[400];
    const auto result = std::to_chars (text, text + sizeof (text), value, std::chars_format::fixed, decimals);
    return result.ec == std::errc() ? std::string (text, result.ptr) : std::string ("?");
}

std::string clockTime (double seconds)
{
    const int minutes = (int) (seconds / 60.0);
    const double rest = seconds - minutes * 60.0;
    return std::to_string (minutes) + ":" + (rest < 10.0 ? "0" : "") + fixed (rest, 1);
}
} // namespace qmz::offline
