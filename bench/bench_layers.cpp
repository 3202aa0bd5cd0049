#include "analysis/LayerSettings.h"
#include "dsp/EqEngine.h"
#include "dsp/MultibandEngine.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

struct StereoSignal
{
    std::vector<float> left, right;
    explicit StereoSignal (int n)
    {
        // Noise rolled off toward the top, at a mix-like level, so that the dynamic bands really work.
        std::mt19937 gen (42);
        std::normal_distribution<float> dist (0.0f, 0.25f);
        float l = 0.0f, r = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            l = 0.6f * l + dist (gen);
            r = 0.6f * r + dist (gen);
            left.push_back (l);
            right.push_back (r);
        }
    }
};

// ns per stereo sample and the share of one core that 48 kHz stereo takes, from the measured time.
void addCounters (benchmark::State& state)
{
    const double samples = static_cast<double> (state.iterations()) * blockSize;
    state.counters["ns_per_stereo_sample"] =
        benchmark::Counter (samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["core_percent_at_48k"] =
        benchmark::Counter (samples / (100.0 * sampleRate), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

corvanel::Plan busyPlan()
{
    corvanel::Plan plan;
    const float freqs[] = { 70.0f, 240.0f, 900.0f, 2600.0f, 5200.0f, 11000.0f };
    for (int i = 0; i < 6; ++i)
        plan.eq[static_cast<std::size_t> (i)] = { true, freqs[i], i % 2 == 0 ? -4.0f : 3.0f, 1.0f + 0.5f * i };
    plan.lowCutHz = 40.0f;
    plan.mb[0] = { true, -2.0f, true, -30.0f, 3.0f };
    plan.mb[1] = { true, 1.5f, false, -24.0f, 2.0f };
    plan.mb[2] = { true, -1.0f, true, -34.0f, 2.5f };
    plan.mb[3] = { true, 2.0f, false, -24.0f, 2.0f };
    plan.mb[4] = { true, 0.0f, true, -38.0f, 4.0f };
    plan.mb[5] = { true, -3.0f, false, -24.0f, 2.0f };
    return plan;
}

// The engines are made under the ceiling, so they start on the path given or the fastest below it.
void runEq (benchmark::State& state, qmz::simd::VectorPath path)
{
    const auto plan = busyPlan();
    const qmz::simd::ScopedCeiling ceiling (path);
    auto engine = std::make_unique<shape::EqEngine>();
    engine->prepare (sampleRate);
    StereoSignal signal (1 << 16);
    std::vector<float> left (blockSize), right (blockSize);
    std::size_t pos = 0;
    for (auto _ : state)
    {
        std::copy_n (signal.left.begin() + static_cast<long> (pos), blockSize, left.begin());
        std::copy_n (signal.right.begin() + static_cast<long> (pos), blockSize, right.begin());
        pos = (pos + blockSize) % signal.left.size();
        engine->setSettings (corvanel::eqSettings (plan, true, corvanel::layerScale (100.0f)));
        float* io[] = { left.data(), right.data() };
        engine->process (io, 2, blockSize);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }
    addCounters (state);
}

// The sections on the fastest path this processor offers (their AVX code on x86-64 that has it), and on the
// portable one.
void EqLayerSixBandsAndLowCut (benchmark::State& state)
{
    runEq (state, qmz::simd::VectorPath::avx2);
}
BENCHMARK (EqLayerSixBandsAndLowCut);

void EqLayerSixBandsAndLowCutPortable (benchmark::State& state)
{
    runEq (state, qmz::simd::VectorPath::portable);
}
BENCHMARK (EqLayerSixBandsAndLowCutPortable);

void runMultiband (benchmark::State& state, qmz::simd::VectorPath path)
{
    const auto plan = busyPlan();
    const qmz::simd::ScopedCeiling ceiling (path);
    auto engine = std::make_unique<span::MultibandEngine>();
    engine->prepare (sampleRate);
    StereoSignal signal (1 << 16);
    std::vector<float> left (blockSize), right (blockSize);
    std::size_t pos = 0;
    for (auto _ : state)
    {
        std::copy_n (signal.left.begin() + static_cast<long> (pos), blockSize, left.begin());
        std::copy_n (signal.right.begin() + static_cast<long> (pos), blockSize, right.begin());
        pos = (pos + blockSize) % signal.left.size();
        engine->setSettings (corvanel::multibandSettings (plan, corvanel::layerScale (100.0f)));
        float* io[] = { left.data(), right.data() };
        engine->processChunk (io, 2, blockSize);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }
    state.counters["band0_reduction_db"] = engine->shownReductionDb[0].load();
    state.counters["band4_reduction_db"] = engine->shownReductionDb[4].load();
    addCounters (state);
}

// The crossovers and the dB conversions on the fastest path this processor offers (AVX2 on x86-64 that has it,
// else AVX), and on the portable one.
void MultibandSixBandsThreeDynamic (benchmark::State& state)
{
    runMultiband (state, qmz::simd::VectorPath::avx2);
}
BENCHMARK (MultibandSixBandsThreeDynamic);

void MultibandSixBandsThreeDynamicPortable (benchmark::State& state)
{
    runMultiband (state, qmz::simd::VectorPath::portable);
}
BENCHMARK (MultibandSixBandsThreeDynamicPortable);
} // namespace
