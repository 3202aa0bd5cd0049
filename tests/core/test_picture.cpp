#include "analysis/Picture.h"
#include "analysis/Verdict.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using corvanel::Picture;
using corvanel::PictureSettings;
using corvanel::Problem;
using corvanel::Spectrum;

namespace
{
// A deviation with one bump: the band nearest hz set to db.
Spectrum bumpAt (float hz, float db)
{
    Spectrum d{};
    d[(size_t) std::lround (std::log2 (hz / 20.0f) * 12.0f)] = db;
    return d;
}

// A picture with a signal and the given deviation, as measure() leaves it.
Picture withDeviation (const Spectrum& deviation)
{
    Picture p;
    p.hasSignal = true;
    p.deviation = deviation;
    return p;
}
} // namespace

// The range grows to the next step at once, and shrinks only when the content fits well inside the smaller step.
TEST (Picture, RangeStepsGrowAtOnceAndShrinkOnlyWhenWellInside)
{
    struct Step
    {
        float peakDeviation; // largest |deviation| this tick
        float targetRange;   // the range step after it
    };
    const Step steps[] = {
        { 10.5f, 12.0f }, // peak 11.5: the step 12
        { 5.0f, 12.0f },  // peak 9 >= 0.6 * 12: stays
        { 20.0f, 24.0f }, // peak 21: grows at once
        { 13.0f, 18.0f }, // peak 14 < 0.6 * 24: shrinks to 18
        { 60.0f, 48.0f }, // beyond every step: the widest
        { 0.0f, 9.0f },   // peak 9 < 0.6 * 48: shrinks to the first step that holds it
    };
    Picture p;
    PictureSettings settings;
    for (const auto& s : steps)
    {
        p.deviation = bumpAt (1000.0f, -s.peakDeviation);
        p.easeRange (settings);
        EXPECT_EQ (p.targetRange, s.targetRange) << s.peakDeviation;
    }
}

TEST (Picture, DrawnRangeEasesTwelvePercentPerTick)
{
    Picture p;
    PictureSettings settings;
    p.deviation = bumpAt (1000.0f, 30.0f); // peak 31: the step 36
    p.easeRange (settings);
    EXPECT_FLOAT_EQ (p.shownRange, 12.0f + 24.0f * 0.12f);
    for (int i = 0; i < 100; ++i)
        p.easeRange (settings);
    EXPECT_NEAR (p.shownRange, 36.0f, 1e-3f);
}

TEST (Picture, WhileShapingTheRangeFollowsTheShapedTarget)
{
    Picture p;
    PictureSettings settings;
    settings.editMode = true;
    settings.shapingDb = bumpAt (250.0f, 17.0f);
    p.deviation = bumpAt (1000.0f, 40.0f);
    p.easeRange (settings);
    EXPECT_EQ (p.targetRange, 18.0f);
}

// A changed set of problems shows at once the first time, later only after it has stayed the same for 2 s and at
// least 4 s after the last change. Which problems are marked waits; their figures never do: a mark kept while a new
// set waits takes the deviation of this moment at its place, and the same set takes its new peaks at once.
TEST (Picture, ProblemMarksHoldOffButTheirFiguresFollowTheCurve)
{
    const float tol = 3.0f;
    Picture p = withDeviation (bumpAt (1000.0f, 6.0f));
    p.markProblems (10.0, true, tol);
    ASSERT_EQ (p.shownProblems.size(), 1u);
    EXPECT_EQ (p.shownProblems[0].db, 6.0f);
    EXPECT_EQ (p.lastShown, 10.0);

    // Same places, new values: taken at once.
    p.deviation = bumpAt (1000.0f, 7.0f);
    p.markProblems (10.5, true, tol);
    EXPECT_EQ (p.shownProblems[0].db, 7.0f);

    // A new place: shows once it has held for 2 s, and at least 4 s after the last change. Meanwhile the old mark
    // stays at 1 kHz and says what the curve says there now.
    auto moved = bumpAt (4000.0f, -8.0f);
    moved[(size_t) std::lround (std::log2 (1000.0f / 20.0f) * 12.0f)] = -2.0f;
    p.deviation = moved;
    p.markProblems (11.0, true, tol);
    ASSERT_EQ (p.shownProblems.size(), 1u);
    EXPECT_NEAR (p.shownProblems[0].freq, 1000.0f, 30.0f);
    EXPECT_EQ (p.shownProblems[0].db, -2.0f);
    p.markProblems (12.9, true, tol);
    EXPECT_NEAR (p.shownProblems[0].freq, 1000.0f, 30.0f); // only 1.9 s stable
    p.markProblems (13.5, true, tol);
    EXPECT_NEAR (p.shownProblems[0].freq, 1000.0f, 30.0f); // 2.5 s stable but 3.5 s since the last change
    EXPECT_EQ (p.shownProblems[0].db, -2.0f);
    p.markProblems (14.0, true, tol);
    ASSERT_EQ (p.shownProblems.size(), 1u);
    EXPECT_NEAR (p.shownProblems[0].freq, 4000.0f, 120.0f);
    EXPECT_EQ (p.shownProblems[0].db, -8.0f);

    // A held tick keeps which problems are marked, with the figures of the curve as it now stands (a target
    // changed while nothing plays); without a signal there are none.
    p.deviation = bumpAt (250.0f, 9.0f);
    p.markProblems (40.0, false, tol);
    ASSERT_EQ (p.shownProblems.size(), 1u);
    EXPECT_NEAR (p.shownProblems[0].freq, 4000.0f, 120.0f);
    EXPECT_EQ (p.shownProblems[0].db, 0.0f);
    p.hasSignal = false;
    p.markProblems (41.0, false, tol);
    EXPECT_TRUE (p.shownProblems.empty());
    EXPECT_EQ (p.shownKey, "");
}

TEST (Picture, ProblemKeyIsPlaceInTwoBandStepsAndSide)
{
    const struct
    {
        std::vector<Problem> problems;
        const char* key;
    } cases[] = {
        { {}, "" },
        { { { 1, 1000.0f, 4.0f, 0.1f } }, "34L," }, // log2(50) * 6 = 33.86
        { { { 1, 1000.0f, -4.0f, 0.1f }, { 2, 20.0f, 0.0f, 0.1f } }, "34Q,0Q," },
        { { { 1, 10000.0f, 2.6f, 0.1f } }, "54L," },
    };
    for (const auto& c : cases)
        EXPECT_EQ (corvanel::problemsKey (c.problems), c.key);
}

TEST (Picture, ActivityRisesAtOnceAndFallsByATenthPerTick)
{
    Picture p;
    corvanel::LayerActivity a;
    a.suppressorDb[50] = 6.0f;
    a.multibandDb[2] = 4.0f;
    a.multibandDb[3] = -2.0f; // an engine that reports a boost shows no reduction
    p.follow (a);
    EXPECT_EQ (p.supReduction[50], 6.0f);
    EXPECT_EQ (p.mbReduction[2], 4.0f);
    EXPECT_EQ (p.mbReduction[3], 0.0f);
    p.follow ({});
    EXPECT_FLOAT_EQ (p.supReduction[50], 5.4f);
    EXPECT_FLOAT_EQ (p.mbReduction[2], 3.6f);
}

TEST (Picture, SuppressorReductionInterpolatesBetweenTheBinsAroundEachCentre)
{
    std::vector<float> gains ((size_t) corvanel::suppressorShownBins, 0.0f);
    const double p = (double) corvanel::centres()[68] * 2048.0 / 48000.0; // 1016.6 Hz: bin 43.37
    const auto i = (size_t) p;
    const double t = p - (double) i;
    gains[i] = -3.0f;
    gains[i + 1] = -6.0f;
    const auto r = corvanel::suppressorReductionDb (gains.data(), 48000.0);
    EXPECT_NEAR (r[68], t * 6.0 + (1.0 - t) * 3.0, 1e-5);
    EXPECT_EQ (r[60], 0.0f);

    // At 32 kHz the highest bands lie beyond the last pair of bins and read the last bin.
    gains[1024] = -2.0f;
    EXPECT_NEAR (corvanel::suppressorReductionDb (gains.data(), 32000.0)[119], 2.0f, 1e-5f);
    EXPECT_EQ (corvanel::suppressorReductionDb (gains.data(), 0.0)[68], 0.0f);
}

TEST (Picture, SpeechIgnoresRumbleBelowOneHundredHertz)
{
    corvanel::MixSpectrum analyser;
    std::vector<float> frame ((size_t) corvanel::MixSpectrum::fftSize);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = 0.5f * (float) std::sin (2.0 * std::numbers::pi * 50.0 * (double) i / 48000.0) +
                   0.01f * (float) std::sin (2.0 * std::numbers::pi * 1000.0 * (double) i / 48000.0);
    for (int i = 0; i < 10; ++i)
        analyser.analyse (frame.data(), nullptr, 0.033f);

    PictureSettings settings;
    settings.averageIndex = 0;
    settings.target = corvanel::speechCurves()[0];
    settings.mode = corvanel::Mode::Speech;
    Picture speech;
    speech.measure (analyser, settings);
    settings.mode = corvanel::Mode::Music;
    Picture music;
    music.measure (analyser, settings);

    EXPECT_EQ (speech.averagedDb, speech.liveDb); // Average "Off"
    for (size_t m = 0; m < 28; ++m)               // 20 Hz to 99 Hz
        EXPECT_EQ (speech.deviation[m], 0.0f) << m;
    EXPECT_LT (speech.offDb, music.offDb);
    speech.markProblems (1.0, true, 3.0f);
    for (const auto& problem : speech.shownProblems)
        EXPECT_GE (problem.freq, 100.0f);
}

// Speech moves its problems from word to word, so the set may never hold
// still for the settling time: the marks shown first must still give way
// once they have stood for a refresh period, and again after each.
TEST (Picture, MarksOfASetThatNeverSettlesStillMoveOn)
{
    const float tol = 3.0f;
    Picture p = withDeviation (bumpAt (1000.0f, 6.0f));
    p.markProblems (10.0, true, tol);
    ASSERT_EQ (p.shownProblems.size(), 1u);

    std::vector<double> shownAt{ p.lastShown };
    for (int tick = 1; tick <= 30 * 30; ++tick) // 30 s of ticks, the set changing every second
    {
        const int word = tick / 30;
        p.deviation = bumpAt (word % 2 == 0 ? 500.0f : 3000.0f, word % 3 == 0 ? 7.0f : -7.0f);
        p.markProblems (10.0 + tick / 30.0, true, tol);
        if (p.lastShown != shownAt.back())
            shownAt.push_back (p.lastShown);
    }
    ASSERT_GE (shownAt.size(), 4u) << "the first marks stayed";
    for (size_t i = 1; i < shownAt.size(); ++i)
    {
        EXPECT_GT (shownAt[i] - shownAt[i - 1], corvanel::marksRefreshSeconds);
        EXPECT_LT (shownAt[i] - shownAt[i - 1], corvanel::marksRefreshSeconds + 0.1);
    }
}

// With nothing playing the graph keeps the range the music left: silence is
// no deviation to fit.
TEST (Picture, NothingPlayingLeavesTheRangeAlone)
{
    corvanel::MixSpectrum analyser;
    std::vector<float> frame ((size_t) corvanel::MixSpectrum::fftSize);
    unsigned state = 1;
    for (auto& x : frame) // white noise
    {
        state = state * 1664525u + 1013904223u;
        x = 0.2f * ((float) (state >> 8) / 16777216.0f - 0.5f);
    }
    PictureSettings settings;
    settings.averageIndex = 0;
    settings.target = corvanel::builtinCurves()[0];
    Picture p;
    for (int i = 0; i < 60; ++i)
    {
        analyser.analyse (frame.data(), nullptr, 0.033f);
        p.update (analyser, settings, {}, i / 30.0, true);
    }
    ASSERT_TRUE (p.hasSignal);

    // The music stops; once the analysis has let go of it, the range stays.
    std::fill (frame.begin(), frame.end(), 0.0f);
    int tick = 60;
    for (; p.hasSignal && tick < 400; ++tick)
    {
        analyser.analyse (frame.data(), nullptr, 0.033f);
        p.update (analyser, settings, {}, tick / 30.0, true);
    }
    ASSERT_FALSE (p.hasSignal);
    const float range = p.shownRange, step = p.targetRange;
    for (const int end = tick + 150; tick < end; ++tick)
    {
        analyser.analyse (frame.data(), nullptr, 0.033f);
        p.update (analyser, settings, {}, tick / 30.0, true);
    }
    EXPECT_EQ (p.targetRange, step);
    EXPECT_EQ (p.shownRange, range);
}
