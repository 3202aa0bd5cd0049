/*
 * Times the suppressor and the de-esser, together and apart, on four seconds of looped stereo
 * noise with a tone in each channel. Each benchmark picks a plan and the stages to run, then hands
 * over to one shared loop, which copies a block in, turns the plan into settings, processes and
 * repeats. The counters then put the time per block in audio terms.
 */
#include "analysis/LayerSettings.h"
#include "dsp/DeEsser.h"
#include "tests/support/Signals.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int sourceLength = 48000 * 4;

/** The chain runs with denormals flushed; so does the measurement. */
struct FlushDenormals
{
#if defined(__SSE__)
    FlushDenormals() : saved (_mm_getcsr())
    {
        // Sets flush-to-zero (0x8000) and denormals-are-zero (0x0040) on top of the caller's other
        // mode bits, which the destructor puts back.
        _mm_setcsr (saved | 0x8040);
    }
    ~FlushDenormals()
    {
        _mm_setcsr (saved);
    }
    unsigned int saved;
#endif
};

// The fixed seed repeats the same noise from run to run, so timings compare like with like.
std::vector<float> source (unsigned seed, double toneHz)
{
    std::mt19937 gen (seed);
    std::normal_distribution<float> dist (0.0f, 0.05f);
    std::vector<float> s (sourceLength);
    for (auto& x : s)
        x = dist (gen);
    testing_support::addSine (s, toneHz, rate, 0.3);
    return s;
}

/** A plan as Learn makes it for a voice: four watched points and the de-esser. */
corvanel::Plan speechPlan()
{
    corvanel::Plan plan;
    plan.supOn = true;
    plan.supLowHz = 100.0f;
    // The four entries above -24 are the watched points.
    plan.supSensitivityDb = { -24.0f, -24.0f, 0.0f, -24.0f, -8.0f, 0.0f, -24.0f, 0.0f, -24.0f, -24.0f };
    plan.deEssOn = true;
    return plan;
}

/** A plan that watches everything as closely as it can, so that most bins
    are being turned down at any time: the suppressor's worst case. */
corvanel::Plan busyPlan()
{
    corvanel::Plan plan;
    plan.supOn = true;
    plan.supLowHz = 60.0f;
    plan.supDepth = 1.0f;
    plan.supThresholdDb = 0.5f;
    plan.supSensitivityDb.fill (12.0f);
    return plan;
}

void reportRates (benchmark::State& state)
{
    using benchmark::Counter;
    // Rate and invert together give time / (iterations * value), here seconds per stereo frame.
    state.counters["time_per_stereo_sample"] =
        Counter (blockSize, Counter::kIsIterationInvariantRate | Counter::kInvert);
    // A block lasts 512 / 48000 = 10.67 ms, so one that takes 1 ms reports about 0.094 of a core.
    state.counters["core_share_48k"] =
        Counter (blockSize / rate, Counter::kIsIterationInvariantRate | Counter::kInvert);
}

void runLayer (benchmark::State& state, bool withSuppressor, bool withDeEsser, const corvanel::Plan& plan,
               bool wideVectors = true)
{
    // Declared first, so the mode covers preparation and loop and is restored last.
    const FlushDenormals flush;
    const auto left = source (1u, 1000.0), right = source (2u, 700.0);
    constexpr float strength = 0.7f;

    auto suppressor = std::make_unique<shape::Suppressor>();
    suppressor->prepare (rate);
    suppressor->usePath (wideVectors ? shape::Suppressor::Path::avx2 : shape::Suppressor::Path::portable);
    shape::DeEsser deEsser;
    deEsser.prepare (rate);

    std::vector<float> l (blockSize), r (blockSize);
    float* channels[2] = { l.data(), r.data() };
    size_t position = 0;

    for (auto _ : state)
    {
        // Both stages are handed these same two buffers, so each pass refills them; the copy is
        // part of the measured time.
        std::copy_n (left.begin() + static_cast<std::ptrdiff_t> (position), blockSize, l.begin());
        std::copy_n (right.begin() + static_cast<std::ptrdiff_t> (position), blockSize, r.begin());
        // Wraps at 191488, which is 374 whole blocks, so the last start is 190976 and no copy runs
        // past the end.
        position = (position + blockSize) % (sourceLength - blockSize);

        if (withSuppressor)
        {
            // Settings are derived anew for every block, so their cost counts too.
            suppressor->setSettings (corvanel::suppressorSettings (plan, strength));
            suppressor->process (channels, 2, blockSize);
        }
        if (withDeEsser)
        {
            deEsser.setSettings (corvanel::deEsserSettings (plan, true, strength));
            deEsser.process (channels, 2, blockSize);
        }
        // Keeps the compiler from dropping work whose output nobody reads.
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
        benchmark::ClobberMemory();
    }
    reportRates (state);
}

void BM_SuppressorLayerStereo (benchmark::State& state)
{
    runLayer (state, true, true, speechPlan());
}

void BM_SpectralSuppressorStereo (benchmark::State& state)
{
    runLayer (state, true, false, speechPlan());
}

void BM_SpectralSuppressorStereoBusy (benchmark::State& state)
{
    runLayer (state, true, false, busyPlan());
}

/** The same on the path every x86-64 has, without AVX2. */
void BM_SpectralSuppressorStereoBusyPortable (benchmark::State& state)
{
    runLayer (state, true, false, busyPlan(), false);
}

void BM_DeEsserStereo (benchmark::State& state)
{
    runLayer (state, false, true, speechPlan());
}
} // namespace

BENCHMARK (BM_SuppressorLayerStereo);
BENCHMARK (BM_SpectralSuppressorStereo);
BENCHMARK (BM_SpectralSuppressorStereoBusy);
BENCHMARK (BM_SpectralSuppressorStereoBusyPortable);
BENCHMARK (BM_DeEsserStereo);
