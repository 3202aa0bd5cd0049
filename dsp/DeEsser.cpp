#include "dsp/DeEsser.h"

#include <algorithm>
#include <cmath>

namespace shape
{

void DeEsser::prepare (double newSampleRate) noexcept
{
    if (std::isfinite (newSampleRate) && newSampleRate > 0.0)
        sampleRate = newSampleRate;
    reset();
    designed = false;
}

void DeEsser::reset() noexcept
{
    for (int c = 0; c < maxChannels; ++c)
        z1[c] = z2[c] = 0.0;
    fastEnv = 0.0f;
    slowEnv = 1.0e-6f;
    reductionDb = 0.0f;
}

void DeEsser::setSettings (const DeEsserSettings& settings) noexcept
{
    active = settings.active;
    freqHz = settings.freqHz;
    maxDepthDb = settings.maxDepthDb;
    thresholdDb = settings.thresholdDb;
    if (!active)
        reductionDb = 0.0f;
}

float DeEsser::targetReductionDb (float fast, float slow, float threshold, float maxDepth) noexcept
{
    if (!(fast >= 1.0e-4f))
        return 0.0f;

    const double rise = 20.0 * std::log10 (std::max (static_cast<double> (fast), 1.0e-6) /
                                           std::max (static_cast<double> (slow), 1.0e-6));
    // A negative depth would lift the band; the de-esser only ever cuts.
    const double want = std::min (static_cast<double> (maxDepth), 0.75 * std::max (0.0, rise - threshold));
    return static_cast<float> (std::max (0.0, want));
}

void DeEsser::design() noexcept
{
    constexpr double twoPi = 6.283185307179586476925286766559;
    // Keep the centre inside the band the rate can carry, so that the
    // design stays a stable band-pass whatever frequency is asked for.
    const double nyquist = 0.5 * sampleRate;
    const double f = std::clamp (static_cast<double> (freqHz), 10.0, 0.95 * nyquist);
    const double w = twoPi * f / sampleRate;
    const double alpha = std::sin (w) / 2.2; // Q = 1.1
    const double a0 = 1.0 + alpha;
    b0 = static_cast<float> (alpha / a0);
    a1 = static_cast<float> (-2.0 * std::cos (w) / a0);
    a2 = static_cast<float> ((1.0 - alpha) / a0);
    designed = true;
    designedFreqHz = freqHz;
}

void DeEsser::process (float* const* channelData, int numChannels, int numSamples) noexcept
{
    if (!active)
    {
        reductionDb = 0.0f;
        return;
    }
    if (numChannels <= 0 || numSamples <= 0)
        return;

    if (!designed || freqHz != designedFreqHz)
        design();

    const int channels = std::min (numChannels, maxChannels);
    const double fastAttack = std::exp (-1.0 / (sampleRate * 0.0015));
    const double fastRelease = std::exp (-1.0 / (sampleRate * 0.03));
    const double slowCoeff = std::exp (-1.0 / (sampleRate * 0.6));
    const double fb0 = b0, fa1 = a1, fa2 = a2;

    // Most of the time the band sits below its threshold, where the wanted cut
    // is exactly 0 and the logarithm is wasted. A rise below the threshold is
    // a ratio of the envelopes below 10^(threshold / 20); the margin leaves
    // every ratio that rounding could tip to the exact formula.
    const double quietRatio = std::pow (10.0, static_cast<double> (thresholdDb) / 20.0) * (1.0 - 1.0e-9);
    const bool cutsAtAnyRise = maxDepthDb > 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        double band[maxChannels]{};
        double level = 0.0;
        for (int c = 0; c < channels; ++c)
        {
            const double x = channelData[c][i];
            const double y = fb0 * x + z1[c];
            z1[c] = z2[c] - fa1 * y;
            z2[c] = -fb0 * x - fa2 * y;
            band[c] = y;
            level = std::max (level, std::abs (y));
        }

        const double coeff = level > fastEnv ? fastAttack : fastRelease;
        fastEnv = static_cast<float> (coeff * (fastEnv - level) + level);
        slowEnv = static_cast<float> ((1.0 - slowCoeff) * fastEnv + slowCoeff * slowEnv);

        // A non-finite input must not leave the envelopes or the filter
        // poisoned for the rest of the session.
        if (!std::isfinite (fastEnv) || !std::isfinite (slowEnv))
        {
            fastEnv = 0.0f;
            slowEnv = 1.0e-6f;
            for (int c = 0; c < maxChannels; ++c)
                z1[c] = z2[c] = 0.0;
        }

        const bool belowThreshold =
            static_cast<double> (fastEnv) < quietRatio * std::max (static_cast<double> (slowEnv), 1.0e-6);
        const float want =
            cutsAtAnyRise && !belowThreshold ? targetReductionDb (fastEnv, slowEnv, thresholdDb, maxDepthDb) : 0.0f;
        reductionDb += (want - reductionDb) * (want > reductionDb ? 0.05f : 0.002f);

        // The reduction often rests (at 0, or at the smallest number its
        // release can still shrink), and then so does the gain.
        if (reductionDb != gainOfDb)
        {
            constexpr double dbToLog = 0.11512925464970228420089957273422; // ln(10) / 20
            gainOfDb = reductionDb;
            gain = std::exp (-reductionDb * dbToLog);
        }
        const double g = gain;
        for (int c = 0; c < channels; ++c)
            channelData[c][i] = static_cast<float> (channelData[c][i] - band[c] * (1.0 - g));
    }
}

} // namespace shape
