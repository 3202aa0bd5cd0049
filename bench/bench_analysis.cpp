/*
 * Times the spectrum analyser's per-frame work, its 300-frame average and the fitting of a target
 * curve to a spectrum. The inputs, and the history where one is needed, are built before the timed
 * loop, so that their cost stays out of the result. Outputs go through DoNotOptimize so that the
 * compiler cannot drop the work.
 */
#include "analysis/Curves.h"
#include "analysis/MixSpectrum.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
std::vector<float> testSignal (float frequency)
{
    // A sine plus a smaller, jumpy but repeatable part, so every run analyses the same samples,
    // which stay within 0.6 of zero.
    std::vector<float> x (corvanel::MixSpectrum::fftSize);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.5f * std::sin (6.2831853f * frequency * static_cast<float> (i) / 48000.0f) +
               0.1f * std::sin (0.37f * static_cast<float> (i * i % 9973));
    return x;
}

// One tick of one analyser on stereo audio, with the histories full so the oldest frame is dropped every time.
void MixSpectrumAnalyseStereo (benchmark::State& state)
{
    corvanel::MixSpectrum analyser;
    const auto left = testSignal (440.0f);
    const auto right = testSignal (1250.0f);
    for (int i = 0; i < corvanel::maxHistoryFrames; ++i)
        analyser.analyse (left.data(), right.data(), 0.033f);

    for (auto _ : state)
    {
        analyser.analyse (left.data(), right.data(), 0.033f);
        benchmark::DoNotOptimize (analyser.smoothed.data());
    }
}
BENCHMARK (MixSpectrumAnalyseStereo);

void MixSpectrumAverage300 (benchmark::State& state)
{
    corvanel::MixSpectrum analyser;
    const auto left = testSignal (440.0f);
    // Filled before timing so that the average has stored frames to work on.
    for (int i = 0; i < corvanel::maxHistoryFrames; ++i)
        analyser.analyse (left.data(), nullptr, 0.033f);

    for (auto _ : state)
        benchmark::DoNotOptimize (analyser.averageDb (300));
}
BENCHMARK (MixSpectrumAverage300);

// The editor anchors a 60-point learned curve on every tick.
void CurvesAnchorSixtyPoints (benchmark::State& state)
{
    corvanel::Curve curve{ "Mine", {} };
    // Every second band gets a point, with a value that swings within 1 dB either way.
    for (size_t m = 0; m < corvanel::centres().size(); m += 2)
        curve.points.emplace_back (corvanel::centres()[m], std::sin (0.1f * static_cast<float> (m)));
    corvanel::Spectrum spectrum{};
    spectrum.fill (-30.0f);

    for (auto _ : state)
        benchmark::DoNotOptimize (corvanel::anchored (spectrum, curve));
}
BENCHMARK (CurvesAnchorSixtyPoints);
} // namespace
