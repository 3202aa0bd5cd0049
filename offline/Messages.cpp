/*
 * Builds the pieces of user-facing messages and throws them as a ToolError. File names are walked
 * one UTF-8 sequence at a time and wrapped in quotes, while numbers and times are formatted
 * without consulting the locale.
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

std::size_t utf8Length (std::string_view text, std::size_t i)
{
    const auto byte = [&] (size_t k) { return (unsigned char) text[k]; };
    const unsigned char lead = byte (i);
    size_t length = 0;
    unsigned minimum = 0, code = 0;
    // Leads 0xC0 and 0xC1 could only begin overlong forms, and those above 0xF4 only codes past
    // 0x10FFFF, so they fall through to 0, as does plain ASCII.
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2, minimum = 0x80, code = lead & 0x1fu;
    else if (lead >= 0xe0 && lead <= 0xef)
        length = 3, minimum = 0x800, code = lead & 0x0fu;
    else if (lead >= 0xf0 && lead <= 0xf4)
        length = 4, minimum = 0x10000, code = lead & 0x07u;
    else
        return 0;
    // Tested before the loop, so a sequence cut off by the end of the text is refused without
    // reading past it.
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k)
    {
        if ((byte (i + k) & 0xc0u) != 0x80u)
            return 0;
        code = (code << 6) | (byte (i + k) & 0x3fu);
    }
    // Refuses overlong forms and surrogates: E0 80 80 has the right shape but decodes to 0, below
    // the minimum 0x800.
    if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return length;
}

std::string shownName (const std::filesystem::path& path)
{
    // A name is bytes: what is not UTF-8 (or is a control character) shows as \xHH, so the name can be told
    // exactly, and a terminal gets no bytes it would take for something else.
    static constexpr char hex[] = "0123456789ABCDEF";
    const auto name = path.string();
    std::string text;
    for (std::size_t i = 0; i < name.size();)
    {
        const auto c = (unsigned char) name[i];
        const auto length = c >= 0x80 ? utf8Length (name, i) : std::size_t{ 1 };
        if (length > 0 && c >= 0x20 && c != 0x7f)
        {
            text.append (name, i, length);
            i += length;
            continue;
        }
        text += "\\x";
        text += hex[c >> 4];
        text += hex[c & 0xf];
        // Only one byte is passed over, so the next is judged afresh: C3 28 shows as \xC3 followed
        // by "(".
        ++i;
    }
    return text;
}

std::string quoted (const std::filesystem::path& path)
{
    return '"' + shownName (path) + '"';
}

std::string fixed (double value, int decimals)
{
    // The largest double has 309 digits before the point; a result that still does not fit gives
    // "?".
    char text[400];
    const auto result = std::to_chars (text, text + sizeof (text), value, std::chars_format::fixed, decimals);
    return result.ec == std::errc() ? std::string (text, result.ptr) : std::string ("?");
}

std::string clockTime (double seconds)
{
    // Rounded to tenths first, so that 9.97 s reads 0:10.0 and 59.97 s 1:00.0.
    const auto tenths = (long long) std::llround (std::max (seconds, 0.0) * 10.0);
    // 65.34 s is 653 tenths: 1 minute, rest 53. A rest below 100 is under ten seconds and needs
    // the leading zero, giving 1:05.3.
    const long long minutes = tenths / 600, rest = tenths % 600;
    return std::to_string (minutes) + ":" + (rest < 100 ? "0" : "") + std::to_string (rest / 10) + "." +
           std::to_string (rest % 10);
}
} // namespace qmz::offline
