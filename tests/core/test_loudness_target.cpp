/*
 * Fits test signals to loudness goals, renders them with the fitted gain and limiter, and reads
 * the result with a fresh meter. Each fitting case follows the same path: measureLoudness, then
 * fitLoudness with that measurement, then renderLoudness with the same goal and fit. The rendered
 * audio is judged, so a fit that merely claims to reach its target does not pass. Other cases
 * cover a goal with the limiter off, the named goals and a target that cannot be reached.
 */
#include "analysis/LoudnessTarget.h"
#include "tests/support/RealLike.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>

using namespace testing_support;

namespace
{
constexpr double rate = 48000.0;

// The fit's output, rendered whole and read by the meter.
corvanel::LoudnessReport rendered (const Stereo& signal, const corvanel::LoudnessGoal& goal,
                                   const corvanel::LoudnessFit& fit, std::int64_t* frames = nullptr)
{
    // The meter takes the blocks as the renderer hands them out, so the output is never stored;
    // count sums the block lengths.
    corvanel::LoudnessMeter meter (rate, (int) signal.size());
    std::int64_t count = 0;
    corvanel::renderLoudness (signal, rate, goal, fit,
                              [&] (const float* const* x, int n)
                              {
                                  meter.push (x, n);
                                  count += n;
                              });
    if (frames != nullptr)
        *frames = count;
    return meter.report();
}
} // namespace

TEST (LoudnessTarget, TheLimitedOutputReachesTheTargetUnderTheCeilingOnRealLikeSignals)
{
    struct Case
    {
        std::string name;
        std::function<Stereo()> make;
        corvanel::LoudnessGoal goal;
    };
    const std::vector<Case> cases{
        { "speech with pauses to podcast", [] { return speechLike (rate, 20.0, 3, 0.3f); }, { -16.0, -1.0 } },
        { "speech to broadcast", [] { return speechLike (rate, 20.0, 4, 0.02f); }, { -23.0, -1.0 } },
        { "dense music to streaming", [] { return denseMusic (rate, 12.0); }, { -12.0, -1.0 } },
        { "dense music pushed hard", [] { return denseMusic (rate, 12.0); }, { -10.0, -1.0 } },
        { "quiet classical to podcast", [] { return quietClassical (rate, 20.0); }, { -16.0, -1.0 } },
        { "quiet classical to atsc", [] { return quietClassical (rate, 20.0); }, { -24.0, -2.0 } },
        { "loud master to streaming", [] { return clippedMaster (rate, 12.0); }, { -14.0, -1.0 } },
        { "loud master pushed to -9", [] { return clippedMaster (rate, 12.0); }, { -9.0, -1.0 } },
    };
    int limitedCases = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto signal = c.make();
        const auto measured = corvanel::measureLoudness (signal, rate);
        const auto fit = corvanel::fitLoudness (signal, rate, measured, c.goal);
        std::int64_t frames = 0;
        const auto out = rendered (signal, c.goal, fit, &frames);
        // Rendering must give back as many frames as it was given, with no tail added and no start
        // trimmed.
        EXPECT_EQ (frames, (std::int64_t) signal[0].size());
        ASSERT_TRUE (out.integrated.has_value());
        EXPECT_NEAR (*out.integrated, c.goal.targetLufs, corvanel::LoudnessFit::toleranceLu);
        // The target has a tolerance but the ceiling has none.
        EXPECT_LE (out.truePeakDb, c.goal.ceilingDb);
        // The limiter runs exactly where the gain alone would take the true peak over the ceiling.
        const bool over = measured.truePeakDb + c.goal.targetLufs - *measured.integrated >
                          c.goal.ceilingDb - corvanel::TruePeakLimiter::marginDb;
        // A source at -20 LUFS with a true peak of -6 dB, aimed at -16, needs 4 dB and would peak
        // at -2 dB; the limiter is expected if that exceeds the ceiling less marginDb.
        EXPECT_EQ (fit.limited, over);
        limitedCases += fit.limited ? 1 : 0;
        EXPECT_TRUE (fit.reached (c.goal));
        // The fit says what the meter reads of what is rendered.
        EXPECT_NEAR (*fit.output.integrated, *out.integrated, 0.01);
        EXPECT_NEAR (fit.output.truePeakDb, out.truePeakDb, 0.01);
    }
    EXPECT_GE (limitedCases, 4) << "the table must make the limiter work";
}

TEST (LoudnessTarget, WithoutTheLimiterTheGainStopsAtTheCeilingAndNamedTargetsAreTheDeliveries)
{
    const auto signal = speechLike (rate, 10.0, 6, 0.3f);
    const auto measured = corvanel::measureLoudness (signal, rate);
    // The third field switches the limiter off, so the peak alone bounds the gain.
    const corvanel::LoudnessGoal goal{ -16.0, -1.0, false };
    const auto fit = corvanel::fitLoudness (signal, rate, measured, goal);
    EXPECT_TRUE (fit.stoppedAtCeiling);
    EXPECT_FALSE (fit.limited);
    // No limiter margin is taken off here: a measured peak of -4 dB gives exactly 3 dB of gain.
    EXPECT_NEAR (fit.gainDb, -1.0 - measured.truePeakDb, 1e-9);
    const auto out = rendered (signal, goal, fit);
    EXPECT_NEAR (out.truePeakDb, -1.0, 0.01);
    EXPECT_LT (*out.integrated, -16.5);

    const std::vector<std::tuple<std::string, double, double>> named{
        { "podcast", -16.0, -1.0 }, { "streaming", -14.0, -1.0 }, { "broadcast", -23.0, -1.0 }, { "atsc", -24.0, -2.0 }
    };
    // Equal sizes, with each name found below, keep this table and the library's list from
    // drifting apart.
    ASSERT_EQ (corvanel::loudnessGoalNames().size(), named.size());
    for (const auto& [name, lufs, ceiling] : named)
    {
        const auto g = corvanel::namedLoudnessGoal (name);
        ASSERT_TRUE (g.has_value()) << name;
        EXPECT_EQ (g->targetLufs, lufs);
        EXPECT_EQ (g->ceilingDb, ceiling);
    }
    EXPECT_FALSE (corvanel::namedLoudnessGoal ("-16").has_value());
}

TEST (LoudnessTarget, ASignalAtTheCeilingAllTheTimeIsNotCrushedTowardAnUnreachableTarget)
{
    // A square wave is at its ceiling everywhere: more gain only adds limiting, and 0 LUFS lies beyond it.
    std::vector<float> x ((std::size_t) rate * 5);
    // Sign flips every 24 samples make a period of 48, a 1 kHz square wave at this rate.
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = (i / 24) % 2 == 0 ? 0.5f : -0.5f;
    const Stereo signal{ x };
    const auto measured = corvanel::measureLoudness (signal, rate);
    const corvanel::LoudnessGoal goal{ 0.0, -1.0 };
    const auto fit = corvanel::fitLoudness (signal, rate, measured, goal);
    EXPECT_FALSE (fit.reached (goal));
    // The gain may exceed the plain gain to the ceiling by 20 dB at most: with a true peak of -5
    // dB the bound is 4 + 20 = 24 dB.
    EXPECT_LE (fit.gainDb, -1.0 - measured.truePeakDb + 20.0);
    EXPECT_LE (rendered (signal, goal, fit).truePeakDb, -1.0);
}
