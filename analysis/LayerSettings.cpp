/*
 * Translates a plan into the settings of each layer's engine, with the planned amounts scaled by
 * s, the factor layerScale derives from the Strength. Frequencies, thresholds and sensitivities
 * pass through unscaled. The multiband and suppressor settings do not carry the layer's switch, so
 * a caller has to ask multibandRuns or suppressorRuns as well; the EQ and de-esser settings
 * include theirs. eqCurveDb applies the same scaling and cutoff as eqSettings, so a change to
 * either belongs in both.
 */
#include "analysis/LayerSettings.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace corvanel
{
float layerScale (float matchPercent) noexcept
{
    // A Strength of 50 gives 0.35. The input is not clamped here.
    return matchPercent / 100.0f * 0.7f;
}

shape::Settings eqSettings (const Plan& plan, bool useEq, float s) noexcept
{
    shape::Settings settings;
    for (std::size_t i = 0; i < settings.bands.size(); ++i)
    {
        const auto& move = plan.eq[i];
        auto& band = settings.bands[i];
        const float gain = move.gain * s;
        // A planned 0.02 dB at s = 0.35 becomes 0.007 dB and switches the band off.
        band.enabled = useEq && move.on && std::abs (gain) > 0.01f;
        band.freqHz = move.freq;
        band.gainDb = gain;
        band.q = move.q;
    }
    // This does not depend on s, so a planned low cut stays on even at Strength 0.
    settings.lowCutOn = useEq && plan.lowCutHz > 0.0f;
    settings.lowCutHz = plan.lowCutHz;
    return settings;
}

double eqCurveDb (const std::array<EqBand, numEqBands>& bands, float scale, float freqHz, double sampleRate) noexcept
{
    // The angle in radians per sample, which reaches pi at half the sample rate. z1 and z2 are
    // delays of one and two samples at that frequency.
    const double w = 2.0 * std::numbers::pi * static_cast<double> (freqHz) / sampleRate;
    const std::complex<double> z1 = std::polar (1.0, -w);
    const std::complex<double> z2 = std::polar (1.0, -2.0 * w);

    double sum = 0.0;
    for (const auto& move : bands)
    {
        const float g = move.gain * scale;
        if (!move.on || !(std::abs (g) > 0.01f))
            continue;

        shape::Band band;
        band.enabled = true;
        band.freqHz = move.freq;
        band.gainDb = g;
        band.q = move.q;
        const shape::Biquad c = shape::design::forBand (sampleRate, band);
        // The magnitude of the biquad's transfer function; the leading 1.0 means the coefficients
        // are already divided by a0.
        const double h = std::abs (c.b0 + c.b1 * z1 + c.b2 * z2) / std::abs (1.0 + c.a1 * z1 + c.a2 * z2);
        // Filters in series multiply, so their decibels add. The floor keeps log10 away from zero
        // and limits one band to -240 dB.
        sum += 20.0 * std::log10 (std::max (h, 1e-12));
    }
    return sum;
}

bool multibandRuns (const Plan& plan, bool useMb) noexcept
{
    if (!useMb)
        return false;
    for (const auto& band : plan.mb)
        if (band.on)
            return true;
    return false;
}

span::Settings multibandSettings (const Plan& plan, float s) noexcept
{
    span::Settings settings;
    for (std::size_t b = 0; b < settings.bands.size(); ++b)
    {
        const auto& move = plan.mb[b];
        auto& band = settings.bands[b];
        band.bypass = !move.on;
        band.thresholdDb = move.dynamic ? move.thresholdDb : 0.0f;
        // Only the part above 1 scales: a ratio of 3 at s = 0.35 becomes 1.7, and s = 0 gives 1,
        // no compression. Scaling the whole ratio could take it below 1.
        band.ratio = move.dynamic ? 1.0f + s * (move.ratio - 1.0f) : 1.0f;
        band.gainDb = move.gain * s;
    }
    return settings;
}

bool suppressorRuns (const Plan& plan, bool useSup) noexcept
{
    return useSup && plan.supOn;
}

int suppressorLatency (const Plan& plan, bool useSup) noexcept
{
    return suppressorRuns (plan, useSup) ? shape::Suppressor::latencySamples : 0;
}

shape::SuppressorSettings suppressorSettings (const Plan& plan, float s) noexcept
{
    shape::SuppressorSettings settings;
    // The planner's depth of 0.9 becomes 0.63 at full Strength.
    settings.depth = plan.supDepth * s;
    settings.thresholdDb = plan.supThresholdDb;
    settings.lowHz = plan.supLowHz;
    settings.sensitivityDb = plan.supSensitivityDb;
    return settings;
}

shape::DeEsserSettings deEsserSettings (const Plan& plan, bool useSup, float s) noexcept
{
    shape::DeEsserSettings settings;
    settings.active = useSup && plan.deEssOn && s > 0.0f;
    settings.freqHz = plan.deEssFreqHz;
    // A planned 8 dB becomes 5.6 dB at full Strength.
    settings.maxDepthDb = plan.deEssDepthDb * s;
    settings.thresholdDb = plan.deEssThresholdDb;
    return settings;
}
} // namespace corvanel
