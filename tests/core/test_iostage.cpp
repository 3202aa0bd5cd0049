/*
 * Checks the input/output stage that surrounds a processing chain: gain ramps, loudness matching,
 * bypass and delta against a delayed dry signal, meter taps, and freedom from allocation per
 * block. A test sets the rig's atomic parameters, latency and chain, calls prepare, then has run
 * cut a buffer into blocks that are processed in place. The optional callback of run gets the
 * start index before each block, so parameters can change at a block boundary. Order matters: a
 * setting stored before prepare holds from the first sample, while one stored afterwards is a
 * change that ramps or fades. Reading a meter tap with take also empties it.
 */
#include "tests/core/IoRig.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

using namespace iotest;

//==============================================================================
TEST (IoStage, DefaultSettingsPassTheChainOutputBitForBit)
{
    auto input = noise (2, 9000, 1.5f);
    input[0][17] = 1e-40f; // a denormal must come through untouched as well
    // Plus and minus zero compare equal with ==, so only the comparison of bits below notices a
    // lost sign, as adding 0.0f would cause.
    input[1][18] = -0.0f;

    for (const bool withChain : { false, true })
    {
        for (const int blockSize : testing_support::awkwardBlockSizes)
        {
            Rig rig;
            if (withChain)
                rig.chain = [] (family::ChannelBlock& b) { scaleChain (b, -0.7f); };
            rig.prepare();
            auto data = input;
            rig.run (data, blockSize);

            for (size_t c = 0; c < 2; ++c)
                for (size_t i = 0; i < data[c].size(); ++i)
                {
                    const float expected = withChain ? input[c][i] * -0.7f : input[c][i];
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (data[c][i]), std::bit_cast<std::uint32_t> (expected))
                        << "chain " << withChain << " block " << blockSize << " sample " << i;
                }
        }
    }

    // A stage that was never given its parameters behaves as at the defaults.
    family::IoStage bare;
    bare.prepare (rate, 512, false);
    auto data = input;
    std::vector<float*> pointers{ data[0].data(), data[1].data() };
    // The buffers hold 9000 samples, but the block shows the stage only the first 512, the size it
    // was prepared for.
    family::ChannelBlock block{ pointers.data(), 2, 512 };
    int calls = 0;
    bare.process (block, 0, [&] (family::ChannelBlock&) { ++calls; });
    EXPECT_EQ (calls, 1);
    for (size_t i = 0; i < 512; ++i)
        ASSERT_EQ (data[0][i], input[0][i]);
}

TEST (IoStage, GainChangesRampOverTenMillisecondsAtAnyBlockSize)
{
    struct Case
    {
        const char* name;
        bool input;
        float db;
    };
    // At block sizes 1 and 16 the ramp ends on a block boundary (480 = 30 * 16). At 100 it ends 80
    // samples into the fifth block, and at 512 it fits inside the first one.
    const int rampLength = 480; // 10 ms at 48 kHz
    for (const auto& tc : { Case{ "in +6", true, 6.0f }, Case{ "in -12", true, -12.0f }, Case{ "out +6", false, 6.0f },
                            Case{ "out -100 is silence", false, -100.0f } })
    {
        for (const int blockSize : { 1, 16, 100, 512 })
        {
            Rig rig;
            // Prepared while both gains are still at their defaults, so the value stored next is a
            // change and has to ramp from 1.
            rig.prepare();
            (tc.input ? rig.inGainDb : rig.outGainDb).store (tc.db);
            // The bottom of the range means true silence. Converting -100 dB would give 0.00001
            // instead, and the exact comparison after the ramp would then fail.
            const float g = tc.db <= -100.0f ? 0.0f : gainOf (tc.db);

            Channels data (2, std::vector<float> (1000, 0.5f));
            rig.run (data, blockSize);

            // Sample j gets the gain (j + 1) / 480 of the way along, then holds it.
            for (int j = 0; j < 1000; ++j)
            {
                // Sample 0 has already moved by 1/480 and sample 479 is the first at the target.
                // For +6 dB, g is about 1.995, so sample 239 is halfway and expects 0.5 * (1 + 0.5
                // * 0.995), about 0.749.
                const float along = std::min (1.0f, (float) (j + 1) / (float) rampLength);
                const float expected = 0.5f * (1.0f + along * (g - 1.0f));
                ASSERT_NEAR (data[0][(size_t) j], expected, 1e-6f) << tc.name << " block " << blockSize << " at " << j;
                ASSERT_NEAR (data[1][(size_t) j], expected, 1e-6f) << tc.name << " block " << blockSize << " at " << j;
            }
            // Exact equality: the ramp has to land on the target itself, not on a sum of steps
            // that merely comes close to it.
            for (size_t j = (size_t) rampLength; j < 1000; ++j)
                ASSERT_EQ (data[0][j], 0.5f * g) << tc.name << " sample " << j;

            // The input meter sees the signal after the input gain only: a cut
            // already starts on the first sample.
            const auto in = rig.io.inputTap.take();
            // For -12 dB, g is about 0.251 and the first sample still has gain 1 - 0.749 / 480,
            // about 0.9984, so the peak is about 0.4992 and not 0.5 * g. For +6 dB the peak is the
            // settled level. Output gain cases leave this tap at 0.5.
            const float firstGain = 1.0f + (g - 1.0f) / (float) rampLength;
            EXPECT_NEAR (in.peak[0], tc.input ? 0.5f * std::max (g, firstGain) : 0.5f, 1e-5f) << tc.name;
        }
    }

    // A change in the middle of a ramp starts the next one from where the gain is.
    Rig rig;
    rig.prepare();
    Channels data (1, std::vector<float> (2000, 1.0f));
    // The block size must divide 256, or no block would start there and the second change would
    // never be made.
    rig.run (data, 64,
             [&] (int start)
             {
                 if (start == 0)
                     rig.outGainDb.store (-6.0f);
                 if (start == 256)
                     rig.outGainDb.store (0.0f);
             });
    const float reached = data[0][255];
    // Sample 255 has made 256 of the 480 steps from 1 towards 0.501, which leaves the gain near
    // 0.734.
    EXPECT_NEAR (reached, 1.0f + (gainOf (-6.0f) - 1.0f) * 256.0f / 480.0f, 1e-6f);
    // The new ramp again takes the full 480 samples, however short the way: each step is a 480th
    // of the remaining 0.266. It therefore ends at sample 256 + 479.
    EXPECT_NEAR (data[0][256], reached + (1.0f - reached) / 480.0f, 1e-6f);
    EXPECT_EQ (data[0][256 + 479], 1.0f);
    for (size_t j = 256 + 480; j < 2000; ++j)
        ASSERT_EQ (data[0][j], 1.0f) << j;
}

//==============================================================================
class IoStageGainMatch : public ::testing::Test
{
protected:
    Rig rig;
    // One second of noise, which play repeats. Any whole second of settled output can thus be
    // compared with this one buffer.
    Channels input = noise (2, (int) rate, 0.25f, 7);

    void SetUp() override
    {
        // Stored before prepare so that matching is on from the first block. CorrectionStopsAt24Db
        // calls SetUp again to prepare the rig anew for its second case.
        rig.gainMatch.store (1.0f);
        rig.prepare (512);
    }

    /** Seconds of noise (or of silence), in 512-sample blocks; returns the output. */
    Channels play (double seconds, bool silent = false)
    {
        Channels out (2);
        // Advances by whole seconds, so a fraction is rounded up: 0.5 seconds gives the limit
        // 24000, and the single pass at done = 0 still plays 48000 samples. The last block of each
        // second is short, since 48000 = 93 * 512 + 384.
        for (int done = 0; done < (int) (seconds * rate); done += (int) rate)
        {
            // A fresh copy each time, because run overwrites its buffer and input must stay intact
            // as the reference level.
            auto data = input;
            if (silent)
                for (auto& ch : data)
                    std::fill (ch.begin(), ch.end(), 0.0f);
            rig.run (data, 512);
            for (size_t c = 0; c < 2; ++c)
                out[c].insert (out[c].end(), data[c].begin(), data[c].end());
        }
        return out;
    }
};

TEST_F (IoStageGainMatch, CancelsInputGainAndShowsTheCorrection)
{
    rig.inGainDb.store (6.0f);
    const auto out = play (8.0);

    EXPECT_NEAR (rig.io.shownMatchDb.load(), -6.0f, 0.05f);
    const size_t n = out[0].size();
    const double inLevel = rms (input[0], 0, input[0].size());
    // The last second covers exactly one repetition of the noise, so input and output levels are
    // taken over the same material and the ratio shows the gain alone.
    EXPECT_NEAR (20.0 * std::log10 (rms (out[0], n - (size_t) rate, n) / inLevel), 0.0, 0.1);

    // Off: no correction shown or applied, yet the estimate keeps running so
    // that switching on applies a settled value at once.
    rig.gainMatch.store (0.0f);
    const auto off = play (1.0);
    EXPECT_EQ (rig.io.shownMatchDb.load(), 0.0f);
    // Measures only the second half, leaving out the stretch in which the correction is being
    // removed. What remains is the bare +6 dB input gain.
    EXPECT_NEAR (20.0 * std::log10 (rms (off[0], (size_t) rate / 2, (size_t) rate) / inLevel), 6.0, 0.1);
    EXPECT_NEAR (rig.io.matchDb, -6.0f, 0.05f);

    rig.gainMatch.store (1.0f);
    Channels one{ std::vector<float> (input[0].begin(), input[0].begin() + 512),
                  std::vector<float> (input[1].begin(), input[1].begin() + 512) };
    // One block of 512 samples, about 11 ms, is far too short for an estimate that starts again
    // from 0 dB to reach -6 dB. Passing needs the value kept up to date while matching was off.
    rig.run (one, 512);
    EXPECT_NEAR (rig.io.shownMatchDb.load(), -6.0f, 0.05f);
}

TEST_F (IoStageGainMatch, FollowsAnInputGainChangeWithoutWaitingForTheAverage)
{
    play (4.0);
    EXPECT_NEAR (rig.io.matchDb, 0.0f, 0.02f);

    // The one-second average alone would still sit near -5.5 dB after two
    // seconds; rescaling it at the change leaves only the 0.25 s glide.
    rig.inGainDb.store (6.0f);
    play (2.0);
    // With 0.25 s as the glide's time constant, two seconds leave 6 * exp (-8), about 0.002 dB,
    // well within the tolerance. The average alone would give 10 * log10 (0.135 + 0.865 * 3.98),
    // about 5.5 dB.
    EXPECT_NEAR (rig.io.matchDb, -6.0f, 0.03f);
}

TEST_F (IoStageGainMatch, HoldsItsValueThroughSilence)
{
    rig.inGainDb.store (6.0f);
    play (5.0);
    play (0.5, true); // the weighting filters ring out here
    // Taken only after the ring-out, since the filter tails still carry some power. From here on
    // the value must not move at all, hence the exact comparisons below.
    const float held = rig.io.matchDb;
    EXPECT_NEAR (held, -6.0f, 0.05f);

    play (3.0, true);
    EXPECT_EQ (rig.io.matchDb, held);
    EXPECT_EQ (rig.io.shownMatchDb.load(), held);
}

TEST_F (IoStageGainMatch, CorrectionStopsAt24Db)
{
    for (const float chainDb : { -30.0f, 30.0f })
    {
        // Each chain gain starts from a newly prepared rig with matching on.
        SetUp();
        rig.chain = [g = gainOf (chainDb)] (family::ChannelBlock& b) { scaleChain (b, g); };
        float extreme = 0.0f;
        for (int s = 0; s < 10; ++s)
        {
            play (1.0);
            // Looks at the value after every second, so that a correction which passes the limit
            // on its way and later comes back is caught too.
            extreme = std::max (extreme, std::fabs (rig.io.matchDb));
        }
        // The correction opposes the chain: +30 dB would need -30 dB and stops at -24, and -30 dB
        // stops at +24.
        EXPECT_NEAR (rig.io.matchDb, chainDb > 0 ? -24.0f : 24.0f, 0.01f) << chainDb;
        EXPECT_LE (extreme, 24.0f) << chainDb;
    }
}

TEST_F (IoStageGainMatch, RecoversAfterNonFiniteSamples)
{
    rig.inGainDb.store (6.0f);
    play (2.0);

    for (const float bad : { std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN() })
    {
        Channels burst (2, std::vector<float> (512, 0.1f));
        // One bad sample in one channel is enough. Recursive filters and running averages feed on
        // their own past values, so a NaN kept in either would never leave, and an infinity can
        // become NaN through inf - inf.
        burst[0][100] = bad;
        rig.run (burst, 512);

        const auto out = play (3.0);
        EXPECT_TRUE (std::isfinite (rig.io.matchDb));
        EXPECT_NEAR (rig.io.matchDb, -6.0f, 0.05f);
        EXPECT_TRUE (std::all_of (out[0].begin(), out[0].end(), [] (float x) { return std::isfinite (x); }));
    }
}

//==============================================================================
namespace
{

/** Per-sample model of the bypass crossfade around a negating chain: the
    processed signal is -x, the dry one x delayed by the latency. */
std::vector<float> crossfadeReference (const std::vector<float>& x, int delay, int onAt, int offAt)
{
    // The fade takes 48000 * 0.008 = 384 samples, so each step is 1/384.
    const float step = 1.0f / (float) (rate * 0.008);
    float mix = 0.0f;
    std::vector<float> y (x.size());
    for (int j = 0; j < (int) x.size(); ++j)
    {
        const float target = j >= onAt && j < offAt ? 1.0f : 0.0f;
        // Clamping the distance limits the speed and also shortens the last step, so mix arrives
        // at 0 or 1 without overshooting. The first sample at onAt has already moved by one step.
        mix += std::clamp (target - mix, -step, step);
        // Until the delay has filled, the dry side is silence. With a delay of 2048, sample 2048
        // is the first to hear x[0].
        const float dry = j >= delay ? x[(size_t) (j - delay)] : 0.0f;
        y[(size_t) j] = -x[(size_t) j] * (1.0f - mix) + dry * mix;
    }
    return y;
}

} // namespace

TEST (IoStage, BypassCrossfadesOver8MsToTheLatencyAlignedDrySignal)
{
    // Long enough that the fully dry stretch crosses the end of the dry history and starts it again.
    constexpr int delay = 2048;
    const auto input = noise (2, 90000, 0.5f, 3);

    for (const int blockSize : testing_support::awkwardBlockSizes)
    {
        Rig rig;
        rig.latency = delay;
        rig.chain = [] (family::ChannelBlock& b) { scaleChain (b, -1.0f); };
        rig.prepare();

        int onAt = -1, offAt = -1, callsWhenDry = -1;
        auto data = input;
        rig.run (data, blockSize,
                 [&] (int start)
                 {
                     // The callback runs only at block starts, so the real switching point depends
                     // on the block size and is recorded for the reference. With 512-sample blocks
                     // it is 129 * 512 = 66048.
                     if (onAt < 0 && start >= 66000)
                     {
                         onAt = start;
                         rig.bypass.store (1.0f);
                     }
                     // Notes the chain's call count at the first block start by which the 384 fade
                     // steps are over. It is compared again just before bypass is released.
                     if (onAt >= 0 && callsWhenDry < 0 && start >= onAt + 384)
                         callsWhenDry = rig.chainCalls;
                     if (offAt < 0 && start >= 75000)
                     {
                         offAt = start;
                         // A fully dry stretch must not have run the chain at all
                         // (one more block may finish the fade).
                         EXPECT_LE (rig.chainCalls, callsWhenDry + 1) << blockSize;
                         rig.bypass.store (0.0f);
                     }
                 });

        for (size_t c = 0; c < 2; ++c)
        {
            const auto expected = crossfadeReference (input[c], delay, onAt, offAt);
            for (size_t j = 0; j < expected.size(); ++j)
                ASSERT_NEAR (data[c][j], expected[j], 1e-6f) << "block " << blockSize << " ch " << c << " at " << j;

            // Halfway through the 384-sample fade both signals weigh the same;
            // from 384 samples on only the dry, delayed input is heard.
            const size_t mid = (size_t) onAt + 191;
            // At onAt + 191 the fade has made 192 of 384 steps, so mix is 0.5. The chain's side is
            // -x, which gives half of the delayed input minus half of the current input.
            EXPECT_NEAR (data[c][mid], 0.5f * (input[c][mid - delay] - input[c][mid]), 1e-5f);
            for (size_t j = (size_t) onAt + 384; j < (size_t) offAt; ++j)
                ASSERT_EQ (data[c][j], input[c][j - delay]) << "block " << blockSize << " at " << j;
            for (size_t j = (size_t) offAt + 384; j < input[c].size(); ++j)
                ASSERT_EQ (data[c][j], -input[c][j]) << "block " << blockSize << " at " << j;
        }
    }
}

TEST (IoStage, FullBypassFreezesGainsAndMatchAndMetersTheDrySignal)
{
    Rig rig;
    rig.bypass.store (1.0f); // on at preparation: dry at once, no fade
    rig.inGainDb.store (12.0f);
    rig.gainMatch.store (1.0f);
    rig.latency = 100;
    rig.prepare();
    // A planted value that the stage would not produce here, so either an update or a reset during
    // bypass would show.
    rig.io.matchDb = -3.0f;

    auto data = copies (2, testing_support::sine (1000.0, rate, 1000, 0.25f));
    const auto input = data;
    rig.run (data, 250);

    EXPECT_EQ (rig.chainCalls, 0);
    // The dry history starts empty: the first 100 samples are silence and input sample 0 comes out
    // at index 100.
    for (size_t j = 0; j < 1000; ++j)
        ASSERT_EQ (data[0][j], j < 100 ? 0.0f : input[0][j - 100]);
    EXPECT_EQ (rig.io.matchDb, -3.0f);
    EXPECT_EQ (rig.io.shownMatchDb.load(), 0.0f);
    EXPECT_FALSE (rig.io.primed);

    // Both meters read the dry signal, without the input gain.
    for (auto* tap : { &rig.io.inputTap, &rig.io.outputTap })
    {
        const auto r = tap->take();
        EXPECT_EQ (r.samples, 1000);
        // With the +12 dB input gain applied, the peak would read about 1.0 instead of 0.25.
        EXPECT_NEAR (r.peak[0], 0.25f, 1e-3f);
    }
}

TEST (IoStage, LongLatenciesAreClampedForTheDryPathAndForDelta)
{
    // Dry path: at most 32768 samples.
    {
        Rig rig;
        rig.bypass.store (1.0f);
        rig.latency = 40000;
        rig.prepare();
        auto data = noise (1, 40000, 0.5f);
        const auto input = data;
        rig.run (data, 4096);
        // The latency of 40000 asks for more than the limit, so the delay is 32768 and the first
        // input sample appears at that index.
        for (size_t j = 32768; j < 40000; ++j)
            ASSERT_EQ (data[0][j], input[0][j - 32768]);
    }
    // A block longer than the history the delay leaves, announced at
    // preparation: the fade still reaches the right dry samples.
    {
        Rig rig;
        rig.latency = 32768;
        rig.chain = [] (family::ChannelBlock& b) { scaleChain (b, 0.0f); };
        // The whole signal goes through as one block, so prepare has to be told of 50000 samples
        // beforehand.
        rig.prepare (50000);
        // Stored after prepare, so this switch fades over the first 384 samples. The comparison
        // starts once the fade is over.
        rig.bypass.store (1.0f);
        auto data = noise (1, 50000, 0.5f);
        const auto input = data;
        rig.run (data, 50000);
        for (size_t j = 384; j < 50000; ++j)
            ASSERT_EQ (data[0][j], j < 32768 ? 0.0f : input[0][j - 32768]) << j;
    }
    // Delta: at most 8192 samples; a muted chain leaves the dry signal alone.
    {
        Rig rig;
        rig.delta.store (1.0f);
        rig.latency = 40000;
        rig.chain = [] (family::ChannelBlock& b) { scaleChain (b, 0.0f); };
        rig.prepare();
        auto data = noise (1, 20000, 0.5f);
        const auto input = data;
        // 813 does not divide 8192, so the first delayed sample comes out in the middle of a
        // block.
        rig.run (data, 813);
        // With the chain muted, the output equals the delayed input with its sign kept, which
        // fixes delta as dry minus processed.
        for (size_t j = 0; j < 20000; ++j)
            ASSERT_EQ (data[0][j], j < 8192 ? 0.0f : input[0][j - 8192]);
    }
}

//==============================================================================
TEST (IoStage, OverDetectorCountsRunsAtFullScaleAndSamplesAboveIt)
{
    // The lowest level that counts towards a run: three such samples in a row, of either sign, set
    // the flag, while 0.9994 does not count. A single sample sets it only when it is above 1.0.
    constexpr float top = 0.9995f;
    struct Case
    {
        const char* name;
        std::vector<std::vector<float>> blocks; // channel 0, one vector per block
        bool clipped;
    };
    const Case cases[] = {
        { "three at the top", { { 0.2f, top, top, top, 0.2f } }, true },
        { "two at the top", { { 0.2f, top, top, 0.2f } }, false },
        { "three negative", { { -top, -top, -top } }, true },
        { "one above full scale", { { 0.0f, 1.01f, 0.0f } }, true },
        { "exactly full scale once", { { 1.0f } }, false },
        { "run across blocks", { { 0.1f, top, top }, { top, 0.1f } }, true },
        { "run broken", { { top, top, 0.5f, top, top } }, false },
        { "just under the top", { { 0.9994f, 0.9994f, 0.9994f, 0.9994f } }, false },
    };

    for (const auto& tc : cases)
    {
        // Each case needs its own stage, because a run carries over from one block to the next: in
        // "run across blocks" two samples end the first block and the third opens the second.
        family::IoStage io;
        io.prepare (rate, 512, false);
        for (const auto& b : tc.blocks)
        {
            std::vector<float> x = b;
            float* p = x.data();
            io.feedMeter (io.inputTap, family::ChannelBlock{ &p, 1, (int) x.size() });
        }
        EXPECT_EQ (io.inputTap.take().clipped, tc.clipped) << tc.name;
    }

    // Runs are counted per channel.
    family::IoStage io;
    // Left reaches the top at samples 0 and 1, right at sample 2. A counter shared by both
    // channels would reach three and set the flag.
    std::vector<float> left{ top, top, 0.0f }, right{ 0.0f, 0.0f, top };
    float* p[] = { left.data(), right.data() };
    io.feedMeter (io.outputTap, family::ChannelBlock{ p, 2, 3 });
    EXPECT_FALSE (io.outputTap.take().clipped);
}

TEST (IoStage, MeterTapsAccumulateUntilTheReaderEmptiesThem)
{
    struct Case
    {
        int channels;
        int expectedChannels;
    };
    // A tap meters at most the first two channels, so three channels report as two.
    for (const auto& tc : { Case{ 1, 1 }, Case{ 2, 2 }, Case{ 3, 2 } })
    {
        Rig rig;
        rig.outGainDb.store (-6.0f);
        rig.prepare();
        auto data = copies (tc.channels, testing_support::sine (1000.0, rate, 960, 0.5f));
        // Two blocks of 480 samples with no read between them, so the totals must cover both. The
        // 960 samples are 20 whole periods of 48, which makes the RMS 0.5 / sqrt (2), about 0.354.
        rig.run (data, 480);

        const auto in = rig.io.inputTap.take();
        EXPECT_EQ (in.samples, 960);
        EXPECT_EQ (in.channels, tc.expectedChannels);
        EXPECT_FALSE (in.clipped);
        for (int c = 0; c < tc.expectedChannels; ++c)
        {
            EXPECT_NEAR (in.peak[(size_t) c], 0.5f, 1e-3f);
            EXPECT_NEAR (in.rms[(size_t) c], 0.5f / std::numbers::sqrt2_v<float>, 1e-3f);
        }
        if (tc.expectedChannels == 1)
        {
            EXPECT_EQ (in.peak[1], 0.0f);
        }

        const auto out = rig.io.outputTap.take();
        EXPECT_NEAR (out.peak[0], 0.5f * gainOf (-6.0f), 1e-3f);

        // Nothing was played since the previous take, so this reading shows that take reset the
        // count, the peaks and the RMS.
        const auto empty = rig.io.inputTap.take();
        EXPECT_EQ (empty.samples, 0);
        EXPECT_EQ (empty.peak[0], 0.0f);
        EXPECT_EQ (empty.rms[0], 0.0f);
    }
}

TEST (IoStage, MonoAndExtraChannels)
{
    // Mono: the weighted power is not halved.
    {
        auto mono = copies (1, testing_support::sine (1000.0, rate, 4800, 0.5f));
        auto stereo = copies (2, testing_support::sine (1000.0, rate, 4800, 0.5f));
        float* pm = mono[0].data();
        float* ps[] = { stereo[0].data(), stereo[1].data() };
        // One weigher per signal, since a weigher keeps its filter state from call to call and a
        // shared one would carry the first signal into the second.
        family::IoStage::Weigher a, b;
        const double pMono = a.power (family::ChannelBlock{ &pm, 1, 4800 }, rate);
        const double pStereo = b.power (family::ChannelBlock{ ps, 2, 4800 }, rate);
        // The unweighted mean square is 0.5 * 0.5 / 2 = 0.125. This bound keeps two zero powers
        // from passing as equal.
        EXPECT_GT (pMono, 0.1);
        EXPECT_NEAR (pMono, pStereo, 1e-12);
    }
    // Mono bypass: channel 0 fades to its delayed self. A third channel is not
    // crossfaded; it keeps the chain's output with the gains on it.
    for (const int numChannels : { 1, 3 })
    {
        Rig rig;
        rig.latency = 10;
        rig.outGainDb.store (-6.0f);
        rig.chain = [] (family::ChannelBlock& b) { scaleChain (b, -1.0f); };
        rig.prepare();
        rig.bypass.store (1.0f);
        auto data = noise (numChannels, 2000, 0.5f, 9);
        const auto input = data;
        rig.run (data, 1000);

        // Starts past the 384-sample fade. The dry signal comes out without the -6 dB output gain.
        for (size_t j = 400; j < 2000; ++j)
            ASSERT_EQ (data[0][j], input[0][j - 10]);
        if (numChannels == 3)
        {
            // Stops at the first block, which contains the fade and so still runs the chain. The
            // second block is fully dry and the chain is not called for it.
            for (size_t j = 0; j < 1000; ++j)
                ASSERT_FLOAT_EQ (data[2][j], -input[2][j] * gainOf (-6.0f));
        }
    }
}

TEST (IoStage, EmptyBlocksOnlyRunTheChain)
{
    Rig rig;
    rig.prepare();
    float x = 0.5f;
    float* p = &x;
    // One block has a channel but no samples, the other has samples but no channels and a null
    // pointer, which must not be read.
    for (const auto& block : { family::ChannelBlock{ &p, 1, 0 }, family::ChannelBlock{ nullptr, 0, 64 } })
    {
        auto b = block;
        const int calls = rig.chainCalls;
        rig.process (b);
        EXPECT_EQ (rig.chainCalls, calls + 1);
    }
    // An empty block must not move the position in the dry history, or later delayed samples would
    // come out shifted.
    EXPECT_EQ (rig.io.ringPos, 0);
    EXPECT_EQ (rig.io.inputTap.take().samples, 0);
}

//==============================================================================
TEST (IoStage, BlockSizesAgreeWithOneLongBlock)
{
    // Everything that works sample by sample must not depend on how the host
    // cuts the stream: steady gains, delta, true peak and the over detector.
    const int total = 20000;
    auto input = noise (2, total, 0.6f, 11);
    // The input meter reads after the input gain: 0.9995 at +2.5 dB is about 1.33, above full
    // scale, so the reference reading has the flag set.
    for (int j = 5000; j < 5003; ++j)
        input[0][(size_t) j] = 0.9995f;

    auto runWith = [&] (int blockSize, Channels& data, family::IoStage::MeterTap::Reading& in,
                        family::IoStage::MeterTap::Reading& out)
    {
        Rig rig;
        rig.inGainDb.store (2.5f);
        rig.outGainDb.store (-4.0f);
        rig.delta.store (1.0f);
        rig.latency = 37;
        // Filter memory for two channels that lasts across the blocks of one run and starts at
        // zero for the next. The chain is a one-pole low-pass, so a sample that is skipped,
        // repeated or out of order also alters the ones after it.
        float state[2] = { 0.0f, 0.0f };
        rig.chain = [&state] (family::ChannelBlock& b)
        {
            for (int c = 0; c < b.numChannels; ++c)
                for (int j = 0; j < b.numSamples; ++j)
                    b.channels[c][j] = state[c] += 0.1f * (b.channels[c][j] - state[c]);
        };
        // Prepared for the full length at every block size, since the reference run passes all
        // 20000 samples in one block.
        rig.prepare (total, true);
        data = input;
        rig.run (data, blockSize);
        in = rig.io.inputTap.take();
        out = rig.io.outputTap.take();
    };

    Channels reference;
    family::IoStage::MeterTap::Reading refIn, refOut;
    runWith (total, reference, refIn, refOut);
    EXPECT_TRUE (refIn.clipped);

    for (const int blockSize : testing_support::awkwardBlockSizes)
    {
        Channels data;
        family::IoStage::MeterTap::Reading in, out;
        runWith (blockSize, data, in, out);
        for (size_t c = 0; c < 2; ++c)
            for (size_t j = 0; j < (size_t) total; ++j)
                ASSERT_EQ (data[c][j], reference[c][j]) << "block " << blockSize << " at " << j;
        for (size_t c = 0; c < 2; ++c)
        {
            EXPECT_EQ (in.peak[c], refIn.peak[c]) << blockSize;
            EXPECT_EQ (out.peak[c], refOut.peak[c]) << blockSize;
            // Only the RMS gets a tolerance, as rounding in a sum of squares depends on how the
            // samples are grouped. Peaks, flags and audio must match exactly.
            EXPECT_NEAR (in.rms[c], refIn.rms[c], 1e-4f) << blockSize;
        }
        EXPECT_EQ (in.samples, total);
        EXPECT_EQ (in.clipped, refIn.clipped);
        EXPECT_EQ (out.clipped, refOut.clipped);
    }
}

TEST (IoStage, PerBlockCallsDoNotAllocate)
{
    Rig rig;
    rig.latency = 2048;
    rig.gainMatch.store (1.0f);
    rig.chain = [] (family::ChannelBlock& b) { scaleChain (b, 0.8f); };
    rig.prepare (4096, true);

    auto data = noise (2, 4096, 0.5f);
    std::vector<float*> pointers{ data[0].data(), data[1].data() };

    // Preparation and the test's own vectors come before the counter, so that only the per-block
    // calls are counted.
    testing_support::AllocationCounter counter;
    for (int i = 0; i < 40; ++i)
    {
        rig.inGainDb.store ((float) (i % 7) - 3.0f);
        rig.outGainDb.store ((float) (i % 5));
        // Delta runs in blocks 10 to 14 and bypass in blocks 20 to 29, so both are entered and
        // left while counting, with gains that change from block to block.
        rig.delta.store (i >= 10 && i < 15 ? 1.0f : 0.0f);
        rig.bypass.store (i >= 20 && i < 30 ? 1.0f : 0.0f);
        rig.io.truePeakOn.store (i % 2 == 0);
        // The same buffers are processed again in each pass, so every size in the list must fit
        // their 4096 samples.
        const int n = testing_support::awkwardBlockSizes[i % std::size (testing_support::awkwardBlockSizes)];
        family::ChannelBlock block{ pointers.data(), 2, n };
        rig.process (block);
        rig.io.inputTap.take();
    }
    EXPECT_EQ (counter.count(), 0u);
}
