// The chain driven the way hosts and users drive it: bypass on and off,
// transport stop and start, damaged samples, switching layers while music
// plays, and whatever block size the host happens to use.
#include "tests/plugin/ProcessorFixture.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Plans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double rate = 48000.0;
constexpr int second = 48000;

float largestMagnitude (const std::vector<float>& v, size_t from, size_t to)
{
    float largest = 0.0f;
    for (size_t i = from; i < to; ++i)
        largest = std::max (largest, std::abs (v[i]));
    return largest;
}

float largestStep (const std::vector<float>& v, size_t from, size_t to)
{
    float largest = 0.0f;
    for (size_t i = std::max<size_t> (from, 1); i < to; ++i)
        largest = std::max (largest, std::abs (v[i] - v[i - 1]));
    return largest;
}

// A sine for a while, then silence.
std::vector<float> sineThenSilence (int soundSamples, int totalSamples)
{
    auto v = testing_support::sine (200.0, rate, totalSamples, 0.5);
    std::fill (v.begin() + soundSamples, v.end(), 0.0f);
    return v;
}
} // namespace

// Nothing of what played before a bypass may come back when it ends: with every
// layer on, a sine plays, bypass goes on, a second of silence passes, bypass
// goes off, and the output must stay silent.
TEST (HostUse, BypassRoundTripWithEveryLayerOnReplaysNothing)
{
    for (const int blockSize : { 512, 13 })
    {
        CorvanelProcessor p;
        p.prepareToPlay (rate, blockSize);
        applyPlan (p, testing_support::everyLayerPlan());

        const auto in = sineThenSilence (second, 3 * second);
        const auto out = runThrough (p, { in, in }, blockSize,
                                     [&] (int block)
                                     {
                                         const int start = block * blockSize;
                                         if (start >= second && start < second + blockSize)
                                             setParameter (p, parameterIds::bypass, 1.0f);
                                         if (start >= 2 * second && start < 2 * second + blockSize)
                                             setParameter (p, parameterIds::bypass, 0.0f);
                                     });

        ASSERT_GT (largestMagnitude (out[0], (size_t) second / 2, (size_t) second), 0.2f); // the chain was heard
        for (size_t c = 0; c < 2; ++c)
            EXPECT_LT (largestMagnitude (out[c], 2 * (size_t) second, out[c].size()), 1e-6f)
                << "block size " << blockSize << " channel " << c;
    }
}

// A host that stops the transport calls reset() (the VST3 wrapper does so in
// setProcessing(false)) and starts again later: nothing of before the stop may
// be heard, reset() must not allocate, and the chain works as before afterwards.
TEST (HostUse, ResetOnTransportStopForgetsThePastWithoutAllocating)
{
    CorvanelProcessor p;
    p.prepareToPlay (rate, 480);
    applyPlan (p, testing_support::everyLayerPlan());
    const auto played = testing_support::sine (200.0, rate, second, 0.5);
    runThrough (p, { played, played }, 480);

    {
        testing_support::AllocationCounter counter;
        p.reset();
        EXPECT_EQ (counter.count(), 0u);
    }

    const auto after =
        runThrough (p, { std::vector<float> ((size_t) second), std::vector<float> ((size_t) second) }, 480);
    for (size_t c = 0; c < 2; ++c)
        EXPECT_LT (largestMagnitude (after[c], 0, after[c].size()), 1e-6f) << "channel " << c;

    // Played again, the sine comes through as before.
    const auto again = runThrough (p, { played, played }, 480);
    EXPECT_GT (largestMagnitude (again[0], (size_t) second / 2, (size_t) second), 0.2f);
}

// One NaN and one infinite sample while the EQ or the multiband layer runs: the
// block they arrive in is lost, the blocks after it are finite and soon sound as
// they would have without the bad samples.
TEST (HostUse, NonFiniteSamplesCostNoMoreThanTheirBlock)
{
    corvanel::Plan eqOnly;
    for (int i = 0; i < 6; ++i)
        eqOnly.eq[(size_t) i] = testing_support::everyLayerPlan().eq[(size_t) i];
    eqOnly.lowCutHz = 40.0f;

    corvanel::Plan multibandOnly;
    multibandOnly.mb = testing_support::everyLayerPlan().mb;

    struct Case
    {
        const char* name;
        corvanel::Plan plan;
    };
    const int blockSize = 512;
    const int badBlock = 40;
    for (const auto& tc : { Case{ "EQ", eqOnly }, Case{ "multiband", multibandOnly } })
    {
        const auto left = uniformNoise (2 * second, 0.25f, 11), right = uniformNoise (2 * second, 0.25f, 12);
        auto render = [&] (bool damaged)
        {
            CorvanelProcessor p;
            p.prepareToPlay (rate, blockSize);
            applyPlan (p, tc.plan);
            auto l = left, r = right;
            if (damaged)
            {
                l[(size_t) (badBlock * blockSize + 100)] = std::numeric_limits<float>::quiet_NaN();
                r[(size_t) (badBlock * blockSize + 101)] = std::numeric_limits<float>::infinity();
            }
            return runThrough (p, { l, r }, blockSize);
        };

        const auto clean = render (false);
        const auto out = render (true);
        const size_t nextBlock = (size_t) (badBlock + 1) * blockSize;
        for (size_t c = 0; c < 2; ++c)
        {
            for (size_t i = nextBlock; i < out[c].size(); ++i)
                ASSERT_TRUE (std::isfinite (out[c][i])) << tc.name << " channel " << c << " sample " << i;

            // Half a second later the layer sounds as if nothing had happened.
            const size_t from = nextBlock + (size_t) second / 2;
            double difference = 0.0, level = 0.0;
            for (size_t i = from; i < out[c].size(); ++i)
            {
                difference += std::pow ((double) out[c][i] - clean[c][i], 2.0);
                level += std::pow ((double) clean[c][i], 2.0);
            }
            EXPECT_LT (std::sqrt (difference / level), 1e-3) << tc.name << " channel " << c;
        }
    }
}

// Switching the multiband layer on and off - by its switch, by Learn, Undo and
// Clear - while a low sine plays: no sample-to-sample step may be larger than
// the largest the signal itself takes, before or after the switch.
TEST (HostUse, MultibandSwitchesWithoutAStep)
{
    CorvanelProcessor p;
    p.prepareToPlay (rate, 480);
    corvanel::Plan raised; // +6 dB planned, +4.2 dB heard, on the band that holds 60 Hz
    raised.mb[0] = { true, 6.0f, false, -24.0f, 2.0f };
    setParameter (p, parameterIds::useMb, 0.0f);
    applyPlan (p, raised);

    const int total = 5 * second / 2;
    // A cosine, so that every switch falls on a crest rather than on a zero crossing.
    std::vector<float> in ((size_t) total);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.5f * (float) std::cos (2.0 * M_PI * 60.0 * (double) i / rate);
    const int blockSize = 480;
    const auto out = runThrough (p, { in }, blockSize,
                                 [&] (int block)
                                 {
                                     if ((block * blockSize) % (second / 2) != 0)
                                         return;
                                     switch (block * blockSize / (second / 2))
                                     {
                                         case 1:
                                             setParameter (p, parameterIds::useMb, 1.0f);
                                             break; // switch on
                                         case 2:
                                             p.clearPlan();
                                             break; // Clear
                                         case 3:
                                             p.undoPlan();
                                             break; // Undo
                                         case 4:
                                             setParameter (p, parameterIds::useMb, 0.0f);
                                             break; // switch off
                                         default:
                                             break;
                                     }
                                 })[0];

    // Steady stretches: the dry sine before the first switch, the raised one
    // before Clear.
    const float dryStep = largestStep (out, (size_t) second / 4, (size_t) second / 2);
    const float raisedStep = largestStep (out, (size_t) second - (size_t) second / 8, (size_t) second);
    ASSERT_GT (raisedStep, dryStep * 1.3f); // the layer was heard
    const float allowed = 1.1f * std::max (dryStep, raisedStep);
    for (int k = 1; k <= 4; ++k)
    {
        const auto at = (size_t) (k * second / 2);
        EXPECT_LE (largestStep (out, at - 2048, at + (size_t) second / 4), allowed) << "switch " << k;
    }
}

// Strength 0 to 100 % on a planned bell: its audible change reaches 90 % after
// the same time whatever block size the host uses. The coefficients get 90 % of
// the way in 2.3 glide time constants of 15 ms (35 ms); the bell's gain in dB,
// on its way from the identity, follows them more slowly, in about 80 ms.
TEST (HostUse, EqGlideTakesTheSameTimeAtEveryBlockSize)
{
    const int total = second / 2;
    const int change = 10240; // a block boundary for every size below
    const auto in = testing_support::sine (1000.0, rate, total, 0.25);

    auto timeTo90Percent = [&] (int blockSize)
    {
        CorvanelProcessor p;
        p.prepareToPlay (rate, blockSize);
        corvanel::Plan plan;
        plan.eq[0] = { true, 1000.0f, 4.5f, 1.0f };
        applyPlan (p, plan);
        setParameter (p, parameterIds::match, 0.0f);
        const auto out = runThrough (p, { in }, blockSize,
                                     [&] (int block)
                                     {
                                         if (block * blockSize == change)
                                             setParameter (p, parameterIds::match, 100.0f);
                                     })[0];

        // The gain at 1 kHz over one period (48 samples) ending at each sample.
        auto gainDbAt = [&] (size_t end)
        { return toneDb (out, end - 48, end, 1000.0, rate) - toneDb (in, end - 48, end, 1000.0, rate); };
        const double finalDb = gainDbAt ((size_t) total);
        EXPECT_NEAR (finalDb, 4.5 * 0.7, 0.05);
        for (size_t end = (size_t) change; end <= (size_t) total; ++end)
            if (gainDbAt (end) >= 0.9 * finalDb)
                return (double) (end - (size_t) change) / rate * 1000.0;
        return 1.0e9;
    };

    const double reference = timeTo90Percent (512);
    EXPECT_GT (reference, 60.0);
    EXPECT_LT (reference, 100.0);
    for (const int blockSize : { 1, 16 })
        EXPECT_NEAR (timeTo90Percent (blockSize), reference, 0.1) << "block size " << blockSize;
}

// Strength jumps on an EQ-only plan with a -18 dBFS sine at the planned bell: each one, down to 0 % included,
// glides. Its level moves by no more than about a third of the way in the first 5 ms (the coefficients' 15 ms
// glide), and no sample steps further than the sine itself does at its loudest.
TEST (HostUse, EveryStrengthJumpGlides)
{
    struct Jump
    {
        float from, to;
    };
    const Jump jumps[] = { { 100.0f, 0.0f }, { 0.0f, 100.0f }, { 100.0f, 50.0f }, { 50.0f, 0.0f } };
    const double freq = 213.6;
    const int total = second;
    const int change = 13 * 512 * 3; // a block boundary for both sizes
    const auto in = testing_support::sine (freq, rate, total, std::pow (10.0, -18.0 / 20.0));
    const int period = (int) std::lround (rate / freq * 4.0); // four periods per level reading
    const int onePeriod = (int) std::lround (rate / freq);

    for (const auto& jump : jumps)
        for (const int blockSize : { 13, 512 })
        {
            SCOPED_TRACE (testing::Message() << jump.from << " -> " << jump.to << " %, blocks of " << blockSize);
            CorvanelProcessor p;
            p.prepareToPlay (rate, blockSize);
            corvanel::Plan plan;
            plan.eq[0] = { true, (float) freq, -6.0f, 1.2f };
            applyPlan (p, plan);
            setParameter (p, parameterIds::match, jump.from);
            const auto out = runThrough (p, { in }, blockSize,
                                         [&] (int block)
                                         {
                                             if (block * blockSize <= change && (block + 1) * blockSize > change)
                                                 setParameter (p, parameterIds::match, jump.to);
                                         })[0];

            auto levelBefore = [&] (size_t end, int length)
            { return toneDb (out, end - (size_t) length, end, freq, rate); };
            const double before = levelBefore ((size_t) change, period);
            const double after = levelBefore ((size_t) total, period);
            EXPECT_NEAR (after - before, -6.0 * 0.7 * (jump.to - jump.from) / 100.0, 0.1);
            // One period of the sine, the first 5 ms after the jump.
            const double soon = levelBefore ((size_t) change + (size_t) onePeriod, onePeriod);
            EXPECT_LE (std::abs (soon - before), 0.3 * std::abs (after - before));

            const float sineStep = largestStep (in, 0, (size_t) total);
            EXPECT_LE (largestStep (out, (size_t) change - 1024, (size_t) total), 1.05f * sineStep);
        }
}

// A host reopening a session with a plan and gain match on, the way the standalone program starts with the last
// run's plan: the first half second of sound, after silence or straight from the start, comes out as the same
// sound does later on, in level and in peak. The chain's latency used to count as a drop in level there, so gain
// match pushed the arriving sound up by several dB, to full scale.
TEST (HostUse, FirstSoundAfterASessionReopensWithAPlanIsLikeLater)
{
    // One second of sound, played three times over: noise, a low hum and a resonance near -10 dBFS.
    std::vector<float> loop = uniformNoise (second, 0.25f, 21);
    testing_support::addSine (loop, 110.0, rate, 0.2);
    testing_support::addSine (loop, 2500.0, rate, 0.1);

    struct Opening
    {
        const char* name;
        int silenceFirst;
        bool stateBeforePrepare;
        int blockSize;
    };
    const Opening openings[] = {
        { "state, prepare, sound at once", 0, true, 512 },
        { "state, prepare, a second of silence first", second, true, 813 },
        { "prepare, state, half a second of silence first", second / 2, false, 100 },
    };
    // In Studio and in Live, whose latency gain match waits out as well.
    for (const bool live : { false, true })
        for (const auto& opening : openings)
        {
            SCOPED_TRACE (testing::Message() << (live ? "Live, " : "Studio, ") << opening.name);
            CorvanelProcessor saved;
            setParameter (saved, parameterIds::live, live ? 1.0f : 0.0f);
            saved.prepareToPlay (rate, 512);
            applyPlan (saved, testing_support::everyLayerPlan());
            setParameter (saved, parameterIds::gainMatch, 1.0f);
            juce::MemoryBlock chunk;
            saved.getStateInformation (chunk);
            const int latency = live ? shape::LiveSuppressor::latencySamples : 2048;

            CorvanelProcessor p;
            if (opening.stateBeforePrepare)
                p.setStateInformation (chunk.getData(), (int) chunk.getSize());
            p.prepareToPlay (rate, opening.blockSize);
            if (!opening.stateBeforePrepare)
                p.setStateInformation (chunk.getData(), (int) chunk.getSize());
            drainMessages (p);
            ASSERT_EQ (p.getLatencySamples(), latency);

            std::vector<float> in ((size_t) opening.silenceFirst, 0.0f);
            for (int k = 0; k < 3; ++k)
                in.insert (in.end(), loop.begin(), loop.end());
            const auto out = runThrough (p, { in, in }, opening.blockSize)[0];

            // The output of the first and third plays of the loop, each taken from where the sound arrives.
            const size_t first = (size_t) opening.silenceFirst + (size_t) latency;
            const size_t third = first + 2 * (size_t) second;
            const size_t half = (size_t) second / 2;
            const double firstDb = 20.0 * std::log10 (rmsOf (out, first, first + half));
            const double laterDb = 20.0 * std::log10 (rmsOf (out, third, third + half));
            // Gain match starts from 0 dB and moves to its estimate over a quarter of a second; it must not overshoot.
            EXPECT_LT (firstDb, laterDb + 0.5);
            EXPECT_GT (firstDb, laterDb - 3.0);
            EXPECT_LE (largestMagnitude (out, 0, third), 1.12f * largestMagnitude (out, third, third + half));
            EXPECT_LT (largestMagnitude (out, 0, out.size()), 0.99f);
        }
}
