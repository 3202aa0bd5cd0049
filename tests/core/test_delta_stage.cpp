/*
 * Checks that, while switched on, the stage outputs the latency-aligned dry signal minus the
 * processed one, scaled by the output gain. The rig runs the signal through input gain, chain and
 * stage for a range of block sizes, and a plain formula predicts each sample. The second test
 * drives the stage directly, without preparing it.
 */
#include "tests/core/IoRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

using namespace iotest;

//==============================================================================
TEST (DeltaStage, PlaysDryMinusProcessedThroughTheOutputGainWithoutGainMatch)
{
    constexpr int delay = 100;
    const auto input = noise (2, 12000, 0.3f, 5);
    const float gIn = gainOf (3.0f), gOut = gainOf (6.0f);

    for (const int blockSize : testing_support::awkwardBlockSizes)
    {
        Rig rig;
        rig.inGainDb.store (3.0f);
        rig.outGainDb.store (6.0f);
        rig.gainMatch.store (1.0f);
        rig.delta.store (1.0f);
        rig.latency = delay;
        rig.chain = [] (family::ChannelBlock& b) { scaleChain (b, 0.5f); };
        rig.prepare();

        auto data = input;
        rig.run (data, blockSize);

        for (size_t c = 0; c < 2; ++c)
            for (size_t j = 0; j < input[c].size(); ++j)
            {
                // The dry path lags by the declared latency, so the first 100 samples hold only
                // the negated chain output. The test chain itself adds no delay.
                const float dry = j >= delay ? gIn * input[c][j - delay] : 0.0f;
                const float expected = gOut * (dry - 0.5f * gIn * input[c][j]);
                ASSERT_NEAR (data[c][j], expected, 1e-6f) << "block " << blockSize << " at " << j;
            }
        EXPECT_EQ (rig.deltaStage.active, 1.0f);
        // Gain match is switched on, yet it must show 0 dB while the difference plays.
        EXPECT_EQ (rig.io.shownMatchDb.load(), 0.0f);

        // Off again: the chain's output comes back, and gain match with it.
        rig.delta.store (0.0f);
        auto next = noise (2, 2048, 0.3f, 6);
        rig.run (next, 2048);
        EXPECT_EQ (rig.deltaStage.active, 0.0f);
        EXPECT_NE (rig.io.shownMatchDb.load(), 0.0f);
    }
}

TEST (DeltaStage, BeforePreparationPassesTheChainOutput)
{
    std::atomic<float> on{ 1.0f };
    family::DeltaStage stage;
    stage.delta = &on;

    std::vector<float> x (64, 0.25f);
    float* p = x.data();
    family::ChannelBlock block{ &p, 1, 64 };
    stage.process (block, 0, [] (family::ChannelBlock& b) { scaleChain (b, 2.0f); });

    // 0.25 doubled is 0.5; a difference would have given -0.25.
    EXPECT_EQ (x[10], 0.5f);
    EXPECT_EQ (stage.active, 1.0f);
}
