#include "cli/Json.h"

#include "cli/Format.h"
#include "offline/Messages.h"

#include <cmath>

namespace qmz::cli
{
using offline::utf8Length;

JsonWriter& JsonWriter::beginObject()
{
    open ('{');
    return *this;
}

JsonWriter& JsonWriter::endObject()
{
    close ('}');
    return *this;
}

JsonWriter& JsonWriter::beginArray()
{
    open ('[');
    return *this;
}

JsonWriter& JsonWriter::endArray()
{
    close (']');
    return *this;
}

JsonWriter& JsonWriter::key (std::string_view name)
{
    beforeValue();
    quote (name);
    out += ": ";
    // Set after beforeValue has placed the key itself, so that the next value skips the comma and
    // line break.
    afterKey = true;
    return *this;
}

JsonWriter& JsonWriter::string (std::string_view text)
{
    beforeValue();
    quote (text);
    return *this;
}

JsonWriter& JsonWriter::number (double value, int decimals)
{
    // Must come before beforeValue, because null() calls it too and a second call would write
    // another separator.
    if (!std::isfinite (value))
        return null();
    beforeValue();
    auto text = fixed (value, decimals);
    // "-0.0" reads oddly in a report; it is the same number as 0.
    if (text.find_first_not_of ("-0.") == std::string::npos)
        text = fixed (0.0, decimals);
    out += text;
    return *this;
}

JsonWriter& JsonWriter::integer (std::int64_t value)
{
    beforeValue();
    out += std::to_string (value);
    return *this;
}

JsonWriter& JsonWriter::boolean (bool value)
{
    beforeValue();
    out += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null()
{
    beforeValue();
    out += "null";
    return *this;
}

void JsonWriter::open (char bracket)
{
    // The bracket is a value of the enclosing level, so it is placed before its own level is
    // pushed.
    beforeValue();
    out += bracket;
    empty.push_back (true);
}

void JsonWriter::close (char bracket)
{
    // Needs an open level: back() on an empty stack is undefined. The level is popped before the
    // line break so that the bracket lines up with its parent, and an empty pair stays together as
    // {} or [].
    const bool wasEmpty = empty.back();
    empty.pop_back();
    if (!wasEmpty)
        lineBreak();
    out += bracket;
    if (empty.empty())
        out += '\n';
}

void JsonWriter::beforeValue()
{
    // A value right after its key stays on the key's line.
    if (afterKey)
    {
        afterKey = false;
        return;
    }
    if (empty.empty())
        return;
    if (!empty.back())
        out += ',';
    empty.back() = false;
    lineBreak();
}

void JsonWriter::lineBreak()
{
    out += '\n';
    out.append (2 * empty.size(), ' ');
}

void JsonWriter::quote (std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (size_t i = 0; i < text.size();)
    {
        const auto c = (unsigned char) text[i];
        if (c >= 0x80)
        {
            if (const auto length = utf8Length (text, i); length > 0)
            {
                out.append (text.substr (i, length));
                i += length;
            }
            else
            {
                // A byte that is not UTF-8 (a Linux file name is bytes) as the messages show it, \xHH, so that the
                // name can be told exactly; a replacement character would lose the byte, and an escaped lone
                // surrogate is not text every reader takes.
                static constexpr char upper[] = "0123456789ABCDEF";
                out += "\\\\x";
                out += upper[c >> 4];
                out += upper[c & 0xf];
                ++i;
            }
            continue;
        }
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += (char) c;
        }
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7f)
        {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
        else
            out += (char) c;
        ++i;
    }
    out += '"';
}
} // namespace qmz::cli
