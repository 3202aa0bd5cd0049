#include "analysis/TextNumbers.h"

#include <charconv>
#include <limits>

namespace corvanel::text
{
namespace
{
    /** For a number too large or too small for a double: infinity when its leading digit stands at or above the
        units, else zero. The exponent's digits are summed only until it is sure to outweigh the position of the
        leading digit, which can never lie further from the units than the number is long. */
    double outOfRangeValue (std::string_view number) noexcept
    {
        const auto e = number.find_first_of ("eE");
        const auto mantissa = number.substr (0, e);

        long long exponent = 0;
        if (e != std::string_view::npos)
        {
            const auto enough = static_cast<long long> (number.size()) + 1;
            size_t i = e + 1;
            const bool negative = i < number.size() && number[i] == '-';
            if (i < number.size() && (number[i] == '-' || number[i] == '+'))
                ++i;
            for (; i < number.size() && exponent <= enough; ++i)
                exponent = exponent * 10 + (number[i] - '0');
            if (negative)
                exponent = -exponent;
        }

        const auto point = mantissa.find ('.');
        const auto integerPart = mantissa.substr (0, point);
        const auto firstNonZero = integerPart.find_first_not_of ('0');
        long long leading = 0;
        if (firstNonZero != std::string_view::npos)
        {
            leading = static_cast<long long> (integerPart.size() - firstNonZero) - 1;
        }
        else if (point != std::string_view::npos)
        {
            const auto fraction = mantissa.substr (point + 1);
            const auto zeros = fraction.find_first_not_of ('0');
            leading = -static_cast<long long> (zeros == std::string_view::npos ? fraction.size() : zeros) - 1;
        }

        return leading + exponent >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
} // namespace

bool startsWithNoCase (std::string_view text, std::string_view word) noexcept
{
    if (text.size() < word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i)
        if ((text[i] | 0x20) != word[i])
            return false;
    return true;
}

std::string_view trimmed (std::string_view text) noexcept
{
    while (!text.empty() && isSpace (text.front()))
        text.remove_prefix (1);
    while (!text.empty() && isSpace (text.back()))
        text.remove_suffix (1);
    return text;
}

std::string_view withoutByteOrderMark (std::string_view text) noexcept
{
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    if (text.substr (0, byteOrderMark.size()) == byteOrderMark)
        text.remove_prefix (byteOrderMark.size());
    return text;
}

double readLeadingNumber (std::string_view text) noexcept
{
    size_t i = 0;
    while (i < text.size() && isSpace (text[i]))
        ++i;

    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
    {
        negative = text[i] == '-';
        ++i;
    }

    const auto rest = text.substr (i);
    if (startsWithNoCase (rest, "nan"))
        return std::numeric_limits<double>::quiet_NaN();
    if (startsWithNoCase (rest, "inf"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    // from_chars would take a second sign; the framework's reader does not.
    if (rest.empty() || !((rest[0] >= '0' && rest[0] <= '9') || rest[0] == '.'))
        return 0.0;

    double value = 0.0;
    const auto [end, error] = std::from_chars (rest.data(), rest.data() + rest.size(), value);
    if (error == std::errc::invalid_argument)
        return 0.0;
    if (error == std::errc::result_out_of_range)
        value = outOfRangeValue (rest.substr (0, static_cast<size_t> (end - rest.data())));

    return negative ? -value : value;
}
} // namespace corvanel::text
