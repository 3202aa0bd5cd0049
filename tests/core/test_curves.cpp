/*
 * Checks the target curves along the path a target takes: a curve comes from a built-in table or
 * from text, is sampled to one level per spectrum band, and is then shifted so that its mean over
 * the anchor bands matches a measured spectrum. The anchoring tests recompute that mean with their
 * own loop instead of relying on the library's figure. The text tests cover writing, reading back
 * and malformed input. The tables are shared objects handed out by reference, so lookups return
 * references into them and their addresses are compared as well as their contents.
 */
#include "analysis/Curves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

using corvanel::Curve;
using corvanel::Spectrum;

namespace
{
using Points = std::vector<std::pair<float, float>>;

// A measured spectrum with some tilt and bumps, in dB.
Spectrum bumpySpectrum()
{
    Spectrum s{};
    for (size_t m = 0; m < s.size(); ++m)
        s[m] = -30.0f - 0.2f * static_cast<float> (m) + 6.0f * std::sin (0.37f * static_cast<float> (m));
    return s;
}

// Both end bands are included, so the result is a mean only while numAnchorBands equals
// anchorHighBand - anchorLowBand + 1. The sum runs in double to keep rounding well below the
// tolerances used by the callers.
float meanOfBands40To91 (const Spectrum& s)
{
    double sum = 0.0;
    for (int m = corvanel::anchorLowBand; m <= corvanel::anchorHighBand; ++m)
        sum += s[static_cast<size_t> (m)];
    return static_cast<float> (sum / corvanel::numAnchorBands);
}

// The result refers into the table, so the table must outlive it. The first match wins, and a
// missing name throws, which ends the calling test instead of leaving it with an invalid
// reference.
const Curve& named (const std::vector<Curve>& table, const std::string& name)
{
    for (const auto& curve : table)
        if (curve.name == name)
            return curve;
    throw std::runtime_error ("no curve " + name);
}
} // namespace

TEST (Curves, BuiltInTablesHoldTheTargetsInOrder)
{
    struct Row
    {
        std::string name;
        size_t points;
    };
    const std::vector<Row> music{ { "Balanced", 11 }, { "Warm", 11 }, { "Bright", 9 }, { "Open", 8 }, { "Pink", 2 } };
    const std::vector<Row> speech{
        { "Natural", 19 }, { "Broadcast", 17 }, { "Warm", 15 }, { "Clear", 16 }, { "Plain", 9 }
    };

    // Pointers let one loop body check both tables in place without copying them.
    for (const auto& [table, rows] :
         { std::pair{ &corvanel::builtinCurves(), &music }, std::pair{ &corvanel::speechCurves(), &speech } })
    {
        // This has to stop the test on a mismatch, because the loop below indexes the table by the
        // expected row count.
        ASSERT_EQ (table->size(), rows->size());
        for (size_t i = 0; i < rows->size(); ++i)
        {
            const auto& curve = (*table)[i];
            EXPECT_EQ (curve.name, (*rows)[i].name);
            EXPECT_EQ (curve.points.size(), (*rows)[i].points) << curve.name;
            // Frequencies must rise strictly, so two neighbouring points at the same frequency
            // fail here too.
            for (size_t p = 1; p < curve.points.size(); ++p)
                EXPECT_LT (curve.points[p - 1].first, curve.points[p].first) << curve.name;
        }
    }

    // All speech curves share these first six points, whatever they do above 80 Hz. Changing the
    // roll-off in one of them means changing it in all.
    const Points rollOff{ { 20, -48 }, { 32, -36 }, { 40, -30 }, { 50, -24 }, { 63, -17 }, { 80, -11 } };
    for (const auto& curve : corvanel::speechCurves())
        EXPECT_EQ (Points (curve.points.begin(), curve.points.begin() + 6), rollOff) << curve.name;

    const auto& music0 = corvanel::builtinCurves();
    const auto& speech0 = corvanel::speechCurves();
    EXPECT_EQ (named (music0, "Balanced").points[3], (std::pair{ 100.0f, 3.0f }));
    EXPECT_EQ (named (music0, "Warm").points.back(), (std::pair{ 20000.0f, -10.0f }));
    EXPECT_EQ (named (music0, "Open").points[6], (std::pair{ 16000.0f, -8.0f }));
    EXPECT_EQ (named (music0, "Pink").points, (Points{ { 20, 0 }, { 20000, 0 } }));
    EXPECT_EQ (named (speech0, "Broadcast").points[12], (std::pair{ 3150.0f, 2.5f }));
    EXPECT_EQ (named (speech0, "Clear").points.back(), (std::pair{ 16000.0f, -12.0f }));
    EXPECT_EQ (named (speech0, "Plain").points[7], (std::pair{ 125.0f, 0.0f }));

    // Built once: every call hands out the same table.
    EXPECT_EQ (&corvanel::builtinCurves(), &music0);
    EXPECT_EQ (&corvanel::curvesFor (corvanel::Mode::Speech), &speech0);
    EXPECT_EQ (&corvanel::curvesFor (corvanel::modeFromIndex (2)), &speech0);
    EXPECT_EQ (&corvanel::curvesFor (corvanel::modeFromIndex (0)), &music0);
}

TEST (Curves, TargetNamesFollowTheMode)
{
    EXPECT_EQ (corvanel::targetNames (corvanel::Mode::Music),
               (std::vector<std::string>{ "Balanced", "Warm", "Bright", "Open", "Pink", "Mine" }));
    EXPECT_EQ (corvanel::targetNames (corvanel::Mode::Speech),
               (std::vector<std::string>{ "Natural", "Broadcast", "Warm", "Clear", "Plain", "Mine" }));
}

TEST (Curves, AnchoredSitsAtTheSpectrumsMeanBetween200HzAnd4kHz)
{
    const auto spectrum = bumpySpectrum();
    const float mean = meanOfBands40To91 (spectrum);
    EXPECT_NEAR (corvanel::anchorMean (spectrum), mean, 1.0e-4f);

    // Pink is 0 dB at both of its points and an empty curve samples to 0 dB everywhere. Both are
    // therefore flat, and anchoring must put the spectrum's mean itself in every band.
    for (const auto* name : { "Pink", "Empty" })
    {
        const Curve flat = std::string (name) == "Pink" ? named (corvanel::builtinCurves(), "Pink") : Curve{};
        for (const float level : corvanel::anchored (spectrum, flat))
            EXPECT_NEAR (level, mean, 1.0e-4f) << name;
    }

    // Any curve keeps its shape and lands on the same mean, so the deviation averages zero over the range.
    for (const auto* table : { &corvanel::builtinCurves(), &corvanel::speechCurves() })
    {
        for (const auto& curve : *table)
        {
            const auto result = corvanel::anchored (spectrum, curve);
            const auto shape = corvanel::sampleCurve (curve);
            EXPECT_NEAR (meanOfBands40To91 (result), mean, 1.0e-3f) << curve.name;
            // Differences against band 0 cancel the constant shift that anchoring adds, so this
            // compares the shape alone, while the check above compares the position alone.
            for (size_t m = 1; m < result.size(); ++m)
                EXPECT_NEAR (result[m] - result[0], shape[m] - shape[0], 1.0e-3f) << curve.name << " band " << m;
        }
    }
}

TEST (Curves, SamplingTakesEndLevelsOutsideAndInterpolatesInLogFrequencyInside)
{
    const auto& c = corvanel::centres();
    const auto balanced = corvanel::sampleCurve (named (corvanel::builtinCurves(), "Balanced"));
    EXPECT_FLOAT_EQ (balanced[0], -6.0f); // at the first point
    // In log frequency 40 Hz lies about 0.359 of the way from 31 to 63 Hz, and 0.359 of the 2 dB
    // rise is 0.72 dB. Linear interpolation would give 9 / 32 of it, about 0.56 dB.
    EXPECT_NEAR (balanced[12], 2.0f * std::log (40.0f / 31.0f) / std::log (63.0f / 31.0f), 1.0e-5f); // 40 Hz
    EXPECT_NEAR (balanced[12], 0.72f, 0.005f);
    EXPECT_NEAR (balanced[60], 0.0f, 1.0e-6f); // 640 Hz, on the flat stretch

    const auto open = corvanel::sampleCurve (named (corvanel::builtinCurves(), "Open"));
    // The curve falls 1 dB from 16 kHz to 20 kHz, a ratio of 1.25. Band 119 sits at 19330.55 Hz,
    // about 0.847 of the way, so its level is near -8.85 dB.
    EXPECT_NEAR (open[119], -8.0f - std::log (19330.55f / 16000.0f) / std::log (1.25f), 1.0e-4f);

    const Curve endsAt16k{ "X", { { 100.0f, 2.0f }, { 16000.0f, -4.0f } } };
    const auto ends = corvanel::sampleCurve (endsAt16k);
    for (size_t m = 0; m < ends.size(); ++m)
    {
        if (c[m] <= 100.0f)
        {
            EXPECT_FLOAT_EQ (ends[m], 2.0f) << m;
        }
        // Bands from 116 up have reached the last point and hold its level. Band 115 is still
        // inside the curve, which the check after the loop confirms by finding it above -4 dB.
        if (m >= 116)
        {
            EXPECT_FLOAT_EQ (ends[m], -4.0f) << m;
        }
    }
    EXPECT_GT (ends[115], -4.0f);

    const Curve single{ "One", { { 1000.0f, 3.5f } } };
    for (const float level : corvanel::sampleCurve (single))
        EXPECT_FLOAT_EQ (level, 3.5f);
    for (const float level : corvanel::sampleCurve (Curve{}))
        EXPECT_FLOAT_EQ (level, 0.0f);

    // Points out of order still give finite levels, and duplicated frequencies never divide by zero.
    const Curve tangled{
        "T", { { 1000.0f, 1.0f }, { 100.0f, 5.0f }, { 500.0f, 5.0f }, { 500.0f, -2.0f }, { 8000.0f, 4.0f } }
    };
    // Only finiteness is promised for such a curve; the levels themselves are left open.
    for (const float level : corvanel::sampleCurve (tangled))
        EXPECT_TRUE (std::isfinite (level));
}

TEST (Curves, TextFormWritesTwoDecimalsLikePrintf)
{
    EXPECT_EQ (corvanel::curveToString (named (corvanel::builtinCurves(), "Pink")), "20.00,0.00;20000.00,0.00;");
    EXPECT_EQ (corvanel::curveToString (Curve{ "A", { { 16000.0f, -18.0f } } }), "16000.00,-18.00;");
    // A small negative value keeps its sign when it rounds to zero, so -0.001 is written as -0.00.
    EXPECT_EQ (corvanel::curveToString (Curve{ "B", { { 31.5f, -0.001f }, { 40.0f, 2.345678f } } }),
               "31.50,-0.00;40.00,2.35;");
    EXPECT_EQ (corvanel::curveToString (Curve{}), "");

    // Rounding follows the C library's fixed-point conversion for every value, halves included.
    std::uint32_t state = 12345u;
    for (int i = 0; i < 2000; ++i)
    {
        // Unsigned arithmetic wraps modulo 2^32, and the fixed start value makes each run test the
        // same numbers.
        state = state * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly and give a fraction from 0 up to but not including
        // 1. Centred and scaled, the first 1000 values span -20 to 20 and the rest -20000 to
        // 20000.
        const float value = (static_cast<float> (state >> 8) / 16777216.0f - 0.5f) * (i < 1000 ? 40.0f : 40000.0f);
        // These run from -25 to 24.875 in steps of 0.125. A value such as 0.125 lies exactly
        // between two decimals, and the zero among them also tests -0.0 through the negated level.
        const float half = static_cast<float> (i % 400 - 200) * 0.125f; // exact binary halves like 0.125
        for (const float v : { value, half })
        {
            char expected[64];
            std::snprintf (expected, sizeof (expected), "%.2f,%.2f;", static_cast<double> (v),
                           static_cast<double> (-v));
            EXPECT_EQ (corvanel::curveToString (Curve{ "", { { v, -v } } }), expected);
        }
    }
}

TEST (Curves, TextRoundTripKeepsPointsToTwoDecimals)
{
    Curve curve{ "Mine", {} };
    for (int m = 0; m < 120; m += 2)
    {
        const float f = corvanel::centres()[static_cast<size_t> (m)];
        curve.points.emplace_back (f, 4.0f * std::sin (0.21f * static_cast<float> (m)) - 3.0f);
    }

    // The text carries points only, so the name of the new curve comes from the second argument.
    const auto back = corvanel::curveFromString (corvanel::curveToString (curve), "Again");
    EXPECT_EQ (back.name, "Again");
    ASSERT_EQ (back.points.size(), curve.points.size());
    for (size_t i = 0; i < curve.points.size(); ++i)
    {
        // Above 16384 Hz neighbouring floats are 1/512 apart, so storing a two-decimal frequency
        // can be off by nearly 0.001. The levels are small and allow a much tighter bound.
        EXPECT_NEAR (back.points[i].first, std::round (curve.points[i].first * 100.0) / 100.0, 1.0e-3);
        EXPECT_NEAR (back.points[i].second, std::round (curve.points[i].second * 100.0) / 100.0, 1.0e-5);
    }
    EXPECT_EQ (corvanel::curveToString (back), corvanel::curveToString (curve));
}

TEST (Curves, ReaderSkipsMalformedPiecesOneByOne)
{
    struct Case
    {
        std::string text;
        Points expected;
    };
    // In the first case the empty piece, the lone abc and the zero frequency are dropped, and the
    // third part of 30,2,7 is ignored. A level without a number reads as 0 and keeps its point, as
    // 70,abc shows, while a frequency without one loses the point. 1e39 is finite as a double but
    // exceeds the float range, so it is dropped as well.
    const std::vector<Case> cases{
        { "20,1;;abc;0,5;30,2,7", { { 20, 1 }, { 30, 2 } } },
        { "", {} },
        { ";;;", {} },
        { "90", {} },                                    // one part only
        { "-5,3;abc,3;0.0,1", {} },                      // frequency not above 0, or not a number
        { " 40 , -2.5 ", { { 40, -2.5f } } },            // white space before the numbers
        { "60Hz,1dB;70,abc", { { 60, 1 }, { 70, 0 } } }, // reading stops at the first stray character
        { "+100,+1;.5,2;1e3,-1.5e1", { { 100, 1 }, { 0.5f, 2 }, { 1000, -15 } } },
        { "100,2;50,1;", { { 100, 2 }, { 50, 1 } } }, // neither sorted nor checked for order
        { "0x10,1;1e-999,1", {} },                    // no hexadecimal; underflow reads 0
        // Numbers that are not finite never reach a target.
        { "70,nan;70,inf;70,-INF;70,1e999;70,1e39;80,3", { { 80, 3 } } },
        { "nan,1;inf,1;1e999,1;1e39,1;90,4", { { 90, 4 } } },
    };

    for (const auto& [text, expected] : cases)
    {
        const auto curve = corvanel::curveFromString (text, "X");
        EXPECT_EQ (curve.name, "X");
        EXPECT_EQ (curve.points, expected) << '"' << text << '"';
    }
}

TEST (Curves, HugeLevelsAreClampedSoAnchoringStaysFinite)
{
    // 3e38 still fits a float, so it passes as finite and is then limited to 200 dB. Unlimited,
    // the difference between these two levels would be 6e38 and overflow to infinity.
    const auto curve = corvanel::curveFromString ("20,3e38;20000,-3e38;", "Huge");
    ASSERT_EQ (curve.points.size(), 2u);
    EXPECT_FLOAT_EQ (curve.points[0].second, 200.0f);
    EXPECT_FLOAT_EQ (curve.points[1].second, -200.0f);

    corvanel::Spectrum flat{};
    flat.fill (-30.0f);
    for (float v : corvanel::anchored (flat, curve))
        EXPECT_TRUE (std::isfinite (v));
}
