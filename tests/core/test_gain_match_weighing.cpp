#include "tests/core/IoRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

using namespace iotest;

//==============================================================================
// The one-pass measurement of the input and the output, against power() on each, its plain reference: at awkward
// block sizes, over a rate change and a NaN that resets one weigher, both powers and every filter state agree bit for
// bit, block after block.
TEST (IoStageWeigher, OnePassOfTwoEqualsTwoSeparatePassesBitForBit)
{
    const auto dry = noise (2, 20000, 0.7f);
    auto wet = noise (2, 20000, 0.3f);
    wet[1][9000] = std::numeric_limits<float>::quiet_NaN();
    for (const int blockSize : testing_support::awkwardBlockSizes)
    {
        SCOPED_TRACE (blockSize);
        family::IoStage::Weigher pre, post, preReference, postReference;
        for (int start = 0; start < 20000; start += blockSize)
        {
            const int n = std::min (blockSize, 20000 - start);
            const double sampleRate = start < 10000 ? 48000.0 : 44100.0;
            const float* d[2] = { dry[0].data() + start, dry[1].data() + start };
            const float* w[2] = { wet[0].data() + start, wet[1].data() + start };
            double postPower = 0.0;
            const double prePower = family::IoStage::Weigher::powerOfTwo (pre, d, post, w, n, sampleRate, postPower);

            float* dc[2] = { const_cast<float*> (d[0]), const_cast<float*> (d[1]) };
            float* wc[2] = { const_cast<float*> (w[0]), const_cast<float*> (w[1]) };
            const double preExpected = preReference.power ({ dc, 2, n }, sampleRate);
            const double postExpected = postReference.power ({ wc, 2, n }, sampleRate);
            ASSERT_EQ (std::bit_cast<std::uint64_t> (prePower), std::bit_cast<std::uint64_t> (preExpected)) << start;
            ASSERT_EQ (std::bit_cast<std::uint64_t> (postPower), std::bit_cast<std::uint64_t> (postExpected)) << start;
            ASSERT_EQ (pre.state, preReference.state) << start;
            ASSERT_EQ (post.state, postReference.state) << start;
        }
    }
}

TEST (IoStageWeigher, MatchesTheBroadcastLoudnessFiltersAt48k)
{
    family::IoStage::Weigher w;
    w.design (48000.0);

    // The shelf leaves DC alone and lifts the top by 4 dB; the high-pass poles
    // are those of the published 48 kHz K-weighting (the shelf itself is the
    // cookbook design, which sits a few tenths of a dB off the published one
    // around 2 kHz).
    const auto& s = w.shelf;
    EXPECT_NEAR ((s[0] + s[1] + s[2]) / (1.0 + s[3] + s[4]), 1.0, 1e-9);
    EXPECT_NEAR (20.0 * std::log10 ((s[0] - s[1] + s[2]) / (1.0 - s[3] + s[4])), 3.99984385, 1e-6);
    EXPECT_NEAR (w.highPass[3], -1.99004745483398, 1e-8);
    EXPECT_NEAR (w.highPass[4], 0.99007225036621, 1e-8);

    // Property: DC is removed, treble weighs about 4 dB more than the mids.
    auto power = [] (double freq)
    {
        family::IoStage::Weigher k;
        auto x = copies (1, testing_support::sine (freq, rate, 48000, 1.0f));
        float* p = x[0].data();
        k.power (family::ChannelBlock{ &p, 1, 24000 }, rate);
        p += 24000;
        return k.power (family::ChannelBlock{ &p, 1, 24000 }, rate);
    };
    EXPECT_NEAR (10.0 * std::log10 (power (10000.0) / power (500.0)), 4.0, 0.3);
    Channels dcSignal (1, std::vector<float> (48000, 0.5f));
    family::IoStage::Weigher k;
    float* p = dcSignal[0].data();
    k.power (family::ChannelBlock{ &p, 1, 24000 }, rate);
    p += 24000;
    EXPECT_LT (k.power (family::ChannelBlock{ &p, 1, 24000 }, rate), 1e-9);
}
