/*
 * Turns a plan into text and back, and answers questions about plans on top of that. The text
 * holds sections parted by "|", their entries by ";" and the fields by ",". Writer and reader find
 * each field by position alone, so a change of order or count on one side must be matched on the
 * other. Reading starts from a default plan and overwrites the fields it finds, clamped to their
 * ranges. Equality compares written texts, and the next step is decided from that equality and
 * from whether the suggestion is empty.
 */
#include "analysis/Plan.h"

#include "analysis/TextNumbers.h"

#include <algorithm>
#include <array>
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
        // Large enough for any finite double: the fixed form has at most 309 digits before the
        // point, plus a sign, the point and the few decimals asked for here.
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

    bool isDigit (char c)
    {
        return c >= '0' && c <= '9';
    }

    // The first N pieces of a text split at every separator, and how many there are up to N. Nothing past the
    // N-th separator is looked at, so a text of millions of separators costs no memory.
    template <std::size_t N>
    struct Pieces
    {
        // Views into the split text, which must outlive them; entries from count on stay empty.
        std::array<std::string_view, N> at{};
        std::size_t count = 0;
    };

    // Always gives at least one piece, even for an empty text, so at[0] can be read without a
    // check. Empty pieces count: "a,,b" gives three, and "a;" gives "a" and an empty one when N
    // allows. When N separators are found, the last piece ends at the N-th and the rest is
    // dropped.
    template <std::size_t N>
    Pieces<N> splitFirst (std::string_view text, char separator)
    {
        Pieces<N> pieces;
        std::size_t start = 0;
        while (pieces.count < N)
        {
            const auto end = text.find (separator, start);
            if (end == std::string_view::npos)
            {
                pieces.at[pieces.count++] = text.substr (start);
                break;
            }
            pieces.at[pieces.count++] = text.substr (start, end - start);
            start = end + 1;
        }
        return pieces;
    }

    // A plan kept in a file may carry a byte-order mark and a line end; neither belongs to the plan.
    std::string_view planBody (std::string_view raw)
    {
        // The mark goes first: it is not white space, so trimming would stop in front of it.
        return text::trimmed (text::withoutByteOrderMark (raw));
    }

    // In order: EQ, suppressor, multiband, low cut, de-esser.
    constexpr std::size_t numSections = 5;

    // A whole number read the C way (white space, sign, digits; anything else is 0); only whether it is
    // zero matters, which also keeps very long digit runs from overflowing.
    bool readBool (std::string_view part)
    {
        // "007" and "-2" are true; "0", "0.9" and "yes" are false, since reading stops at the
        // first character that is not a digit.
        std::size_t i = 0;
        while (i < part.size() && text::isSpace (part[i]))
            ++i;
        if (i < part.size() && (part[i] == '+' || part[i] == '-'))
            ++i;
        for (; i < part.size() && isDigit (part[i]); ++i)
            if (part[i] != '0')
                return true;
        return false;
    }

    // Clamps in double precision before narrowing, so that huge finite values cannot overflow a float;
    // a value that is not finite leaves the field as it was.
    void readClamped (float& field, std::string_view part, float lo, float hi)
    {
        // For the EQ frequency, "1e30" is finite and becomes 20000, while "1e999" reads as
        // infinity and leaves the default 1000.
        const double value = text::readLeadingNumber (part);
        if (!std::isfinite (value))
            return;
        field = static_cast<float> (value < lo ? lo : (value > hi ? hi : value));
    }
} // namespace

// Only the switches and the low cut decide: a band that is on counts as a move even at 0 dB gain.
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

std::string planSummaryLine (const Plan& plan)
{
    std::vector<std::string> parts;
    const auto eq = std::count_if (plan.eq.begin(), plan.eq.end(), [] (const auto& b) { return b.on; });
    const auto mb = std::count_if (plan.mb.begin(), plan.mb.end(), [] (const auto& b) { return b.on; });
    if (eq > 0)
        parts.push_back (std::to_string (eq) + (eq == 1 ? " EQ move" : " EQ moves"));
    if (mb > 0)
        parts.push_back (std::to_string (mb) + (mb == 1 ? " broad band" : " broad bands"));
    if (plan.supOn)
        parts.push_back ("suppressor");
    if (plan.deEssOn)
        parts.push_back ("de-esser");
    if (plan.lowCutHz > 0.0f)
        parts.push_back ("low cut " + std::to_string ((int) std::lround (plan.lowCutHz)) + " Hz");
    std::string text;
    // The separator goes before every part but the first, so a single part stands alone and no
    // parts give an empty text.
    for (size_t i = 0; i < parts.size(); ++i)
        text += (i > 0 ? "  \xC2\xB7  " : "") + parts[i];
    return text;
}

std::string planToString (const Plan& plan)
{
    std::string out;
    out.reserve (512);

    // Every band is written, on or off, because its position is its identity. A default band gives
    // "0,1000.00,0.000,1.000;". The last one also ends in ";", but the reader stops after
    // numEqBands entries and never sees the empty piece behind it.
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
    // The low frequency stands last because the reader accepts a suppressor section that ends
    // before it.
    out += ',';
    appendNumber (out, plan.supLowHz, 0);
    out += '|';

    // A default band gives "0,0.00,0,-24.00,2.000;".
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

    // With 0 decimals the general form applies, so a fraction is kept: 82.5 is written as "82.5",
    // not rounded to a whole number.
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

bool isPlanText (const std::string& text)
{
    // Only the sections are counted, not their content: "||||" passes, and so does a text with
    // further separators.
    return splitFirst<numSections> (planBody (text), '|').count == numSections;
}

Plan planFromString (const std::string& text)
{
    Plan plan;
    const auto body = planBody (text);
    if (body.empty())
        return plan;

    const auto pieces = splitFirst<numSections> (body, '|');

    {
        const auto entries = splitFirst<numEqBands> (pieces.at[0], ';');
        // Entry i always belongs to band i. An entry with fewer than four fields is skipped whole
        // and its band keeps the defaults, without shifting the bands after it.
        for (std::size_t i = 0; i < entries.count; ++i)
        {
            const auto parts = splitFirst<4> (entries.at[i], ',');
            if (parts.count < 4)
                continue;
            auto& band = plan.eq[i];
            band.on = readBool (parts.at[0]);
            readClamped (band.freq, parts.at[1], 20.0f, 20000.0f);
            readClamped (band.gain, parts.at[2], -6.5f, 4.5f);
            readClamped (band.q, parts.at[3], 0.3f, 8.0f);
        }
    }

    if (pieces.count > 1)
    {
        const auto parts = splitFirst<3 + numSensitivities + 1> (pieces.at[1], ',');
        // The section is taken only when all sensitivities are there; otherwise the whole
        // suppressor keeps its defaults. Without the last field, just supLowHz stays at 150.
        if (parts.count >= 3 + numSensitivities)
        {
            plan.supOn = readBool (parts.at[0]);
            readClamped (plan.supDepth, parts.at[1], 0.0f, 1.0f);
            readClamped (plan.supThresholdDb, parts.at[2], 0.5f, 12.0f);
            for (std::size_t k = 0; k < plan.supSensitivityDb.size(); ++k)
                readClamped (plan.supSensitivityDb[k], parts.at[3 + k], -24.0f, 12.0f);
            if (parts.count >= 3 + numSensitivities + 1)
                readClamped (plan.supLowHz, parts.at[3 + numSensitivities], 60.0f, 400.0f);
        }
    }

    if (pieces.count > 2)
    {
        const auto entries = splitFirst<numMbBands> (pieces.at[2], ';');
        for (std::size_t i = 0; i < entries.count; ++i)
        {
            const auto parts = splitFirst<5> (entries.at[i], ',');
            if (parts.count < 5)
                continue;
            auto& band = plan.mb[i];
            band.on = readBool (parts.at[0]);
            readClamped (band.gain, parts.at[1], -8.5f, 8.5f);
            band.dynamic = readBool (parts.at[2]);
            readClamped (band.thresholdDb, parts.at[3], -80.0f, 0.0f);
            readClamped (band.ratio, parts.at[4], 1.0f, 8.0f);
        }
    }

    // Each later section is read only if the text reaches it, so a shortened text still gives the
    // sections it has.
    if (pieces.count > 3)
        readClamped (plan.lowCutHz, pieces.at[3], 0.0f, 300.0f);

    if (pieces.count > 4)
    {
        const auto parts = splitFirst<4> (pieces.at[4], ',');
        if (parts.count >= 4)
        {
            plan.deEssOn = readBool (parts.at[0]);
            readClamped (plan.deEssFreqHz, parts.at[1], 3000.0f, 12000.0f);
            readClamped (plan.deEssDepthDb, parts.at[2], 0.0f, 12.0f);
            readClamped (plan.deEssThresholdDb, parts.at[3], 1.0f, 15.0f);
        }
    }

    return plan;
}

// Gains of 1.0001 and 1.0004 dB both write "1.000" and are equal; 1.0006 writes "1.001" and
// differs. Values of bands that are off are compared too.
bool plansEqual (const Plan& a, const Plan& b)
{
    return planToString (a) == planToString (b);
}

// The order of the checks matters: listening hides any suggestion, and an empty suggestion is
// caught before the comparison, or two empty plans would count as an applied suggestion.
NextStep nextStepOf (bool listening, const Plan& suggested, const Plan& applied)
{
    if (listening)
        return NextStep::listening;
    if (isEmptyPlan (suggested))
        return NextStep::nothingSuggested;
    return plansEqual (suggested, applied) ? NextStep::suggestionApplied : NextStep::suggestionNotApplied;
}
} // namespace corvanel
