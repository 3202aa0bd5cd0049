/*
 * Turns a plan into complete settings for the EQ and multiband engines. Gains and ratios shrink
 * with the layer scale, while frequencies, Q and thresholds pass through unscaled and the
 * remaining fields get fixed values.
 */
#include "dsp/LayerSettings.h"

#include <cmath>

namespace corvanel
{
float layerScale (float matchPercent) noexcept
{
    // A match of 50 gives 0.35, so a planned 4 dB gain becomes 1.4 dB.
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
        band.enabled = useEq && move.on && std::abs (gain) > 0.01f;
        band.type = 0;
        band.freqHz = move.freq;
        band.gainDb = gain;
        band.q = move.q;
        band.dynamic = false;
        band.rangeDb = -6.0f;
        band.thresholdDb = -30.0f;
        band.attackMs = 10.0f;
        band.releaseMs = 120.0f;
    }
    settings.lowCutOn = useEq && plan.lowCutHz > 0.0f;
    settings.lowCutHz = plan.lowCutHz;
    settings.lowCutSlope = 1;
    settings.highCutOn = false;
    settings.highCutHz = 12000.0f;
    settings.highCutSlope = 1;
    settings.outputGainDb = 0.0f;
    return settings;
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
        // A bypassed band still passes at unity gain, so the bands keep summing to the full
        // signal.
        band.bypass = !move.on;
        band.solo = false;
        band.upward = false;
        band.thresholdDb = move.dynamic ? move.thresholdDb : 0.0f;
        // Scaling only the part above 1 keeps the ratio from expanding: 4 at s = 0.7 gives 3.1. At
        // exactly 1 the engine skips compression, so the threshold of a static move has no effect.
        band.ratio = move.dynamic ? 1.0f + s * (move.ratio - 1.0f) : 1.0f;
        band.kneeDb = 6.0f;
        band.attackMs = 20.0f;
        band.releaseMs = 200.0f;
        band.rangeDb = 12.0f;
        band.gainDb = move.gain * s;
        band.drive = 0.0f;
    }
    for (std::size_t j = 0; j < settings.splitHz.size(); ++j)
        settings.splitHz[j] = mbEdges[j];
    // Full linking drives both channels from the louder one's level, so they get the same
    // reduction target.
    settings.linkPercent = 100.0f;
    return settings;
}
} // namespace corvanel
