#include "analysis/TickRule.h"
#include "analysis/Verdict.h"

#include <gtest/gtest.h>

#include <cmath>

using corvanel::Mode;
using corvanel::Spectrum;

namespace
{
Spectrum filled (float value)
{
    Spectrum s;
    s.fill (value);
    return s;
}
} // namespace

TEST (Verdict, ForgivenessIsClampedToItsFourChoices)
{
    const struct
    {
        int index;
        float db;
    } cases[] = { { -5, 1.5f }, { 0, 1.5f }, { 1, 3.0f }, { 2, 4.5f }, { 3, 6.0f }, { 4, 6.0f }, { 1000, 6.0f } };
    for (const auto& c : cases)
        EXPECT_EQ (corvanel::toleranceDb (c.index), c.db) << c.index;
}

// The comparisons are strict: exactly 0.67 and exactly 1.33 of the tolerance already count as the worse word.
TEST (Verdict, WordsChangeAtTwoThirdsAndFourThirdsOfTheTolerance)
{
    const struct
    {
        float offDb, tolerance;
        const char* word;
    } cases[] = {
        { 0.0f, 3.0f, "ON TARGET" },          { std::nextafter (0.67f * 3.0f, 0.0f), 3.0f, "ON TARGET" },
        { 0.67f * 3.0f, 3.0f, "CLOSE" },      { 3.0f, 3.0f, "CLOSE" },
        { 1.33f * 3.0f, 3.0f, "OFF TARGET" }, { 1.1f, 1.5f, "CLOSE" },
        { 2.0f, 1.5f, "OFF TARGET" },         { 5.0f, 6.0f, "CLOSE" },
    };
    for (const auto& c : cases)
        EXPECT_STREQ (corvanel::verdictWord (c.offDb, c.tolerance), c.word) << c.offDb << " of " << c.tolerance;
}

// The distance is an RMS over the bands from 40 Hz to 16 kHz only; in Speech the bands below 100 Hz do not count.
TEST (Verdict, DistanceIsTheRmsOverTheMeasuredRangeAndSpeechIgnoresTheRumble)
{
    const auto& c = corvanel::centres();
    Spectrum measured = filled (-30.0f), target = filled (-30.0f);
    int inside = 0;
    for (size_t m = 0; m < c.size(); ++m)
    {
        if (c[m] < 40.0f || c[m] > 16000.0f)
            measured[m] += 40.0f; // outside the measured range: never counted
        else if (c[m] < 100.0f)
            measured[m] += 12.0f; // rumble: counted in Music only
        else
            measured[m] += (m % 2 == 0) ? 2.0f : -2.0f;
        if (c[m] >= 40.0f && c[m] <= 16000.0f)
            ++inside;
    }

    const auto music = corvanel::deviationFrom (measured, target, Mode::Music);
    const auto speech = corvanel::deviationFrom (measured, target, Mode::Speech);
    int rumbleBands = 0;
    for (size_t m = 0; m < c.size(); ++m)
    {
        if (c[m] < 100.0f)
            EXPECT_EQ (speech[m], 0.0f) << m;
        else
            EXPECT_EQ (speech[m], music[m]) << m;
        rumbleBands += c[m] >= 40.0f && c[m] < 100.0f ? 1 : 0;
    }

    const double musicRms = std::sqrt ((rumbleBands * 144.0 + (inside - rumbleBands) * 4.0) / inside);
    const double speechRms = std::sqrt ((inside - rumbleBands) * 4.0 / inside);
    EXPECT_NEAR (corvanel::offTargetDb (music), musicRms, 1e-5);
    EXPECT_NEAR (corvanel::offTargetDb (speech), speechRms, 1e-5);
}

// Silence reads -140 dB; a signal needs its mean between 200 Hz and 4 kHz above -100 dB, wherever else it is loud.
TEST (Verdict, SignalIsJudgedOverTheAnchoringRangeOnly)
{
    EXPECT_FALSE (corvanel::hasSignal (filled (-140.0f)));
    EXPECT_TRUE (corvanel::hasSignal (filled (-99.9f)));
    EXPECT_FALSE (corvanel::hasSignal (filled (-100.0f)));

    auto onlyOutside = filled (-140.0f);
    for (size_t m = 0; m < onlyOutside.size(); ++m)
        if (m < 40 || m > 91)
            onlyOutside[m] = 0.0f;
    EXPECT_FALSE (corvanel::hasSignal (onlyOutside));
}

// A whole verdict from an analyser: a flat spectrum against "Pink" is on target whatever its level.
TEST (Verdict, FlatSpectrumIsOnTargetAgainstPink)
{
    corvanel::MixSpectrum analyser;
    analyser.smoothed.fill (1.0e-3f);
    corvanel::MeterSettings settings;
    settings.averageIndex = 0;
    settings.toleranceIndex = 0;
    settings.target = corvanel::builtinCurves()[4];
    const auto v = corvanel::verdictOf (analyser, settings);
    EXPECT_TRUE (v.hasSignal);
    EXPECT_EQ (v.word, "ON TARGET");
    EXPECT_NEAR (v.offDb, 0.0f, 1e-4f);
    EXPECT_EQ (v.targetName, "Pink");
    EXPECT_TRUE (v.problems.empty());
}

TEST (TickRule, HoldsAfterFourTenthsOfASecondWithoutAudio)
{
    corvanel::TickRule rule;
    EXPECT_TRUE (rule.noteCount (512));
    EXPECT_FALSE (rule.noteCount (512)) << "nothing new arrived";
    EXPECT_TRUE (rule.noteCount (1024));

    EXPECT_FALSE (corvanel::TickRule::analyses (false, 1.0));
    EXPECT_FALSE (corvanel::TickRule::analyses (true, 0.99e-4));
    EXPECT_TRUE (corvanel::TickRule::analyses (true, 1.0e-4));

    rule.analyse (1.0);
    rule.hold (1.4);
    EXPECT_FALSE (rule.isHeld()) << "0.4 s exactly is not yet held";
    rule.hold (1.433);
    EXPECT_TRUE (rule.isHeld());
    rule.analyse (1.466);
    EXPECT_FALSE (rule.isHeld());
}

// After a pause the first frame is smoothed like any other: held ticks move the time on too.
TEST (TickRule, StepIsTheTimeSinceTheLastTickClampedTo5To250Ms)
{
    corvanel::TickRule rule;
    EXPECT_FLOAT_EQ (rule.analyse (0.033), 0.033f);
    for (int tick = 2; tick <= 100; ++tick)
        rule.hold (0.033 * tick);
    EXPECT_NEAR (rule.analyse (0.033 * 101), 0.033f, 1e-6f);

    EXPECT_FLOAT_EQ (corvanel::smoothingStep (10.0, 9.0), 0.25f);
    EXPECT_FLOAT_EQ (corvanel::smoothingStep (10.0, 10.0), 0.005f);
    EXPECT_FLOAT_EQ (corvanel::smoothingStep (10.0, 10.1), 0.005f);
    rule.pass (20.0);
    EXPECT_FLOAT_EQ (rule.analyse (20.1), 0.1f);
}

// Ticks fall due every 33 ms of audio: a tick whose time is a whole sample is due in the block that ends on it,
// however the product rounds (at 48 kHz tick 288 is sample 456192, the end of block 891 of 512 samples). The
// reference works in whole numbers: tick t is due at the first sample at or after t * 33 * rate / 1000.
TEST (TickRule, AudioTicksFallDueAtTheFirstSampleAtOrAfterTheirTime)
{
    struct Case
    {
        std::int64_t rate;
        std::int64_t block;
    };
    for (const Case c : { Case{ 48000, 512 }, Case{ 44100, 441 }, Case{ 96000, 64 }, Case{ 48000, 1584 } })
    {
        corvanel::AudioTicks ticks ((double) c.rate);
        std::int64_t played = 0;
        for (int block = 0; block < 20000; ++block)
        {
            played += c.block;
            while (ticks.nextDue (played))
            {
                const std::int64_t dueAt = (ticks.count() * 33 * c.rate + 999) / 1000;
                ASSERT_GE (played, dueAt) << c.rate << " Hz, tick " << ticks.count();
                ASSERT_LT (played - c.block, dueAt) << c.rate << " Hz, tick " << ticks.count();
            }
        }
        EXPECT_EQ (ticks.count(), played * 1000 / (33 * c.rate)) << c.rate << " Hz";
    }
}
