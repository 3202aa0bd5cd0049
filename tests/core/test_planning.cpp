/*
 * Checks the steps that turn measured spectra into the layers of a plan: static multiband gains,
 * dynamic multiband moves, the de-esser and the resonance suppressor. Each test builds a small
 * artificial input with a known answer, runs the step and reads the fields it set. The steps share
 * the plan: the dynamic step and the suppressor read the multiband gains that the static step
 * writes, so the static step has to come before them. The steps that work on frames need at least
 * 30 of them to draw conclusions.
 */
#include "analysis/LayerPlanning.h"
#include "analysis/MixSpectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using corvanel::Mode;
using corvanel::Plan;

// Band m lies at 20 * 2^(m / 12) Hz, so band 68 is about 1016 Hz. The pointer is kept for the
// whole run and needs a table that outlives the call.
const float* c = corvanel::centres().data();

// Sets every band whose centre lies in [lo, hi) to value.
void fill (corvanel::Spectrum& d, float lo, float hi, float value)
{
    // Leaving out hi keeps the fill of one broad band away from the first centre of the next.
    for (size_t m = 0; m < d.size(); ++m)
        if (c[m] >= lo && c[m] < hi)
            d[m] = value;
}

// One deviation spread over a whole broad band, and the gain that must come of it.
struct StaticCase
{
    const char* name;
    Mode mode;
    float tolerance;
    // Index from 0 to 5; the band runs from edges[band] to edges[band + 1].
    int band;
    float deviation;
    float expectedGain;
};

constexpr auto& edges = corvanel::broadBandEdges;

// Beyond 0.6 times the tolerance the gain is -0.9 times the median deviation, at most 8 dB either
// way. With tolerance 3 the limit is 1.8, and exactly 1.8 gives nothing; with 1.5 it is 0.9, so
// 1.0 gives -0.9. The mode narrows this in the outer bands: 8 dB missing at the top asks for 7.2,
// which Music holds to 5.
const std::vector<StaticCase> staticCases{
    { "moderate excess cut by 90 %", Mode::Music, 3.0f, 2, 4.0f, -3.6f },
    { "large excess capped at -8", Mode::Music, 3.0f, 2, 10.0f, -8.0f },
    { "shortfall boosted by 90 %", Mode::Music, 3.0f, 3, -4.0f, 3.6f },
    { "large shortfall capped at +8", Mode::Speech, 3.0f, 3, -12.0f, 8.0f },
    { "within 60 % of tolerance does nothing", Mode::Music, 3.0f, 2, 1.8f, 0.0f },
    { "just beyond 60 % of tolerance", Mode::Music, 1.5f, 2, 1.0f, -0.9f },
    { "Music trims 80-250 Hz by 1 dB at most", Mode::Music, 3.0f, 1, 5.0f, -1.0f },
    { "Music trims 20-80 Hz by 1 dB at most", Mode::Music, 3.0f, 0, 5.0f, -1.0f },
    { "Speech cuts 80-250 Hz fully", Mode::Speech, 3.0f, 1, 5.0f, -4.5f },
    { "Speech never boosts 20-80 Hz", Mode::Speech, 3.0f, 0, -5.0f, 0.0f },
    { "Music boosts 20-80 Hz", Mode::Music, 3.0f, 0, -5.0f, 4.5f },
    { "Music boosts the top band by 5 dB at most", Mode::Music, 3.0f, 5, -8.0f, 5.0f },
    { "Speech boosts the top band up to 8 dB", Mode::Speech, 3.0f, 5, -8.0f, 7.2f },
};

TEST (LayerPlanning, StaticGainsTable)
{
    for (const StaticCase& sc : staticCases)
    {
        SCOPED_TRACE (sc.name);
        corvanel::Spectrum d{};
        fill (d, edges[sc.band], edges[sc.band + 1], sc.deviation);
        Plan plan;
        const auto result = corvanel::planMultibandStatic (d, sc.mode, sc.tolerance, plan);
        for (size_t b = 0; b < 6; ++b)
        {
            const bool moved = (int) b == sc.band;
            EXPECT_FLOAT_EQ (result.bandMedian[b], moved ? sc.deviation : 0.0f) << "band " << b;
            EXPECT_NEAR (result.staticGain[b], moved ? sc.expectedGain : 0.0f, 1e-5f) << "band " << b;
            // Compared exactly, because the plan must hold the very number the result reports.
            EXPECT_EQ (plan.mb[b].gain, result.staticGain[b]);
            // The static step decides gains only; on and dynamic belong to the dynamic step.
            EXPECT_FALSE (plan.mb[b].on);
        }
    }
}

TEST (LayerPlanning, StaticMedianIgnoresBandsOutside40HzTo16kHzAndTakesTheUpperMiddle)
{
    corvanel::Spectrum d{};
    // 250-800 Hz holds 20 bands: ten at 0 and ten at +4 make the upper middle +4.
    int n = 0;
    // Sorted, the ten zeros come first and index 10 is a 4. The lower middle would give 0 and the
    // average of both 2, so the three ways to take a median can be told apart.
    for (size_t m = 0; m < d.size(); ++m)
        if (c[m] >= 250.0f && c[m] < 800.0f)
            d[m] = (n++ % 2) ? 4.0f : 0.0f;
    ASSERT_EQ (n, 20);
    // Below 40 Hz and above 16 kHz nothing counts, however far off.
    fill (d, 20.0f, 40.0f, 30.0f);
    fill (d, 16001.0f, 20000.0f, -30.0f);
    Plan plan;
    const auto result = corvanel::planMultibandStatic (d, Mode::Music, 3.0f, plan);
    EXPECT_FLOAT_EQ (result.bandMedian[2], 4.0f);
    EXPECT_FLOAT_EQ (result.staticGain[2], -3.6f);
    // 20-40 Hz is one of this band's two octaves. If it counted, half the values would be 30 and
    // so would the upper middle.
    EXPECT_FLOAT_EQ (result.bandMedian[0], 0.0f);
    EXPECT_FLOAT_EQ (result.bandMedian[5], 0.0f);
}

TEST (LayerPlanning, MultibandResponseCrossesOverHalfwayAndStaysLocal)
{
    const corvanel::BroadBands zero{};
    for (float f : { 20.0f, 80.0f, 1000.0f, 19000.0f })
        EXPECT_FLOAT_EQ (corvanel::multibandResponseDb (zero, f), 0.0f);

    const corvanel::BroadBands top{ 0, 0, 0, 0, 0, 5 };
    // At a crossover both sides weigh half: 0 below and 5 above give 2.5.
    EXPECT_NEAR (corvanel::multibandResponseDb (top, 7000.0f), 2.5f, 1e-5f);

    const corvanel::BroadBands steps{ 1, 2, 3, 4, 5, 6 };
    // Crossover k parts the gains k + 1 and k + 2, hence k + 1.5. The wider tolerance covers the
    // little that the other crossovers add or take there.
    for (size_t k = 0; k < corvanel::mbEdges.size(); ++k)
        EXPECT_NEAR (corvanel::multibandResponseDb (steps, corvanel::mbEdges[k]), (float) k + 1.5f, 2e-3f);

    // An octave away from a crossover the far side's share is under 0.4 %.
    const corvanel::BroadBands step{ 0, 0, 10, 10, 10, 10 };
    // The step lies at 250 Hz. One octave away the share is 1 / (1 + e^(1 / 0.18)), about 0.00385,
    // or 0.0385 dB of the 10.
    EXPECT_LT (corvanel::multibandResponseDb (step, 125.0f), 0.04f);
    EXPECT_GT (corvanel::multibandResponseDb (step, 500.0f), 9.96f);
    EXPECT_GT (corvanel::multibandResponseDb (step, 125.0f), 0.0f);

    // Against the plain formula at an arbitrary frequency.
    const corvanel::BroadBands g{ -1, -0.5f, 2, 3.5f, -2, 4 };
    const double f = 1234.5;
    // Starts from the lowest gain and adds the difference at each inner edge, weighted by a smooth
    // step measured in octaves.
    double ref = g[0];
    for (int k = 1; k < 6; ++k)
        ref += (g[(size_t) k] - g[(size_t) k - 1]) / (1.0 + std::exp (std::log2 (f / edges[k]) / -0.18));
    EXPECT_NEAR (corvanel::multibandResponseDb (g, (float) f), ref, 1e-5);
}

// Band frames in which one band sits at a low level except for `loud` frames, and the band median that puts the
// band's threshold exactly `excess` dB under the loud level.
struct DynamicFixture
{
    // Linear power per broad band, not dB: 1e-4 is -40 dB.
    std::vector<corvanel::BroadBands> frames;
    corvanel::BroadBands median{};
    double thr = 0.0;

    DynamicFixture (size_t band, size_t n, size_t loud, float tolerance, double excess = 3.0)
    {
        const double quietDb = -40.0, loudDb = -20.0;
        for (size_t i = 0; i < n; ++i)
        {
            corvanel::BroadBands f;
            f.fill (1e-4f);
            // The whole-number division gives the loud frames in each run of ten: 10 of 100 gives
            // 1, 90 of 100 gives 9. For 3 of 29 it is 30 / 29 = 1, so frames 0, 10 and 20 are
            // loud.
            f[band] = (float) std::pow (10.0, ((i % 10) < loud * 10 / n ? loudDb : quietDb) / 10.0);
            frames.push_back (f);
        }
        // Power is averaged first and turned into dB afterwards. With 10 of 100 frames loud the
        // mean is 0.00109, or -29.6 dB; averaging the dB values would give -38.
        double mean = 0.0;
        for (const auto& f : frames)
            mean += f[band];
        const double meanDb = 10.0 * std::log10 (mean / (double) n);
        thr = loudDb - excess;
        // Solves thr = meanDb - median + tolerance for the median. With tolerance 3 and excess 3,
        // thr is -23 and the median -29.6 + 3 + 23 = -3.6.
        median[band] = (float) (meanDb + tolerance - thr);
        thr = meanDb - median[band] + tolerance; // as the planner will see it, after the float rounding
    }
};

TEST (LayerPlanning, DynamicMoveForOccasionalExcess)
{
    DynamicFixture fx (3, 100, 10, 3.0f);
    Plan plan;
    corvanel::planMultibandDynamic (fx.frames, fx.median, Mode::Music, 3.0f, plan);
    EXPECT_TRUE (plan.mb[3].dynamic);
    EXPECT_TRUE (plan.mb[3].on);
    EXPECT_NEAR (plan.mb[3].ratio, 3.0f, 1e-3f);
    // The planned threshold sits 1 dB above the calculated one: -23 becomes -22.
    EXPECT_NEAR (plan.mb[3].thresholdDb, fx.thr + 1.0, 1e-3);
    // The other bands are steady at their mean: never above thr with a positive tolerance.
    for (size_t b : { 0, 1, 2, 4, 5 })
        EXPECT_FALSE (plan.mb[b].on) << b;
}

TEST (LayerPlanning, DynamicMoveRulesTable)
{
    struct Case
    {
        const char* name;
        size_t band;
        size_t frames;
        size_t loud;
        double excess;
        Mode mode;
        bool expected;
        // Not looked at when no move is expected, so those rows hold 0.
        float ratio;
    };
    // Several rows come in pairs around a limit: 80 and 90 % loud, 0.5 and 0.72 dB of excess, 29
    // and 30 frames.
    const Case cases[]{
        { "loud most of the time is static", 3, 100, 90, 3.0, Mode::Music, false, 0 },
        { "loud 80 % still dynamic", 3, 100, 80, 3.0, Mode::Music, true, 3.0f },
        { "tiny excess ignored", 3, 100, 10, 0.5, Mode::Music, false, 0 },
        { "ratio capped at 5", 4, 100, 10, 12.0, Mode::Music, true, 5.0f },
        { "ratio at least 1.5", 4, 100, 10, 0.72, Mode::Music, true, 1.5f },
        { "Music never in 20-80 Hz", 0, 100, 10, 3.0, Mode::Music, false, 0 },
        { "Music never in 80-250 Hz", 1, 100, 10, 3.0, Mode::Music, false, 0 },
        { "Speech may in 20-80 Hz", 0, 100, 10, 3.0, Mode::Speech, true, 3.0f },
        { "Speech may in 80-250 Hz", 1, 100, 10, 3.0, Mode::Speech, true, 3.0f },
        { "29 frames are too few", 3, 29, 3, 3.0, Mode::Speech, false, 0 },
        { "30 frames are enough", 3, 30, 3, 3.0, Mode::Speech, true, 3.0f },
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE (k.name);
        DynamicFixture fx (k.band, k.frames, k.loud, 3.0f, k.excess);
        Plan plan;
        corvanel::planMultibandDynamic (fx.frames, fx.median, k.mode, 3.0f, plan);
        EXPECT_EQ (plan.mb[k.band].dynamic, k.expected);
        EXPECT_EQ (plan.mb[k.band].on, k.expected);
        // -24 is the threshold of a new plan, so finding it shows that the step left the field
        // alone.
        if (k.expected)
            EXPECT_NEAR (plan.mb[k.band].ratio, k.ratio, 1e-3f);
        else
            EXPECT_EQ (plan.mb[k.band].thresholdDb, -24.0f);
    }
}

TEST (LayerPlanning, OnFollowsStaticGainEvenWithoutFrames)
{
    Plan plan;
    // Gains set by hand take the place of the static step. Without frames there is no dynamic
    // move, but 0.5 dB still turns its band on, while 0.005 counts as no gain.
    plan.mb[2].gain = 0.5f;
    plan.mb[4].gain = 0.005f;
    corvanel::planMultibandDynamic ({}, {}, Mode::Music, 3.0f, plan);
    EXPECT_TRUE (plan.mb[2].on);
    EXPECT_FALSE (plan.mb[4].on);
    EXPECT_FALSE (plan.mb[0].on);
}

// Copies of one level spectrum: no peaks and no change over time until a test adds them.
std::vector<corvanel::Spectrum> flatFrames (size_t n, float level = -30.0f)
{
    corvanel::Spectrum f;
    f.fill (level);
    return std::vector<corvanel::Spectrum> (n, f);
}

TEST (LayerPlanning, DeEsserDefaultsWithTooFewFrames)
{
    Plan plan;
    corvanel::planDeEsser (flatFrames (29), plan);
    // Too few frames still switch the de-esser on, whereas the suppressor stays off in the same
    // situation.
    EXPECT_TRUE (plan.deEssOn);
    EXPECT_FLOAT_EQ (plan.deEssFreqHz, 6500.0f);
    EXPECT_FLOAT_EQ (plan.deEssDepthDb, 6.0f);
}

TEST (LayerPlanning, DeEsserFindsTheHissBandAndSizesDepthFromBursts)
{
    struct Case
    {
        float burst;
        float depth;
    };
    // 40 frames, three with a sibilance burst: p95 is a burst frame, the median is not.
    for (Case k : { Case{ 5.0f, 5.0f }, Case{ 20.0f, 8.0f }, Case{ 1.0f, 3.0f } })
    {
        auto frames = flatFrames (40);
        // Frames 0, 13, 26 and 39 carry the burst: a tenth of the 40, enough to reach the 95th
        // percentile but not the median. The depth follows the burst within 3 to 8 dB, so 1 gives
        // 3 and 20 gives 8.
        for (size_t i = 0; i < frames.size(); ++i)
        {
            fill (frames[i], 4500.0f, 9001.0f, -30.0f + (i % 13 == 0 ? k.burst : 0.0f));
            frames[i][99] += 3.0f; // a steady peak at about 6.1 kHz
        }
        Plan plan;
        corvanel::planDeEsser (frames, plan);
        EXPECT_TRUE (plan.deEssOn);
        EXPECT_NEAR (plan.deEssDepthDb, k.depth, 1e-4f) << k.burst;
        // The steady peak is in burst and quiet frames alike, so it settles the frequency without
        // adding to the depth.
        EXPECT_FLOAT_EQ (plan.deEssFreqHz, c[99]);
    }
}

TEST (LayerPlanning, SuppressorDefaultsWithTooFewFrames)
{
    auto frames = flatFrames (29);
    frames[0][68] += 20.0f;
    Plan plan;
    corvanel::planSuppressor (frames, Mode::Music, 3.0f, plan);
    EXPECT_FALSE (plan.supOn);
    EXPECT_FLOAT_EQ (plan.supLowHz, 150.0f);
    for (float v : plan.supSensitivityDb)
        EXPECT_FLOAT_EQ (v, -24.0f);
}

TEST (LayerPlanning, SuppressorOffWhenNothingSticksOut)
{
    for (Mode mode : { Mode::Music, Mode::Speech })
        for (float t : { 1.5f, 3.0f, 6.0f })
        {
            Plan plan;
            corvanel::planSuppressor (flatFrames (60), mode, t, plan);
            EXPECT_FALSE (plan.supOn);
            for (float v : plan.supSensitivityDb)
                EXPECT_FLOAT_EQ (v, -24.0f);
            // The lowest frequency follows the mode even though the suppressor stays off.
            EXPECT_FLOAT_EQ (plan.supLowHz, mode == Mode::Music ? 150.0f : 100.0f);
            EXPECT_FLOAT_EQ (plan.supDepth, 0.9f);
            // The values fit half the tolerance with a floor of 1.5: tolerance 1.5 would give 0.75
            // and is raised, 3 gives 1.5, 6 gives 3.
            EXPECT_FLOAT_EQ (plan.supThresholdDb, t == 6.0f ? 3.0f : 1.5f);
        }
}

TEST (LayerPlanning, SuppressorWatchesClearResonancesFullyAndSmallerOnesPartly)
{
    // Band 68 (about 1 kHz) pokes out by 5 dB, band 92 (about 4 kHz) by 2.5 dB; the typical point reads 0.
    auto frames = flatFrames (40);
    for (auto& f : frames)
    {
        f[68] += 5.0f;
        f[92] += 2.5f;
    }
    Plan plan;
    corvanel::planSuppressor (frames, Mode::Music, 3.0f, plan);
    // 0 is watched fully, -8 partly, -24 not at all. Index 5 is the point for the 1 kHz peak and
    // index 7 the one for 4 kHz.
    const float expected[10]{ -24, -24, -24, -24, -24, 0, -24, -8, -24, -24 };
    for (size_t k = 0; k < 10; ++k)
        EXPECT_FLOAT_EQ (plan.supSensitivityDb[k], expected[k]) << corvanel::sensitivityFreqs[k];
    EXPECT_TRUE (plan.supOn);

    // A multiband boost in 2500-7000 Hz lowers the margin there: the 4 kHz resonance is now watched fully.
    Plan boosted;
    // The same 2.5 dB that earned -8 now earns 0. The 1 kHz point lies outside the boosted range
    // and keeps its value.
    boosted.mb[4].gain = 4.0f;
    corvanel::planSuppressor (frames, Mode::Music, 3.0f, boosted);
    EXPECT_FLOAT_EQ (boosted.supSensitivityDb[7], 0.0f);
    EXPECT_FLOAT_EQ (boosted.supSensitivityDb[5], 0.0f);
}

TEST (LayerPlanning, SuppressorResonanceCountsWhenOnlySometimesExcited)
{
    // Excited in 20 % of frames: the 90th percentile still sees it.
    auto frames = flatFrames (50);
    for (size_t i = 0; i < frames.size(); i += 5)
        frames[i][68] += 6.0f;
    Plan plan;
    corvanel::planSuppressor (frames, Mode::Music, 3.0f, plan);
    EXPECT_FLOAT_EQ (plan.supSensitivityDb[5], 0.0f);

    // Excited in under 10 %: a passing note, not a resonance.
    auto rare = flatFrames (50);
    // Two of 50 frames are 4 %, so the 90th percentile stays at the flat level.
    rare[7][68] += 6.0f;
    rare[31][68] += 6.0f;
    Plan quiet;
    corvanel::planSuppressor (rare, Mode::Music, 3.0f, quiet);
    EXPECT_FALSE (quiet.supOn);
}

TEST (LayerPlanning, SuppressorLowestWatchedPointDependsOnMode)
{
    // A resonance at 120 Hz (band 31) is watched in Speech only; one at 60 Hz (band 19) never.
    for (int band : { 19, 31 })
        for (Mode mode : { Mode::Music, Mode::Speech })
        {
            auto frames = flatFrames (40);
            for (auto& f : frames)
                f[(size_t) band] += 6.0f;
            Plan plan;
            corvanel::planSuppressor (frames, mode, 3.0f, plan);
            // Band 31 lies between the lowest frequencies of the two modes, 100 Hz for Speech and
            // 150 Hz for Music; band 19 is below both.
            const bool watched = band == 31 && mode == Mode::Speech;
            EXPECT_EQ (plan.supOn, watched) << band;
            EXPECT_FLOAT_EQ (plan.supSensitivityDb[2], watched ? 0.0f : -24.0f) << band;
        }
}

TEST (LayerPlanning, StrongHighBoostIsAlwaysWatched)
{
    // Flat frames hold no resonance, so any watching here comes from the gains alone: 3.0 is
    // enough, 2.9 is not.
    Plan plan;
    plan.mb[5].gain = 3.0f; // 7-20 kHz
    plan.mb[4].gain = 2.9f; // 2.5-7 kHz: not strong enough
    corvanel::planSuppressor (flatFrames (40), Mode::Music, 3.0f, plan);
    // The last two points belong to the 7-20 kHz band and are watched partly. The 4 kHz point, in
    // the band with 2.9 dB, stays at -24.
    const float expected[10]{ -24, -24, -24, -24, -24, -24, -24, -24, -8, -8 };
    for (size_t k = 0; k < 10; ++k)
        EXPECT_FLOAT_EQ (plan.supSensitivityDb[k], expected[k]) << corvanel::sensitivityFreqs[k];
    EXPECT_TRUE (plan.supOn);
}
} // namespace
