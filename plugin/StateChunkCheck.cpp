#include "plugin/StateChunkCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace
{
// JUCE's own check accepts a lead byte followed by anything in the right
// numeric range (0xC8 0xC8 passes), which its reader then walks past the end
// of; this one follows the UTF-8 definition. The text ends at a zero byte, as
// the reader's does.
bool isStrictUtf8 (std::string_view text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (text.data());
    const auto size = text.size();
    for (size_t i = 0; i < size;)
    {
        const unsigned char lead = bytes[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        size_t extra = 0;
        unsigned char low = 0x80, high = 0xbf; // allowed range of the first continuation byte
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead == 0xe0)
            extra = 2, low = 0xa0;
        else if (lead == 0xed)
            extra = 2, high = 0x9f;
        else if (lead >= 0xe1 && lead <= 0xef)
            extra = 2;
        else if (lead == 0xf0)
            extra = 3, low = 0x90;
        else if (lead == 0xf4)
            extra = 3, high = 0x8f;
        else if (lead >= 0xf1 && lead <= 0xf3)
            extra = 3;
        else
            return false;

        if (i + extra >= size)
            return false;
        if (bytes[i + 1] < low || bytes[i + 1] > high)
            return false;
        for (size_t k = 2; k <= extra; ++k)
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

// A processing instruction ("<?...?>") followed by text inside an element sends
// JUCE's reader round in an endless loop. Only the declaration at the start is
// allowed.
bool hasOnlyTheDeclaration (std::string_view text)
{
    auto instruction = text.find ("<?");
    if (instruction != std::string_view::npos && instruction == text.find_first_not_of (" \t\r\n"))
        instruction = text.find ("<?", instruction + 2);
    return instruction == std::string_view::npos;
}

/** Walks the text the way JUCE's XmlDocument does, to learn how deep its
    recursion would go, without recursing deeper than the limit itself.

    Wherever the two could disagree about what is markup - an entity that
    swallows the text up to the next semicolon, a comment, a CDATA section, a
    quoted attribute value - this follows the reader's own rules. What the
    reader would reject anyway (a broken tag, an unterminated comment, an
    unmatched element) is refused here at once, and so is anything whose
    reading depends on the host's locale (characters outside ASCII where the
    reader skips white space or reads a name), and a document type
    declaration, whose entities the reader would expand into further
    elements. */
class NestingScan
{
public:
    explicit NestingScan (std::string_view textToScan) : text (textToScan) {}

    bool staysWithin (int limit)
    {
        maxDepth = limit;

        // The reader skips white space, comments and processing instructions
        // first, which takes the declaration with it. Text without an element
        // restores nothing either way.
        if (!skipWhiteSpace())
            return false;

        if (startsWith ("<!DOCTYPE"))
            return false;

        // Anything else ends the reading with no element - unless the reader
        // takes it for white space, which depends on the locale.
        if (at() != '<')
            return false;

        return readElement (1);
    }

private:
    std::string_view text;
    size_t pos = 0;
    int maxDepth = 0;

    char at (size_t ahead = 0) const noexcept { return pos + ahead < text.size() ? text[pos + ahead] : '\0'; }
    bool atEnd() const noexcept { return pos >= text.size(); }
    bool startsWith (std::string_view s) const noexcept { return text.substr (pos, s.size()) == s; }

    static bool isSpace (char c) noexcept { return c == ' ' || (c >= 9 && c <= 13); }
    static bool isIdentifier (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == ':' || c == '.';
    }

    /** Moves past the next occurrence of token; false when there is none. */
    bool skipPast (std::string_view token) noexcept
    {
        const auto found = text.find (token, pos);
        if (found == std::string_view::npos)
            return false;
        pos = found + token.size();
        return true;
    }

    enum class Skip
    {
        none,        // the text does not go on with the opening
        done,        // moved past the closing
        unterminated // the closing never comes
    };

    /** A comment, a processing instruction or a CDATA section: when the text
        goes on with open, moves past the next close. */
    Skip skipBetween (std::string_view open, std::string_view close) noexcept
    {
        if (!startsWith (open))
            return Skip::none;
        pos += open.size();
        return skipPast (close) ? Skip::done : Skip::unterminated;
    }

    /** White space, comments and processing instructions, as the reader
        skips them between tokens. False when the text runs out. */
    bool skipWhiteSpace() noexcept
    {
        for (;;)
        {
            while (!atEnd() && isSpace (at()))
                ++pos;
            if (atEnd())
                return false;
            auto skipped = skipBetween ("<!--", "-->");
            if (skipped == Skip::none)
                skipped = skipBetween ("<?", "?>");
            if (skipped == Skip::none)
                return true;
            if (skipped == Skip::unterminated)
                return false;
        }
    }

    void skipName() noexcept
    {
        while (isIdentifier (at()))
            ++pos;
    }

    /** An entity, from its '&', moved past exactly as the reader moves past
        it. False where the reader would run out of text, and for a named
        entity other than the five of XML itself in text: the reader, not
        knowing it, puts its name in the text, and reads elements out of that
        name when it starts with '<'. */
    bool skipEntity (bool inText) noexcept
    {
        ++pos;
        auto startsWithIgnoringCase = [this] (std::string_view s)
        {
            for (size_t i = 0; i < s.size(); ++i)
            {
                char c = at (i);
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char> (c - 'A' + 'a');
                if (c != s[i])
                    return false;
            }
            return true;
        };
        for (std::string_view named : { "amp;", "quot;", "apos;", "lt;", "gt;" })
            if (startsWithIgnoringCase (named))
            {
                pos += named.size();
                return true;
            }

        if (at() == '#')
        {
            ++pos;
            if (at() == 'x' || at() == 'X')
            {
                // Hex digits up to the semicolon; on anything else the reader
                // stops and then steps over one more character, whatever it is.
                ++pos;
                for (int digits = 0; at() != ';'; ++pos)
                {
                    const char c = at();
                    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                    if (!hex || ++digits > 8)
                        break;
                }
            }
            else if (at() >= '0' && at() <= '9')
            {
                // Up to twelve characters of any kind before the semicolon.
                for (int digits = 0;; ++pos)
                {
                    if (atEnd())
                        return false;
                    if (at() == ';' || ++digits > 12)
                        break;
                }
            }
            else
            {
                return true;
            }
            if (atEnd())
                return false;
            ++pos;
            return true;
        }

        // Any other name runs to the next semicolon, wherever that is.
        return !inText && skipPast (";");
    }

    /** A quoted attribute value, from its opening quote. */
    bool skipQuoted() noexcept
    {
        const char quote = at();
        ++pos;
        for (;;)
        {
            if (atEnd())
                return false;
            if (at() == quote)
            {
                ++pos;
                return true;
            }
            if (at() == '&')
            {
                if (!skipEntity (false))
                    return false;
                continue;
            }
            ++pos;
        }
    }

    /** An element, from its '<', at the given depth. */
    bool readElement (int depth)
    {
        if (depth > maxDepth)
            return false;

        ++pos;
        if (!isIdentifier (at()))
        {
            // The reader allows white space between '<' and the name.
            if (!skipWhiteSpace() || !isIdentifier (at()))
                return false;
        }
        skipName();

        for (;;)
        {
            if (!skipWhiteSpace())
                return false;
            const char c = at();
            if (c == '/' && at (1) == '>')
            {
                pos += 2;
                return true;
            }
            if (c == '>')
            {
                ++pos;
                return readContent (depth);
            }
            if (!isIdentifier (c))
                return false;

            skipName();
            if (!skipWhiteSpace() || at() != '=')
                return false;
            ++pos;
            if (!skipWhiteSpace() || (at() != '"' && at() != '\''))
                return false;
            if (!skipQuoted())
                return false;
        }
    }

    /** The children and text of an element, up to its closing tag. */
    bool readContent (int depth)
    {
        for (;;)
        {
            const size_t beforeWhiteSpace = pos;
            if (!skipWhiteSpace())
                return false;

            if (at() == '<')
            {
                if (at (1) == '/')
                {
                    // The reader ends the element at any closing tag.
                    skipPast (">");
                    return true;
                }
                const auto cdata = skipBetween ("<![CDATA[", "]]>");
                if (cdata == Skip::unterminated || (cdata == Skip::none && !readElement (depth + 1)))
                    return false;
                continue;
            }

            // Text, with its entities and comments, up to the next tag.
            pos = beforeWhiteSpace;
            for (;;)
            {
                if (atEnd())
                    return false;
                const auto comment = skipBetween ("<!--", "-->");
                if (comment == Skip::unterminated)
                    return false;
                if (comment == Skip::done)
                    continue;
                if (at() == '<')
                    break;
                if (at() == '&')
                {
                    if (!skipEntity (true))
                        return false;
                    continue;
                }
                ++pos;
            }
        }
    }
};
} // namespace

bool stateChunkIsSafeToParse (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return true;

    const auto* bytes = static_cast<const unsigned char*> (data);
    const auto length = static_cast<std::int32_t> (
        static_cast<std::uint32_t> (bytes[4]) | (static_cast<std::uint32_t> (bytes[5]) << 8) |
        (static_cast<std::uint32_t> (bytes[6]) << 16) | (static_cast<std::uint32_t> (bytes[7]) << 24));
    if (length <= 0)
        return true; // JUCE's envelope reader reads nothing then

    const auto* text = reinterpret_cast<const char*> (bytes + 8);
    const auto size = static_cast<size_t> (std::min (sizeInBytes - 8, length));
    const std::string_view view (text, static_cast<size_t> (std::find (text, text + size, '\0') - text));

    return isStrictUtf8 (view) && hasOnlyTheDeclaration (view) && NestingScan (view).staysWithin (maxStateNesting);
}
