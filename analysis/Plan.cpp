#include "analysis/Plan.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

namespace corvanel
{
namespace
{
    // Fixed decimals for d >= 1 (a minus sign on every negative value, so -0.001 gives "-0.00"), six
    // significant digits in the general form for d == 0. to_chars never looks at the locale.
    void appendNumber (std::string& out, double value, int decimals)
    {
        char buffer[512];
        const auto result =
            decimals > 0 ? std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, decimals)
                         : std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::general, 6);
        if (result.ec == std::errc())
            out.append (buffer, result.ptr);
    }

    void appendBool (std::string& out, bool value)
    {
        out += value ? '1' : '0';
    }

    std::vector<std::string_view> split (std::string_view text, char separator)
    {
        std::vector<std::string_view> parts;
        std::size_t start = 0;
        for (;;)
        {
            const auto end = text.find (separator, start);
            if (end == std::string_view::npos)
            {
                parts.push_back (text.substr (start));
                return parts;
            }
            parts.push_back (text.substr (start, end - start));
            start = end + 1;
        }
    }

    bool isSpace (char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }
    bool isDigit (char c)
    {
        return c >= '0' && c <= '9';
    }

    char lower (char c)
    {
        return (c >= 'A' && c <= 'Z') ? static_cast<char> (c - 'A' + 'a') : c;
    }

    bool startsWithNoCase (std::string_view text, std::string_view word)
    {
        if (text.size() < word.size())
            return false;
        for (std::size_t i = 0; i < word.size(); ++i)
            if (lower (text[i]) != word[i])
                return false;
        return true;
    }

    // A whole number read the C way (white space, sign, digits; anything else is 0); only whether it is
    // zero matters, which also keeps very long digit runs from overflowing.
    bool readBool (std::string_view part)
    {
        std::size_t i = 0;
        while (i < part.size() && isSpace (part[i]))
            ++i;
        if (i < part.size() && (part[i] == '+' || part[i] == '-'))
            ++i;
        for (; i < part.size() && isDigit (part[i]); ++i)
            if (part[i] != '0')
                return true;
        return false;
    }

    // Reads a leading decimal number: white space skipped, reading stops at the first character that
    // cannot continue the number, no number reads as 0. Returns a non-finite value for "nan", "inf" and
    // for numbers beyond the range of a double, so that the caller can refuse them.
    double readNumber (std::string_view part)
    {
        std::size_t i = 0;
        while (i < part.size() && isSpace (part[i]))
            ++i;

        bool negative = false;
        if (i < part.size() && (part[i] == '+' || part[i] == '-'))
            negative = part[i++] == '-';

        const auto rest = part.substr (i);
        if (startsWithNoCase (rest, "nan"))
            return std::nan ("");
        if (startsWithNoCase (rest, "inf"))
            return negative ? -HUGE_VAL : HUGE_VAL;

        const auto start = i;
        long firstSignificant = 0; // power of ten of the first non-zero digit, before the exponent
        bool seenNonZero = false;
        long integerDigits = 0;
        while (i < part.size() && isDigit (part[i]))
        {
            if (!seenNonZero && part[i] != '0')
            {
                seenNonZero = true;
                firstSignificant = integerDigits;
            }
            ++integerDigits;
            ++i;
        }
        if (seenNonZero)
            firstSignificant = integerDigits - firstSignificant - 1;

        long fractionDigits = 0;
        if (i < part.size() && part[i] == '.')
        {
            ++i;
            while (i < part.size() && isDigit (part[i]))
            {
                ++fractionDigits;
                if (!seenNonZero && part[i] != '0')
                {
                    seenNonZero = true;
                    firstSignificant = -fractionDigits;
                }
                ++i;
            }
        }
        if (integerDigits == 0 && fractionDigits == 0)
            return 0.0;

        long exponent = 0;
        if (i < part.size() && (part[i] == 'e' || part[i] == 'E'))
        {
            auto j = i + 1;
            bool negativeExponent = false;
            if (j < part.size() && (part[j] == '+' || part[j] == '-'))
                negativeExponent = part[j++] == '-';
            if (j < part.size() && isDigit (part[j]))
            {
                while (j < part.size() && isDigit (part[j]))
                {
                    if (exponent < 100000)
                        exponent = exponent * 10 + (part[j] - '0');
                    ++j;
                }
                if (negativeExponent)
                    exponent = -exponent;
                i = j;
            }
        }

        if (!seenNonZero)
            return negative ? -0.0 : 0.0;

        double value = 0.0;
        const auto result = std::from_chars (part.data() + start, part.data() + i, value);
        if (result.ec == std::errc::result_out_of_range)
            value = (firstSignificant + exponent < 0) ? 0.0 : HUGE_VAL;
        else if (result.ec != std::errc())
            value = 0.0;
        return negative ? -value : value;
    }

    // Clamps in double precision before narrowing, so that huge finite values cannot overflow a float;
    // a value that is not finite leaves the field as it was.
    void readClamped (float& field, std::string_view part, float lo, float hi)
    {
        const double value = readNumber (part);
        if (!std::isfinite (value))
            return;
        field = static_cast<float> (value < lo ? lo : (value > hi ? hi : value));
    }
} // namespace

bool isEmptyPlan (const Plan& plan) noexcept
{
    for (const auto& band : plan.eq)
        if (band.on)
            return false;
    for (const auto& band : plan.mb)
        if (band.on)
            return false;
    return !plan.supOn && !plan.deEssOn && !(plan.lowCutHz > 0.0f);
}

std::string planToString (const Plan& plan)
{
    std::string out;
    out.reserve (512);

    for (const auto& band : plan.eq)
    {
        appendBool (out, band.on);
        out += ',';
        appendNumber (out, band.freq, 2);
        out += ',';
        appendNumber (out, band.gain, 3);
        out += ',';
        appendNumber (out, band.q, 3);
        out += ';';
    }
    out += '|';

    appendBool (out, plan.supOn);
    out += ',';
    appendNumber (out, plan.supDepth, 3);
    out += ',';
    appendNumber (out, plan.supThresholdDb, 2);
    for (const auto sensitivity : plan.supSensitivityDb)
    {
        out += ',';
        appendNumber (out, sensitivity, 1);
    }
    out += ',';
    appendNumber (out, plan.supLowHz, 0);
    out += '|';

    for (const auto& band : plan.mb)
    {
        appendBool (out, band.on);
        out += ',';
        appendNumber (out, band.gain, 2);
        out += ',';
        appendBool (out, band.dynamic);
        out += ',';
        appendNumber (out, band.thresholdDb, 2);
        out += ',';
        appendNumber (out, band.ratio, 3);
        out += ';';
    }
    out += '|';

    appendNumber (out, plan.lowCutHz, 0);
    out += '|';

    appendBool (out, plan.deEssOn);
    out += ',';
    appendNumber (out, plan.deEssFreqHz, 0);
    out += ',';
    appendNumber (out, plan.deEssDepthDb, 1);
    out += ',';
    appendNumber (out, plan.deEssThresholdDb, 1);
    return out;
}

Plan planFromString (const std::string& text)
{
    Plan plan;
    if (text.empty())
        return plan;

    const auto pieces = split (text, '|');

    {
        const auto entries = split (pieces[0], ';');
        for (std::size_t i = 0; i < plan.eq.size() && i < entries.size(); ++i)
        {
            const auto parts = split (entries[i], ',');
            if (parts.size() < 4)
                continue;
            auto& band = plan.eq[i];
            band.on = readBool (parts[0]);
            readClamped (band.freq, parts[1], 20.0f, 20000.0f);
            readClamped (band.gain, parts[2], -6.5f, 4.5f);
            readClamped (band.q, parts[3], 0.3f, 8.0f);
        }
    }

    if (pieces.size() > 1)
    {
        const auto parts = split (pieces[1], ',');
        if (parts.size() >= 13)
        {
            plan.supOn = readBool (parts[0]);
            readClamped (plan.supDepth, parts[1], 0.0f, 1.0f);
            readClamped (plan.supThresholdDb, parts[2], 0.5f, 12.0f);
            for (std::size_t k = 0; k < plan.supSensitivityDb.size(); ++k)
                readClamped (plan.supSensitivityDb[k], parts[3 + k], -24.0f, 12.0f);
            if (parts.size() >= 14)
                readClamped (plan.supLowHz, parts[13], 60.0f, 400.0f);
        }
    }

    if (pieces.size() > 2)
    {
        const auto entries = split (pieces[2], ';');
        for (std::size_t i = 0; i < plan.mb.size() && i < entries.size(); ++i)
        {
            const auto parts = split (entries[i], ',');
            if (parts.size() < 5)
                continue;
            auto& band = plan.mb[i];
            band.on = readBool (parts[0]);
            readClamped (band.gain, parts[1], -8.5f, 8.5f);
            band.dynamic = readBool (parts[2]);
            readClamped (band.thresholdDb, parts[3], -80.0f, 0.0f);
            readClamped (band.ratio, parts[4], 1.0f, 8.0f);
        }
    }

    if (pieces.size() > 3)
        readClamped (plan.lowCutHz, pieces[3], 0.0f, 300.0f);

    if (pieces.size() > 4)
    {
        const auto parts = split (pieces[4], ',');
        if (parts.size() >= 4)
        {
            plan.deEssOn = readBool (parts[0]);
            readClamped (plan.deEssFreqHz, parts[1], 3000.0f, 12000.0f);
            readClamped (plan.deEssDepthDb, parts[2], 0.0f, 12.0f);
            readClamped (plan.deEssThresholdDb, parts[3], 1.0f, 15.0f);
        }
    }

    return plan;
}

bool plansEqual (const Plan& a, const Plan& b)
{
    return planToString (a) == planToString (b);
}
} // namespace corvanel
