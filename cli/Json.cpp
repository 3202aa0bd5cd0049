/*
 * Builds a JSON document as one growing string, putting in commas, line breaks and indentation as
 * values arrive. Every value and key first goes through beforeValue, which decides on the
 * separator from two pieces of state: a stack with one flag per open bracket, and a flag saying
 * that a key was just written. Strings are escaped in quote, which checks bytes outside ASCII with
 * utf8Length. The order of calls is not checked, so a begin without its end leaves the document
 * unfinished.
 */
#include "cli/Json.h"

#include "cli/Format.h"

#include <cmath>

namespace qmz::cli
{
namespace
{
    // The length of the valid UTF-8 sequence starting at text[i], or 0 when the bytes there are not one.
    size_t utf8Length (std::string_view text, size_t i)
    {
        const auto byte = [&] (size_t k) { return (unsigned char) text[k]; };
        const unsigned char lead = byte (i);
        size_t length = 0;
        unsigned minimum = 0, code = 0;
        // Leads 0xc0 and 0xc1 could only start overlong forms, and those above 0xf4 lie beyond
        // Unicode's range, so they get 0. For the bytes c3 a9 the lead leaves 3, and the loop
        // below makes (3 << 6) | 0x29 = 0xe9.
        if (lead >= 0xc2 && lead <= 0xdf)
            length = 2, minimum = 0x80, code = lead & 0x1fu;
        else if (lead >= 0xe0 && lead <= 0xef)
            length = 3, minimum = 0x800, code = lead & 0x0fu;
        else if (lead >= 0xf0 && lead <= 0xf4)
            length = 4, minimum = 0x10000, code = lead & 0x07u;
        else
            return 0;
        if (i + length > text.size())
            return 0;
        for (size_t k = 1; k < length; ++k)
        {
            if ((byte (i + k) & 0xc0u) != 0x80u)
                return 0;
            code = (code << 6) | (byte (i + k) & 0x3fu);
        }
        // Refuses overlong forms (e0 80 80 gives 0, below 0x800), values past the last code point
        // and UTF-16 surrogates, none of which are valid UTF-8.
        if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return 0;
        return length;
    }
} // namespace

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
                // Replaces one byte and moves on by one, so a valid character right after a broken
                // byte is still kept.
                out += "\\ufffd";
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
