#include "tests/plugin/ProcessorFixture.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Plans.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace
{
constexpr double rate = 48000.0;

std::vector<std::vector<float>> stereoNoise (int n)
{
    // The last argument differs between the channels, so swapped or merged channels show up in the
    // comparisons.
    return { uniformNoise (n, 0.25f, 1), uniformNoise (n, 0.25f, 2) };
}
} // namespace

TEST (Chain, DefaultPlanIsBitTransparentAndTapsAgree)
{
    for (int blockSize : testing_support::awkwardBlockSizes)
    {
        CorvanelProcessor p;
        p.prepareToPlay (rate, blockSize);
        const auto in = stereoNoise (9000);
        const auto out = runThrough (p, in, blockSize);
        EXPECT_EQ (out, in) << "block size " << blockSize;
        EXPECT_EQ (p.samplesProcessed.load(), 9000);

        // 9000 samples went in and the newest 8192 are asked for, so both taps must hold input
        // samples 808 to 8999. Comparing the taps only with each other would also pass if both
        // were empty.
        std::vector<float> bl (8192), br (8192), al (8192), ar (8192);
        p.beforeTap.readNewest (bl.data(), br.data(), 8192);
        p.afterTap.readNewest (al.data(), ar.data(), 8192);
        EXPECT_EQ (bl, al);
        EXPECT_EQ (br, ar);
        EXPECT_TRUE (std::equal (bl.begin(), bl.end(), in[0].end() - 8192));
        EXPECT_TRUE (std::equal (br.begin(), br.end(), in[1].end() - 8192));
    }
}

TEST (Chain, SuppressorPlanDelaysBy2048AfterSilence)
{
    CorvanelProcessor p;
    p.prepareToPlay (rate, 512);
    corvanel::Plan plan; // suppressor on, but watching nothing: a pure delay
    plan.supOn = true;
    applyPlan (p, plan);
    EXPECT_EQ (p.getLatencySamples(), 2048);

    const auto in = stereoNoise (8192);
    const auto out = runThrough (p, in, 512);
    // The stream starts as if silence had passed before it: the delay is exact from the first sample that comes
    // through, with no build-up of the first frames' overlap.
    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < 2048; ++i)
            ASSERT_LT (std::abs (out[(size_t) c][(size_t) i]), 1e-6f) << i;
        for (int i = 2048; i < 8192; ++i)
            ASSERT_NEAR (out[(size_t) c][(size_t) i], in[(size_t) c][(size_t) (i - 2048)], 1e-5f) << i;
    }

    // Switching the layer off undelays from the next block.
    setParameter (p, parameterIds::useSup, 0.0f);
    const auto after = runThrough (p, in, 512);
    EXPECT_EQ (after, in);
    drainMessages (p);
    EXPECT_EQ (p.getLatencySamples(), 0);
}

// The first block after prepareToPlay with a plan sounds as the running chain does after silence: a file run
// straight through against the same file with half a second of silence in front, layer by layer and together, at
// awkward block sizes. The layers used to come in from their cleared state, the multiband one fading from dry and
// the suppressor building up its first frames, and the two differed by up to -20 dBFS for 40 ms.
TEST (Chain, ColdStartSoundsLikeARunningChainAfterSilence)
{
    corvanel::Plan multiband;
    multiband.mb[0] = { true, -6.0f, false, -24.0f, 2.0f };
    multiband.mb[2] = { true, 3.0f, true, -30.0f, 3.0f };
    multiband.mb[4] = { true, 0.0f, true, -36.0f, 4.0f };
    corvanel::Plan suppressor;
    suppressor.supOn = true;
    suppressor.supSensitivityDb[4] = 0.0f;
    suppressor.supSensitivityDb[6] = 0.0f;
    struct Case
    {
        const char* name;
        corvanel::Plan plan;
    };
    const Case cases[] = { { "multiband", multiband },
                           { "suppressor", suppressor },
                           { "every layer", testing_support::everyLayerPlan() } };

    auto in = stereoNoise (24000);
    for (auto& channel : in)
    {
        testing_support::addSine (channel, 100.0, rate, 0.3);
        testing_support::addSine (channel, 3150.0, rate, 0.2);
    }
    const size_t silence = 94 * 256; // the suppressor's frames fall on the same samples in both runs
    auto later = in;
    for (auto& channel : later)
        channel.insert (channel.begin(), silence, 0.0f);

    for (const bool live : { false, true })
        for (const auto& c : cases)
            for (const int blockSize : { 13, 100, 813 })
            {
                SCOPED_TRACE (testing::Message()
                              << (live ? "Live, " : "Studio, ") << c.name << ", blocks of " << blockSize);
                auto run = [&] (const std::vector<std::vector<float>>& signal)
                {
                    CorvanelProcessor p;
                    setParameter (p, parameterIds::live, live ? 1.0f : 0.0f);
                    p.prepareToPlay (rate, blockSize);
                    applyPlan (p, c.plan);
                    return runThrough (p, signal, blockSize);
                };
                const auto cold = run (in);
                const auto running = run (later);
                float largest = 0.0f;
                for (size_t ch = 0; ch < 2; ++ch)
                    for (size_t i = 0; i < in[0].size(); ++i)
                    {
                        const float difference = std::abs (cold[ch][i] - running[ch][i + silence]);
                        if (!(difference <= largest))
                            largest = std::isfinite (difference) ? difference : 1.0f;
                    }
                EXPECT_LT (largest, 1e-5f); // -100 dBFS
            }
}

TEST (Chain, StrengthZeroTurnsEqBandsOff)
{
    CorvanelProcessor p;
    p.prepareToPlay (rate, 256);
    corvanel::Plan plan;
    plan.eq[0] = { true, 1000.0f, 4.0f, 1.0f };
    plan.eq[1] = { true, 3000.0f, -6.0f, 2.0f };
    applyPlan (p, plan);
    // Strength goes to 0 before the first block, so the bands are never heard and the comparison
    // can be exact from sample 0.
    setParameter (p, parameterIds::match, 0.0f);
    const auto in = stereoNoise (4096);
    EXPECT_EQ (runThrough (p, in, 256), in);
}

TEST (Chain, PlannedBellIsHeardAtSeventyPercent)
{
    CorvanelProcessor p;
    p.prepareToPlay (rate, 512);
    corvanel::Plan plan;
    plan.eq[0] = { true, 1000.0f, 4.0f, 1.0f };
    applyPlan (p, plan);

    const int n = 48000;
    const auto tone = testing_support::sine (1000.0, rate, n, 0.25);
    const auto out = runThrough (p, { tone, tone }, 512);
    // The first half second is left for the EQ to settle. The window of 24000 samples holds
    // exactly 500 periods of 1 kHz, so the correlation reads the level without leakage. 4 dB
    // planned times 0.7 gives the expected 2.8 dB.
    const double gain = toneDb (out[0], 24000, 48000, 1000.0, rate) - toneDb (tone, 24000, 48000, 1000.0, rate);
    EXPECT_NEAR (gain, 2.8, 0.02);
}

TEST (Chain, MonoIsProcessedOnOneChannelAndTappedTwice)
{
    CorvanelProcessor p;
    p.prepareToPlay (rate, 512);
    corvanel::Plan plan;
    plan.eq[0] = { true, 1000.0f, -6.0f, 1.0f };
    applyPlan (p, plan);
    const auto tone = testing_support::sine (1000.0, rate, 16384, 0.5);
    const auto out = runThrough (p, { tone }, 512);
    // -6 dB planned times 0.7 is -4.2 dB, so the limit of 4 dB leaves a margin of 0.2 dB.
    EXPECT_LT (toneDb (out[0], 8192, 16384, 1000.0, rate), toneDb (tone, 8192, 16384, 1000.0, rate) - 4.0);

    std::vector<float> l (4096), r (4096);
    p.beforeTap.readNewest (l.data(), r.data(), 4096);
    EXPECT_EQ (l, r);
    p.afterTap.readNewest (l.data(), r.data(), 4096);
    EXPECT_EQ (l, r);
    // Equal sides alone would not show that the tap holds the right signal, so it is also tied to
    // the real output.
    EXPECT_TRUE (std::equal (l.begin(), l.end(), out[0].end() - 4096));
}

// The capture ring against a plain reference, the signal kept whole: whatever the blocks, including ones longer
// than the ring, the newest samples read back in order, with the ring's starting zeros before the first.
TEST (Chain, AnalysisTapKeepsTheNewestSamplesWhateverTheBlocks)
{
    for (int blockSize : { 1, 13, 100, 813, 4096, 20000 })
    {
        SCOPED_TRACE (blockSize);
        auto tap = std::make_unique<AnalysisTap>();
        const auto left = uniformNoise (70000, 0.25f, 3), right = uniformNoise (70000, 0.25f, 4);
        std::vector<float> heardLeft, heardRight;
        // Small blocks are looked at now and then, at a stride that lands on every place in the ring.
        const size_t every = blockSize < 100 ? 211 : 1;
        size_t block = 0;
        for (size_t pos = 0; pos < left.size(); pos += (size_t) blockSize, ++block)
        {
            const auto n = std::min ((size_t) blockSize, left.size() - pos);
            // A null right pointer stands for mono, and the ring must then give the left signal on
            // both sides. With size 100 this happens at starts 100, 400, 700 and so on; 813 is a
            // multiple of 3, so its writes are all stereo.
            const bool mono = pos % 3 == 1;
            tap->write (left.data() + pos, mono ? nullptr : right.data() + pos, (int) n);
            heardLeft.insert (heardLeft.end(), left.begin() + (long) pos, left.begin() + (long) (pos + n));
            const auto& second = mono ? left : right;
            heardRight.insert (heardRight.end(), second.begin() + (long) pos, second.begin() + (long) (pos + n));
            // Size 1 makes 70000 blocks, of which 332 are read back: 0, 211, 422 and on to 69841.
            // Sizes from 100 up are checked after every block.
            if (block % every != 0)
                continue;

            for (int count : { 1, 813, 8192, AnalysisTap::size })
            {
                std::vector<float> l ((size_t) count), r ((size_t) count), wantLeft ((size_t) count, 0.0f),
                    wantRight ((size_t) count, 0.0f);
                // While fewer than count samples have come in, only the end of the expected result
                // is filled: after 100 samples, a count of 813 expects 713 zeros and then the 100.
                const auto have = std::min (heardLeft.size(), (size_t) count);
                std::copy (heardLeft.end() - (long) have, heardLeft.end(), wantLeft.end() - (long) have);
                std::copy (heardRight.end() - (long) have, heardRight.end(), wantRight.end() - (long) have);
                tap->readNewest (l.data(), r.data(), count);
                ASSERT_EQ (l, wantLeft) << "after " << heardLeft.size() << " samples, newest " << count;
                ASSERT_EQ (r, wantRight) << "after " << heardLeft.size() << " samples, newest " << count;
            }
        }
    }
}

TEST (Chain, OddBlockSizesMatchOneLongBlock)
{
    const auto in = stereoNoise (20000);
    // Each render makes its own processor, so no filter or detector state carries over and only
    // the block size differs.
    auto render = [&] (int blockSize)
    {
        CorvanelProcessor p;
        p.prepareToPlay (rate, blockSize);
        applyPlan (p, testing_support::everyLayerPlan());
        return runThrough (p, in, blockSize);
    };
    const auto reference = render (20000);
    for (int blockSize : testing_support::awkwardBlockSizes)
    {
        const auto out = render (blockSize);
        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < in[0].size(); ++i)
                ASSERT_NEAR (out[(size_t) c][i], reference[(size_t) c][i], 2e-5f)
                    << "block " << blockSize << " channel " << c << " sample " << i;
    }
}

TEST (Chain, EveryLayerOnAllocatesNothingInEitherMode)
{
    for (const bool live : { false, true })
    {
        SCOPED_TRACE (live ? "Live" : "Studio");
        CorvanelProcessor p;
        setParameter (p, parameterIds::live, live ? 1.0f : 0.0f);
        p.prepareToPlay (rate, 512);
        applyPlan (p, testing_support::everyLayerPlan());
        setParameter (p, parameterIds::gainMatch, 1.0f);
        setParameter (p, parameterIds::inGain, 3.0f);
        p.io.truePeakOn.store (true);

        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        const auto signal = uniformNoise (512, 0.25f, 7);
        for (int warm = 0; warm < 4; ++warm)
        {
            buffer.copyFrom (0, 0, signal.data(), 512);
            buffer.copyFrom (1, 0, signal.data(), 512);
            p.processBlock (buffer, midi);
        }

        size_t allocations = 0;
        for (int block = 0; block < 200; ++block)
        {
            // The switches and the mode move too (on this thread, outside the count): the layer coming and going
            // and the fade between the modes.
            if (block % 50 == 25)
                setParameter (p, parameterIds::useSup, block % 100 == 25 ? 0.0f : 1.0f);
            if (block == 120)
                setParameter (p, parameterIds::live, live ? 0.0f : 1.0f);
            buffer.copyFrom (0, 0, signal.data(), 512);
            buffer.copyFrom (1, 0, signal.data(), 512);
            const testing_support::AllocationCounter counter;
            p.processBlock (buffer, midi);
            allocations += counter.count();
        }
        EXPECT_EQ (allocations, 0u);
    }
}

TEST (Chain, PlanIsPickedUpNextBlockAndNeverWaitsForTheLock)
{
    CorvanelProcessor p;
    p.prepareToPlay (rate, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;

    // Runs one block of a constant 0.25 and returns the gain at its last sample. Some calls ignore
    // the result and only move the processor on by one block.
    auto gainOfBlock = [&]
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 64; ++i)
                buffer.setSample (c, i, 0.25f);
        p.processBlock (buffer, midi);
        return buffer.getSample (0, 63) / 0.25f;
    };

    // A multiband static move is easy to observe: a broad gain on every band.
    corvanel::Plan loud;
    for (auto& band : loud.mb)
        band = { true, 6.0f, false, -24.0f, 2.0f };

    EXPECT_EQ (gainOfBlock(), 1.0f);
    // This only hands the plan over; livePlan stays as it was until the next processBlock.
    p.learnFinished (loud);
    EXPECT_FALSE (p.livePlan.mb[0].on);
    gainOfBlock();
    EXPECT_TRUE (p.livePlan.mb[0].on);

    // While another thread holds the plans' lock, blocks keep the old plan and do not wait; the cleared plan
    // comes once the lock is free.
    p.clearPlan();
    std::atomic<bool> locked{ false }, release{ false };
    std::thread holder (
        [&]
        {
            p.plans().hold (
                [&]
                {
                    locked = true;
                    while (!release)
                        std::this_thread::yield();
                });
        });
    // Without this wait the blocks could run before the holder has the lock and take the cleared
    // plan early.
    while (!locked)
        std::this_thread::yield();
    p.planDirty.store (true);
    // release is set only after this loop, so a block that waited for the lock would hang the test
    // here. planDirty must stay set after a failed try, so that a later block tries again.
    for (int i = 0; i < 10; ++i)
    {
        gainOfBlock();
        EXPECT_TRUE (p.livePlan.mb[0].on);
        EXPECT_TRUE (p.planDirty.load());
    }
    release = true;
    // After the join the lock is free, so a single block is enough to take the cleared plan.
    holder.join();
    gainOfBlock();
    EXPECT_FALSE (p.livePlan.mb[0].on);
    EXPECT_FALSE (p.planDirty.load());
}

TEST (Chain, BypassFadesToDryDelayedByLatency)
{
    CorvanelProcessor p;
    p.prepareToPlay (rate, 480);
    corvanel::Plan plan;
    plan.supOn = true;
    applyPlan (p, plan);
    ASSERT_EQ (p.getLatencySamples(), 2048);

    const auto in = uniformNoise (48000, 0.25f, 3);
    std::vector<std::vector<float>> stereo{ in, in };
    const auto out = runThrough (p, stereo, 480,
                                 [&] (int block)
                                 {
                                     // This is called just before the block is processed, so the
                                     // fade starts at sample 9600 and is over at 9984.
                                     if (block == 20)
                                         setParameter (p, parameterIds::bypass, 1.0f);
                                 });
    // 8 ms at 48 kHz is 384 samples; after the fade the output is the dry input 2048 samples late.
    const size_t fadeEnd = 20 * 480 + 384;
    // The dry path is only delayed, so out[9984] must be in[7936] to within float rounding. The
    // check before the switch starts at 4096, past sample 3840 where the overlap-add has filled
    // in.
    for (size_t i = fadeEnd; i < 48000; ++i)
        ASSERT_FLOAT_EQ (out[0][i], in[i - 2048]) << i;
    // Before the switch the chain's own delayed output is heard (the same delay, so no jump).
    for (size_t i = 4096; i < 20 * 480; ++i)
        ASSERT_NEAR (out[0][i], in[i - 2048], 1e-5f) << i;
}
