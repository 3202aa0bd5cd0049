#include "family/DeltaStage.h"
#include "family/IoStage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace
{

/** One 512-sample stereo block through both stages around an empty chain,
    with gain match and input gain on so that every step does its work. */
void runStages (benchmark::State& state, bool truePeak, bool bypassFade)
{
    constexpr int n = 512;
    std::atomic<float> inGain{ 3.0f }, outGain{ -1.0f }, gainMatch{ 1.0f }, bypass{ 0.0f }, delta{ 0.0f };
    family::IoStage io;
    family::DeltaStage deltaStage;
    io.inGain = &inGain;
    io.outGain = &outGain;
    io.gainMatch = &gainMatch;
    io.bypass = &bypass;
    io.deltaActive = &deltaStage.active;
    deltaStage.delta = &delta;
    io.prepare (48000.0, n, truePeak);
    deltaStage.prepare (n);

    std::vector<float> sourceLeft (n), sourceRight (n);
    for (int j = 0; j < n; ++j)
    {
        sourceLeft[(size_t) j] = 0.3f * std::sin (0.05f * (float) j);
        sourceRight[(size_t) j] = 0.3f * std::cos (0.031f * (float) j);
    }
    std::vector<float> left = sourceLeft, right = sourceRight;
    float* channels[] = { left.data(), right.data() };

    int blockCount = 0;
    for (auto _ : state)
    {
        if (bypassFade)
            bypass.store ((blockCount++ / 4) % 2 == 0 ? 0.0f : 1.0f); // keeps the crossfade busy half the time
        // Fresh input each time: the gains must not compound over iterations.
        std::copy (sourceLeft.begin(), sourceLeft.end(), left.begin());
        std::copy (sourceRight.begin(), sourceRight.end(), right.begin());
        family::ChannelBlock block{ channels, 2, n };
        io.process (block, 2048,
                    [&] (family::ChannelBlock& b) { deltaStage.process (b, 2048, [] (family::ChannelBlock&) {}); });
        benchmark::DoNotOptimize (left.data());
        io.inputTap.take();
        io.outputTap.take();
    }
    state.SetItemsProcessed (state.iterations() * n);
    // The share of one core that 48 kHz stereo in 512-sample blocks takes: CPU time over the audio's duration.
    state.counters["core_pct"] = benchmark::Counter (static_cast<double> (state.iterations()) * n / (100.0 * 48000.0),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["us_per_block"] = benchmark::Counter (static_cast<double> (state.iterations()) * 1e-6,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_IoStageSamplePeak (benchmark::State& state)
{
    runStages (state, false, false);
}
void BM_IoStageTruePeak (benchmark::State& state)
{
    runStages (state, true, false);
}
void BM_IoStageBypassSwitching (benchmark::State& state)
{
    runStages (state, false, true);
}

} // namespace

BENCHMARK (BM_IoStageSamplePeak);
BENCHMARK (BM_IoStageTruePeak);
BENCHMARK (BM_IoStageBypassSwitching);

namespace
{
/** The true-peak reader alone on each path this machine can run: one 512-sample block of one channel. The stage
    above runs four such (input and output, two channels). */
void BM_TruePeakPath (benchmark::State& state)
{
    const auto path = static_cast<family::TruePeak::Path> (state.range (0));
    if (!family::TruePeak::available (path))
    {
        state.SkipWithError ("this processor cannot run the path");
        return;
    }
    std::vector<float> x (512);
    for (size_t j = 0; j < x.size(); ++j)
        x[j] = 0.3f * std::sin (0.05f * (float) j);
    family::TruePeak tp;
    for (auto _ : state)
        benchmark::DoNotOptimize (tp.process (x.data(), (int) x.size(), path));
    state.counters["us_per_block"] = benchmark::Counter (static_cast<double> (state.iterations()) * 1e-6,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (BM_TruePeakPath)->Arg ((int) family::TruePeak::Path::portable)->Arg ((int) family::TruePeak::Path::avx2);
