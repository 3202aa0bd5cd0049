/*
 * Holds the built-in target tables and turns a curve into something a measured spectrum can be
 * compared with. curvesFor picks a table by mode, sampleCurve reads a curve at the band centres,
 * and anchored adds one constant so that it sits level with the spectrum. A curve also travels as
 * text: curveToString writes its points and curveFromString reads them back, dropping pieces it
 * cannot use. The tables are built on first use and then shared by reference, so callers see the
 * same objects for the life of the program.
 */
#include "analysis/Curves.h"

#include "analysis/TextNumbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace corvanel
{
namespace
{
    using Points = std::vector<std::pair<float, float>>;

    // The steep low roll-off that every speech target starts with.
    Points speechRollOff (Points rest)
    {
        // These points end at 80 Hz and rest is appended without sorting, so rest must begin above
        // 80 Hz and ascend. The tables below all continue at 100 Hz.
        Points points{ { 20.0f, -48.0f }, { 32.0f, -36.0f }, { 40.0f, -30.0f },
                       { 50.0f, -24.0f }, { 63.0f, -17.0f }, { 80.0f, -11.0f } };
        points.insert (points.end(), rest.begin(), rest.end());
        return points;
    }

    // A double beyond the float range becomes an infinity rather than an undefined conversion.
    float toFloat (double value) noexcept
    {
        // NaN fails this comparison and passes through the cast as NaN, so callers have to test
        // for it as well as for infinity.
        if (std::abs (value) > std::numeric_limits<float>::max())
            return value > 0.0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
        return static_cast<float> (value);
    }

    void appendFixed2 (std::string& out, float value)
    {
        // The longest finite float needs 39 digits, a sign, a point and two decimals, 43
        // characters in all, so 64 always suffice and the error code need not be read. to_chars
        // ignores the locale: a decimal comma would clash with the comma that separates frequency
        // from level.
        char buffer[64];
        const auto result =
            std::to_chars (buffer, buffer + sizeof (buffer), static_cast<double> (value), std::chars_format::fixed, 2);
        out.append (buffer, result.ptr);
    }
} // namespace

const std::vector<Curve>& builtinCurves()
{
    // Each curve spans 20 Hz to 20 kHz, which encloses the band centres, so no band depends on a
    // level held beyond an end point. "Pink" needs two points even though it is flat, because a
    // single point does not make a usable curve.
    static const std::vector<Curve> curves{
        { "Balanced",
          { { 20.0f, -6.0f },
            { 31.0f, 0.0f },
            { 63.0f, 2.0f },
            { 100.0f, 3.0f },
            { 160.0f, 2.0f },
            { 250.0f, 1.0f },
            { 500.0f, 0.0f },
            { 2000.0f, 0.0f },
            { 4000.0f, -1.5f },
            { 10000.0f, -4.5f },
            { 20000.0f, -9.0f } } },
        { "Warm",
          { { 20.0f, -3.0f },
            { 31.0f, 3.0f },
            { 50.0f, 5.0f },
            { 100.0f, 4.5f },
            { 160.0f, 3.0f },
            { 250.0f, 1.5f },
            { 500.0f, 0.0f },
            { 2000.0f, -0.5f },
            { 4000.0f, -2.0f },
            { 10000.0f, -5.0f },
            { 20000.0f, -10.0f } } },
        { "Bright",
          { { 20.0f, -8.0f },
            { 31.0f, -2.0f },
            { 50.0f, 0.0f },
            { 100.0f, 0.5f },
            { 250.0f, 0.0f },
            { 2000.0f, 0.0f },
            { 4000.0f, -1.0f },
            { 10000.0f, -2.5f },
            { 20000.0f, -5.0f } } },
        { "Open",
          { { 20.0f, -6.0f },
            { 31.0f, -1.0f },
            { 50.0f, 0.0f },
            { 2000.0f, 0.0f },
            { 4000.0f, -2.0f },
            { 8000.0f, -4.0f },
            { 16000.0f, -8.0f },
            { 20000.0f, -9.0f } } },
        { "Pink", { { 20.0f, 0.0f }, { 20000.0f, 0.0f } } },
    };
    return curves;
}

const std::vector<Curve>& speechCurves()
{
    // Some of these curves stop at 16 kHz. The bands above, 116 (about 16.3 kHz) to 119, then hold
    // the last level: -18 dB for "Natural", for example.
    static const std::vector<Curve> curves{
        { "Natural", speechRollOff ({ { 100.0f, -6.0f },
                                      { 125.0f, 0.0f },
                                      { 160.0f, 1.5f },
                                      { 250.0f, 2.0f },
                                      { 400.0f, 1.0f },
                                      { 630.0f, 0.0f },
                                      { 1000.0f, -1.0f },
                                      { 1600.0f, -1.5f },
                                      { 2500.0f, -1.5f },
                                      { 4000.0f, -3.5f },
                                      { 6300.0f, -7.0f },
                                      { 10000.0f, -11.0f },
                                      { 16000.0f, -18.0f } }) },
        { "Broadcast", speechRollOff ({ { 100.0f, -7.0f },
                                        { 125.0f, -1.0f },
                                        { 200.0f, 1.0f },
                                        { 400.0f, 0.5f },
                                        { 1000.0f, 0.0f },
                                        { 2000.0f, 1.5f },
                                        { 3150.0f, 2.5f },
                                        { 5000.0f, 0.5f },
                                        { 8000.0f, -3.0f },
                                        { 12500.0f, -9.0f },
                                        { 20000.0f, -16.0f } }) },
        { "Warm", speechRollOff ({ { 100.0f, -3.0f },
                                   { 160.0f, 3.0f },
                                   { 250.0f, 3.0f },
                                   { 500.0f, 1.0f },
                                   { 1000.0f, -1.0f },
                                   { 2500.0f, -3.0f },
                                   { 5000.0f, -6.0f },
                                   { 8000.0f, -9.0f },
                                   { 16000.0f, -18.0f } }) },
        { "Clear", speechRollOff ({ { 100.0f, -9.0f },
                                    { 160.0f, -2.0f },
                                    { 250.0f, 0.0f },
                                    { 500.0f, 0.0f },
                                    { 1000.0f, 0.5f },
                                    { 2500.0f, 2.0f },
                                    { 4000.0f, 2.5f },
                                    { 6300.0f, 0.0f },
                                    { 10000.0f, -5.0f },
                                    { 16000.0f, -12.0f } }) },
        { "Plain", speechRollOff ({ { 100.0f, -8.0f }, { 125.0f, 0.0f }, { 20000.0f, 0.0f } }) },
    };
    return curves;
}

const std::vector<Curve>& curvesFor (Mode mode)
{
    return static_cast<int> (mode) != 0 ? speechCurves() : builtinCurves();
}

std::vector<std::string> targetNames (Mode mode)
{
    std::vector<std::string> names;
    for (const auto& curve : curvesFor (mode))
        names.push_back (curve.name);
    // Coming after the five table names puts this one at index mineTarget (5). A table of another
    // length would break that match.
    names.push_back (mineName);
    return names;
}

Spectrum sampleCurve (const Curve& curve)
{
    const auto& c = centres();
    const auto& p = curve.points;
    Spectrum levels{};

    // front() and back() below are undefined on an empty vector.
    if (p.empty())
        return levels;

    for (size_t m = 0; m < levels.size(); ++m)
    {
        const float f = c[m];
        if (f <= p.front().first)
        {
            levels[m] = p.front().second;
            continue;
        }
        if (f >= p.back().first)
        {
            levels[m] = p.back().second;
            continue;
        }

        // Only points out of order can leave no enclosing pair; the last level is the fallback then.
        levels[m] = p.back().second;
        for (size_t j = 1; j < p.size(); ++j)
        {
            // The first point at or above f is taken. The point before it is strictly below f, so
            // f1 > f0 and the division cannot be by zero, even where two points share a frequency.
            if (p[j].first >= f)
            {
                const auto [f0, l0] = p[j - 1];
                const auto [f1, l1] = p[j];
                // Equal steps in octaves give equal steps in dB. In "Balanced", band 84 (2560 Hz)
                // lies between 2000 Hz at 0 dB and 4000 Hz at -1.5 dB: log(1.28) / log(2) is about
                // 0.356, which gives about -0.53 dB.
                levels[m] = l0 + (l1 - l0) * std::log (f / f0) / std::log (f1 / f0);
                break;
            }
        }
    }
    return levels;
}

float anchorMean (const Spectrum& spectrumDb, int bandCount)
{
    // With bandCount at 40 or less no anchoring band is left and the mean is 0, which for a real
    // spectrum does not mean a level of 0 dB.
    return bandMean<float> (
        inAnchorRange, [&] (size_t m) { return spectrumDb[m]; }, bandCount);
}

Spectrum anchored (const Spectrum& spectrumDb, const Curve& curve, int bandCount)
{
    auto levels = sampleCurve (curve);
    // Both means must cover the same bands, or the curve's own tilt would leak into the shift. A
    // spectrum averaging -30 dB and a curve averaging 1 dB give -31 dB. Without anchoring bands
    // both means are 0 and the curve stays where it was.
    const float shift = anchorMean (spectrumDb, bandCount) - anchorMean (levels, bandCount);
    // Bands at and above bandCount move too, so the curve keeps its shape over the full layout.
    for (auto& level : levels)
        level += shift;
    return levels;
}

std::string curveToString (const Curve& curve)
{
    std::string text;
    for (const auto& [frequency, level] : curve.points)
    {
        // Rounding to two decimals loses detail: a frequency below 0.005 Hz is written as 0.00,
        // which curveFromString then skips. The name is not part of the text and has to be kept
        // separately.
        appendFixed2 (text, frequency);
        text += ',';
        appendFixed2 (text, level);
        text += ';';
    }
    return text;
}

namespace
{
    constexpr float maxCurveLevelDb = 200.0f;
} // namespace

Curve curveFromString (const std::string& text, const std::string& name)
{
    // "100,3;bad;0,5;200,900" yields two points, (100, 3) and (200, 200): the second piece has no
    // comma, the third has no positive frequency, and the last level is clamped. The result can
    // hold no points at all, so callers must check it before use.
    Curve curve;
    curve.name = name;

    const std::string_view all (text);
    size_t start = 0;
    while (start <= all.size())
    {
        // Without a further semicolon find returns npos, and min turns that into the end of the
        // text, so a last piece without a terminator is still read.
        const auto end = std::min (all.find (';', start), all.size());
        const auto piece = all.substr (start, end - start);
        // Moving on before any continue keeps a skipped piece from being read again forever. After
        // the last piece start is one past the size, which ends the loop.
        start = end + 1;

        const auto comma = piece.find (',');
        if (comma == std::string_view::npos)
            continue;
        const auto second = piece.substr (comma + 1);

        const float frequency = toFloat (text::readLeadingNumber (piece.substr (0, comma)));
        // The negated comparison also rejects NaN, which "frequency <= 0" would let through.
        // sampleCurve takes logarithms of frequency ratios and needs positive, finite values.
        if (!(frequency > 0.0f) || !std::isfinite (frequency))
            continue;

        // Further parts are ignored; the level reads only up to the next comma anyway.
        const float level = toFloat (text::readLeadingNumber (second.substr (0, second.find (','))));
        // This has to come before the clamp, which would turn an infinite level into a plausible
        // 200 dB.
        if (!std::isfinite (level))
            continue;

        // Levels far beyond any audible shape would overflow the single-precision
        // sums of the anchoring and turn every deviation into NaN.
        curve.points.emplace_back (frequency, std::clamp (level, -maxCurveLevelDb, maxCurveLevelDb));
    }
    return curve;
}
} // namespace corvanel
