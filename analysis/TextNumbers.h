#pragma once

#include <string_view>

/** The one reading of white space and numbers for the product's text forms: the plan text, the curve text and the
    saved-target files. Locale-free, never fails, never allocates. */
namespace corvanel::text
{
// White space as the C library sees it in the classic locale: space, tab, line feed, vertical tab, form feed, return.
constexpr bool isSpace (char c) noexcept
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Whether text starts with word, ignoring the case of ASCII letters; word is given in lower case.
bool startsWithNoCase (std::string_view text, std::string_view word) noexcept;

// The text without white space at either end.
std::string_view trimmed (std::string_view text) noexcept;

// The text without a UTF-8 byte-order mark at its start.
std::string_view withoutByteOrderMark (std::string_view text) noexcept;

/** The decimal number at the start of text, read as the framework's string reader reads one: white space skipped,
    an optional sign, reading stops at the first character that cannot continue the number, and text that does not
    begin with a number reads as 0. "nan" reads as a NaN and "inf" as an infinity (either case, any continuation),
    and so does a number beyond the range of a double; one too small for it reads as 0 of its sign. The exponent may
    have any number of digits: the result is still the correctly rounded value, or its overflow or underflow. */
double readLeadingNumber (std::string_view text) noexcept;
} // namespace corvanel::text
