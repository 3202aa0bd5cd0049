#include "analysis/LearnCore.h"
#include "editor/PictureSources.h"
#include "plugin/PluginProcessor.h"
#include "tests/plugin/ProcessorFixture.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numbers>
#include <random>

// The window's heartbeat against a real processor: audio blocks run between the ticks, as a host plays while the
// window's timer fires, and each tick reads the processor's capture rings.
namespace
{
constexpr double rate = 48000.0;
constexpr double tickSeconds = 0.033;
constexpr int samplesPerTick = 1584; // 33 ms at 48 kHz
constexpr int blockSize = 396;

class Heartbeat
{
public:
    Heartbeat()
    {
        processor.prepareToPlay (rate, blockSize);
        setParameter (processor, "view", 0.0f); // Show "Before"
    }

    ~Heartbeat() { processor.releaseResources(); }

    // Plays one tick's worth of a sine of this frequency over faint noise (0: silence), or nothing at all when the
    // host stopped, then lets the clock tick. The noise gives the spectrum a floor: a bare sine leaves most bands
    // of the anchoring range empty, which reads as no signal.
    PictureClock::Tick tick (double hz, bool playing = true)
    {
        if (playing)
        {
            std::vector<float> signal ((size_t) samplesPerTick, 0.0f);
            if (hz > 0.0)
            {
                signal = testing_support::sine (hz, rate, samplesPerTick, 0.5,
                                                2.0 * std::numbers::pi * hz * (double) played / rate);
                for (auto& x : signal)
                    x += floorNoise (rng);
            }
            runThrough (processor, { signal, signal }, blockSize);
            played += samplesPerTick;
        }
        now += tickSeconds;
        return clock.tick (now, pictureSources (processor, false, {}));
    }

    void ticks (int count, double hz, bool playing = true)
    {
        for (int i = 0; i < count; ++i)
            tick (hz, playing);
    }

    CorvanelProcessor processor;
    PictureClock clock;
    std::mt19937 rng{ 17 };
    std::uniform_real_distribution<float> floorNoise{ -0.003f, 0.003f };
    double now = 1000.0;
    std::int64_t played = 0;
};

size_t loudestBand (const corvanel::Spectrum& s)
{
    return (size_t) (std::max_element (s.begin(), s.end()) - s.begin());
}
} // namespace

TEST (PictureClock, ASineShowsItsBandAndSilenceHoldsThePicture)
{
    Heartbeat h;
    setParameter (h.processor, "avg", 0.0f); // Average "Off": the measured curve is the live one
    h.ticks (60, 1000.0);

    const auto& picture = h.clock.picture;
    EXPECT_TRUE (picture.hasSignal);
    EXPECT_GE (loudestBand (picture.averagedDb), 66u);
    EXPECT_LE (loudestBand (picture.averagedDb), 69u);
    EXPECT_NEAR (picture.averagedDb[67], -9.0f, 1.0f); // a sine of amplitude 0.5: mean square 0.125
    EXPECT_EQ (picture.averagedDb, picture.liveDb);
    EXPECT_FALSE (h.clock.isHeld());

    // Silence, then the host stops: after 0.4 s the analysis holds and the picture keeps its last state.
    h.ticks (3, 0.0);
    const auto before = picture.averagedDb;
    h.ticks (20, 0.0);
    EXPECT_TRUE (h.clock.isHeld());
    EXPECT_EQ (picture.averagedDb, before);
    h.ticks (20, 0.0, false);
    EXPECT_TRUE (h.clock.isHeld());
    EXPECT_EQ (picture.averagedDb, before);
    EXPECT_FALSE (picture.shownProblems.empty());

    // The music returns: the first frame is smoothed like any other, not with the length of the pause.
    const auto analysed = h.tick (1000.0).analysed;
    EXPECT_TRUE (analysed);
    EXPECT_FALSE (h.clock.isHeld());
}

TEST (PictureClock, TheAverageFollowsItsLength)
{
    // Four seconds of 1 kHz after twelve of 4 kHz: the 3 s average has forgotten the 4 kHz tone, the longer ones
    // still hold it in proportion to the frames they reach back to.
    struct Row
    {
        int averageIndex;
        float expected4kDb; // 10 log10 (share of 4 kHz frames * 0.125)
        float tolerance;
    };
    const Row rows[] = {
        { 1, -30.0f, 0.0f }, // 90 frames, all of them 1 kHz: only the smoother's tail remains
        // The smoother (0.1 s) carries a few frames' worth of the old tone past the switch.
        { 2, 10.0f * std::log10 (30.0f / 150 * 0.125f), 1.0f },  // 150 frames, 30 of them 4 kHz
        { 3, 10.0f * std::log10 (180.0f / 300 * 0.125f), 1.0f }, // 300 frames, 180 of them 4 kHz
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.averageIndex);
        Heartbeat h;
        setParameter (h.processor, "avg", (float) row.averageIndex);
        h.ticks (360, 4000.0);
        h.ticks (120, 1000.0);
        const float band4k = h.clock.picture.averagedDb[91]; // 4 kHz
        if (row.tolerance == 0.0f)
            EXPECT_LT (band4k, row.expected4kDb);
        else
            EXPECT_NEAR (band4k, row.expected4kDb, row.tolerance);
        EXPECT_NEAR (h.clock.picture.averagedDb[67],
                     10.0f * std::log10 ((row.averageIndex == 1 ? 90.0f : 120.0f) /
                                         (float) corvanel::averageFrames (row.averageIndex) * 0.125f),
                     1.0f);
    }
}

TEST (PictureClock, LearnCountsMusicOnlyAndStopsAtItsEnd)
{
    Heartbeat h;
    h.ticks (10, 1000.0);
    h.clock.startLearn();
    h.ticks (200, 1000.0);
    EXPECT_EQ (h.clock.learn.frames(), 200);

    // Silence: a few ticks still see the music in the newest samples, then the count stands and the waiting
    // message is due.
    h.ticks (5, 0.0);
    const int atSilence = h.clock.learn.frames();
    EXPECT_LE (atSilence, 203);
    bool waiting = false;
    for (int i = 0; i < 40; ++i)
        waiting = h.tick (0.0).waiting || waiting;
    EXPECT_TRUE (waiting);
    EXPECT_EQ (h.clock.learn.frames(), atSilence);

    // The music returns and the count goes on to its end, where it stops.
    int due = 0;
    for (int i = 0; i < 150; ++i)
        due += h.tick (1000.0).learnDue ? 1 : 0;
    EXPECT_EQ (h.clock.learn.frames(), corvanel::learnMaxTicks);
    EXPECT_GE (due, 1);

    h.clock.reset (h.now);
    EXPECT_FALSE (h.clock.learn.isListening());
    EXPECT_EQ (h.clock.learn.frames(), 0);
    EXPECT_TRUE (h.clock.picture.shownProblems.empty());
}

TEST (PictureClock, ShowAfterMeasuresTheOutput)
{
    // The output carries the plan: a 6 dB cut at 1 kHz shows in the After picture, not in the Before one.
    Heartbeat h;
    setParameter (h.processor, "avg", 0.0f);
    corvanel::Plan plan;
    plan.eq[0] = { true, 1000.0f, -6.0f, 2.0f };
    applyPlan (h.processor, plan);
    h.ticks (60, 1000.0);
    const float before = h.clock.picture.averagedDb[67];
    setParameter (h.processor, "view", 1.0f);
    h.ticks (1, 1000.0);
    const float after = h.clock.picture.averagedDb[67];
    // Strength 100 % plays the plan at 0.7 of its depth.
    EXPECT_NEAR (before - after, 6.0f * 0.7f, 0.5f);
}
