// A record of the whole processBlock output on the every-layer plan: a fixed stereo signal (noise, a low hum, a
// resonance, sibilant bursts) runs through CorvanelProcessor in a few ways, and the hash of every output sample is
// compared with tests/golden/processor-every-layer.txt. It exists so that moving the engines' code around, or
// naming their numbers once, is proven to change no sample. After a deliberate change of behaviour run it once with
// QMZ_REGENERATE_GOLDEN=1; it then rewrites the file, and the diff shows which runs changed.
#include "tests/plugin/ProcessorFixture.h"
#include "tests/support/Golden.h"
#include "tests/support/Plans.h"
#include "tests/support/Signals.h"
#include "tests/support/VectorPaths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace
{
constexpr double rate = 48000.0;

// Six seconds, so that the suppressor's frames, the multiband detectors and every glide are well under way.
std::vector<std::vector<float>> fixedSignal()
{
    const int n = 6 * 48000;
    std::vector<std::vector<float>> signal{ uniformNoise (n, 0.15f, 11), uniformNoise (n, 0.15f, 12) };
    for (std::size_t c = 0; c < signal.size(); ++c)
    {
        testing_support::addSine (signal[c], 120.0, rate, 0.2, 0.3 * static_cast<double> (c));
        testing_support::addSine (signal[c], 3150.0, rate, 0.08);
        const auto sibilance = uniformNoise (n, 0.3f, 13 + static_cast<unsigned> (c));
        const auto hiss = testing_support::sine (7200.0, rate, n, 1.0);
        // A burst of hiss in every second quarter second: the de-esser and the suppressor's release both act.
        for (int i = 0; i < n; ++i)
            if ((i / 12000) % 2 == 1)
                signal[c][static_cast<std::size_t> (i)] +=
                    0.5f * sibilance[static_cast<std::size_t> (i)] * hiss[static_cast<std::size_t> (i)];
    }
    return signal;
}

struct ChainRun
{
    const char* name;
    int blockSize;
    float strength;
    bool gainMatch;
    float inGainDb, outGainDb;
    bool toggles; // bypass for a stretch, then delta for a stretch
};

std::string hashOfRun (const ChainRun& run, const std::vector<std::vector<float>>& in)
{
    CorvanelProcessor p;
    p.prepareToPlay (rate, run.blockSize);
    applyPlan (p, testing_support::everyLayerPlan());
    setParameter (p, parameterIds::match, run.strength);
    setParameter (p, parameterIds::gainMatch, run.gainMatch ? 1.0f : 0.0f);
    setParameter (p, parameterIds::inGain, run.inGainDb);
    setParameter (p, parameterIds::outGain, run.outGainDb);

    const int blocksPerSecond = 48000 / run.blockSize;
    const auto out = runThrough (p, in, run.blockSize,
                                 [&] (int block)
                                 {
                                     if (!run.toggles)
                                         return;
                                     const int second = block / blocksPerSecond;
                                     setParameter (p, parameterIds::bypass, second == 2 ? 1.0f : 0.0f);
                                     setParameter (p, parameterIds::delta, second == 4 ? 1.0f : 0.0f);
                                 });
    return testing_support::samplesHash (out);
}
} // namespace

TEST (GoldenChain, ProcessBlockOutputMatchesTheRecordedSnapshot)
{
    const ChainRun runs[] = {
        { "stereo, 512-sample blocks, defaults", 512, 100.0f, false, 0.0f, 0.0f, false },
        { "stereo, 813-sample blocks, strength 50, gain match, +3 dB in, -2 dB out", 813, 50.0f, true, 3.0f, -2.0f,
          false },
        { "stereo, 100-sample blocks, bypass then delta", 100, 100.0f, false, 0.0f, 0.0f, true },
        { "stereo, 13-sample blocks, strength 30", 13, 30.0f, false, 0.0f, 0.0f, false },
    };

    const auto in = fixedSignal();
    std::string text;
    for (const auto& run : runs)
        text += std::string (run.name) + ": " + hashOfRun (run, in) + "\n";

    // Every code path gives the recorded samples, bit for bit: the processor made with the ceiling lower takes
    // the lower path in every engine.
    testing_support::forEachVectorPath (
        [&] (qmz::simd::VectorPath)
        {
            std::string onPath;
            for (const auto& run : runs)
                onPath += std::string (run.name) + ": " + hashOfRun (run, in) + "\n";
            EXPECT_EQ (onPath, text);
        });

    const std::string file = std::string (QMZ_GOLDEN_DIR) + "/processor-every-layer.txt";
    if (testing_support::regeneratingGolden())
    {
        std::ofstream (file, std::ios::binary) << text;
        return;
    }
    std::ifstream stream (file, std::ios::binary);
    std::stringstream expected;
    expected << stream.rdbuf();
    ASSERT_FALSE (expected.str().empty()) << file << " is missing: run once with QMZ_REGENERATE_GOLDEN=1";
    EXPECT_EQ (text, expected.str());
}
