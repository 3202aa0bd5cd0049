#include "family/TruePeak.h"
#include "tests/core/IoRig.h"
#include "tests/support/VectorPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

using namespace iotest;

//==============================================================================
TEST (TruePeak, QuarterRateSineAt45DegreesReadsBetweenTheSamples)
{
    // Samples run +1, +1, -1, -1: the waveform peaks at sqrt(2) between them.
    for (const bool truePeak : { false, true })
    {
        Rig rig;
        rig.prepare (4096, truePeak);
        auto data = copies (
            2, testing_support::sine (rate / 4.0, rate, 4000, std::numbers::sqrt2_v<float>, std::numbers::pi / 4.0));
        ASSERT_NEAR (data[0][0], 1.0f, 1e-6f);
        ASSERT_NEAR (data[0][2], -1.0f, 1e-6f);

        rig.run (data, 2000); // let the interpolator fill before reading
        rig.io.inputTap.take();
        rig.run (data, 2000);
        const auto r = rig.io.inputTap.take();
        for (size_t c = 0; c < 2; ++c)
        {
            if (truePeak)
                EXPECT_NEAR (r.peak[c], 1.414f, 0.01f);
            else
                EXPECT_NEAR (r.peak[c], 1.0f, 1e-6f);
        }
    }
}

TEST (TruePeak, EveryPhaseHasUnityGainAndTracksASineCrest)
{
    family::TruePeak dc;
    float last = 0.0f;
    for (int i = 0; i < 64; ++i)
        last = dc.push (0.5f);
    EXPECT_NEAR (last, 0.5f, 1e-6f);

    // An eighth of the rate at any phase: the crest lies within an eighth of a
    // sample of an interpolated point, so the reading stays within about 0.5 %.
    for (const double phase : { 0.0, 0.3, 0.7, 1.1, 2.9 })
    {
        family::TruePeak tp;
        float peak = 0.0f;
        const auto x = copies (1, testing_support::sine (rate / 8.0, rate, 2000, 0.8f, phase));
        for (size_t j = 0; j < 2000; ++j)
        {
            const float level = tp.push (x[0][j]);
            if (j >= 64)
                peak = std::max (peak, level);
        }
        EXPECT_GT (peak, 0.8f * 0.99f) << phase;
        EXPECT_LT (peak, 0.8f * 1.01f) << phase;
    }
}

// The block path against push(), its plain reference: on every path this machine can run, at awkward block sizes,
// with single pushes in between and a NaN and an over in the signal, the largest reading of each block is the
// largest of push()'s readings for its samples, bit for bit.
TEST (TruePeak, BlockPathEqualsPushBitForBit)
{
    auto signal = noise (1, 24000, 1.1f)[0];
    signal[5000] = std::numeric_limits<float>::quiet_NaN();
    const auto crest = testing_support::sine (rate / 4.0, rate, 2000, std::numbers::sqrt2_v<float>, 0.785);
    std::copy (crest.begin(), crest.end(), signal.begin() + 9000);

    const auto paths = testing_support::availablePaths();

    for (const auto path : paths)
        for (const int blockSize : testing_support::awkwardBlockSizes)
        {
            SCOPED_TRACE (testing::Message() << "path " << (int) path << ", block size " << blockSize);
            family::TruePeak reference, block;
            int blockIndex = 0;
            for (int start = 0; start < (int) signal.size(); start += blockSize, ++blockIndex)
            {
                const int n = std::min (blockSize, (int) signal.size() - start);
                float expected = 0.0f;
                for (int j = 0; j < n; ++j)
                {
                    const float m = reference.push (signal[(size_t) (start + j)]);
                    if (m > expected)
                        expected = m;
                }
                // Every third block goes through push() on both, so the shared history is exercised both ways.
                float got = 0.0f;
                if (blockIndex % 3 == 2)
                    for (int j = 0; j < n; ++j)
                        got = std::max (got, block.push (signal[(size_t) (start + j)]));
                else
                    got = block.process (signal.data() + start, n, path);
                ASSERT_EQ (std::bit_cast<std::uint32_t> (got), std::bit_cast<std::uint32_t> (expected)) << start;
            }
        }
}

// The meters with true peak on read what the per-sample rule gives: the larger of |x| and push(x), the largest over
// the block; blocks near full scale take the per-sample path for the overs, the others the vectorised one.
TEST (TruePeak, MeterReadsThePerSampleRuleAtAwkwardBlockSizes)
{
    for (const int blockSize : testing_support::awkwardBlockSizes)
    {
        SCOPED_TRACE (blockSize);
        Rig rig;
        rig.prepare (4096, true);
        auto data = noise (2, 12000, 0.6f);
        for (size_t j = 6000; j < 6400; ++j)
            data[0][j] = data[1][j] = j % 2 == 0 ? 0.9999f : -0.9999f; // near full scale: the over counting path
        const auto input = data;

        std::array<family::TruePeak, 2> reference;
        std::vector<float*> pointers (2);
        for (int start = 0; start < 12000; start += blockSize)
        {
            const int n = std::min (blockSize, 12000 - start);
            for (size_t c = 0; c < 2; ++c)
                pointers[c] = data[c].data() + start;
            family::ChannelBlock block{ pointers.data(), 2, n };
            rig.process (block);
            const auto r = rig.io.inputTap.take();
            for (size_t c = 0; c < 2; ++c)
            {
                float expected = 0.0f;
                for (int j = 0; j < n; ++j)
                {
                    const float x = input[c][(size_t) (start + j)];
                    expected = std::max (expected, std::fmax (std::fabs (x), reference[c].push (x)));
                }
                ASSERT_EQ (r.peak[c], expected) << start;
            }
        }
    }
}
