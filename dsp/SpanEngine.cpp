/*
 * Splits one or two channels into frequency bands, compresses each band by its own RMS level and
 * sums the bands back into the caller's buffers. Settings pass through updateDesign, which limits
 * the split frequencies and derives filters and time constants, while setSettings also aims the
 * ramps that hide jumps in gain and solo. For audio, processChunk cuts the block into pieces; for
 * each piece every channel is split into bandBuffers before the first band overwrites the input.
 * Prepare, setSettings and processChunk share plain, unlocked state, so they must not overlap;
 * only the displayed reductions are stored atomically.
 */
#include "dsp/SpanEngine.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

namespace span
{
void Ramp::setTarget (float newTarget) noexcept
{
    // Only a real change restarts the ramp; re-sending the same target every block must not stretch it.
    const float difference = std::abs (newTarget - target);
    // The tolerance is relative to the larger magnitude, with FLT_MIN as a floor near zero.
    // Because the test is negated, a NaN target fails it and is ignored.
    const float scale = std::max (std::abs (newTarget), std::abs (target));
    if (!(difference > scale * FLT_EPSILON && difference > FLT_MIN))
        return;

    target = newTarget;
    // A ramp without length jumps to its target, which also avoids the division by zero below.
    if (length <= 0)
    {
        value = target;
        remaining = 0;
        step = 0.0f;
        return;
    }
    remaining = length;
    // The slope starts from the current value, not the old target, so a change in mid-ramp
    // continues without a jump.
    step = (target - value) / static_cast<float> (length);
}

namespace
{
    // The limit is applied last and wins when lower exceeds it, a case std::clamp does not allow.
    // At 48 kHz the limit is 21600 Hz, so a split there, asking for at least 23328 Hz above it,
    // gets 21600 Hz as well.
    float clampedSplit (float wanted, double lower, double limit) noexcept
    {
        const double f = std::isfinite (wanted) ? static_cast<double> (wanted) : 0.0;
        return static_cast<float> (std::min (std::max (lower, f), limit));
    }

    // The soft-knee reduction in dB for a level above (or near) the threshold.
    float reductionFor (float level, float thresholdDb, float ratio, float kneeDb, float rangeDb) noexcept
    {
        const float x = level - thresholdDb;
        const float k = kneeDb;
        // The excess over the threshold, bent quadratically within half a knee to either side.
        // With a 6 dB knee a level at the threshold gives 3 * 3 / 12 = 0.75 dB, and 3 dB above it
        // 36 / 12 = 3 dB, where the curve meets the straight line.
        float over;
        if (k < 0.1f)
            over = std::max (x, 0.0f);
        else if (2.0f * x < -k)
            over = 0.0f;
        else if (2.0f * std::abs (x) <= k)
            over = (x + k / 2.0f) * (x + k / 2.0f) / (2.0f * k);
        else
            over = x;
        // A ratio of 4 takes away three quarters of the excess. A negative range counts as 0 and
        // so allows no reduction.
        return std::min ((1.0f - 1.0f / ratio) * over, std::max (rangeDb, 0.0f));
    }

    float gainFor (float reductionDb) noexcept
    {
        // The exact comparison spares an idle band the power function for each sample.
        if (reductionDb == 0.0f)
            return 1.0f;
        return reductionDb < 100.0f ? std::pow (10.0f, -reductionDb / 20.0f) : 0.0f;
    }

    inline float step (const shape::Biquad& c, shape::BiquadState& s, float x) noexcept
    {
        return static_cast<float> (shape::tick (c, s, x));
    }
} // namespace

Engine::Engine() noexcept
{
    prepare (48000.0);
}

void Engine::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    channelState = {};
    for (auto& band : runtime)
    {
        band.meanSquare = {};
        band.reduction = {};
        const int gainLength = static_cast<int> (std::floor (0.03 * sampleRate));
        const int factorLength = static_cast<int> (std::floor (0.02 * sampleRate));
        // All three ramps restart settled at 1. The design update below does not aim them, so
        // stored gain, solo and bypass settings reach them only with the next setSettings. At 48
        // kHz the gain ramp lasts 1440 samples.
        band.gain = Ramp{ 1.0f, 1.0f, 0, 0.0f, gainLength };
        band.solo = Ramp{ 1.0f, 1.0f, 0, 0.0f, factorLength };
        band.activity = Ramp{ 1.0f, 1.0f, 0, 0.0f, factorLength };
    }
    for (auto& shown : shownReductionDb)
        shown.store (0.0f, std::memory_order_relaxed);

    // No valid rate equals 0, so this forces every crossover to be designed again.
    designedRate = 0.0;
    Settings current;
    current.bands = bands;
    current.splitHz = wantedSplitHz;
    current.linkPercent = linkPercent;
    updateDesign (current);
}

void Engine::setSettings (const Settings& settings) noexcept
{
    updateDesign (settings);

    bool anySolo = false;
    for (const auto& band : bands)
        anySolo = anySolo || band.solo;

    for (std::size_t b = 0; b < bands.size(); ++b)
    {
        const auto& band = bands[b];
        auto& rt = runtime[b];
        // At -100 dB or below the band is fully muted; a NaN gain fails the comparison and mutes
        // it too.
        const float gainTarget =
            band.bypass ? 1.0f : (band.gainDb > -100.0f ? std::pow (10.0f, band.gainDb / 20.0f) : 0.0f);
        rt.gain.setTarget (std::isfinite (gainTarget) ? gainTarget : 1.0f);
        rt.solo.setTarget ((!anySolo || band.solo) ? 1.0f : 0.0f);
        // This ramp scales only the displayed reduction, not the audio.
        rt.activity.setTarget (band.bypass ? 0.0f : 1.0f);
    }
}

void Engine::updateDesign (const Settings& settings) noexcept
{
    bands = settings.bands;
    linkPercent = settings.linkPercent;
    wantedSplitHz = settings.splitHz;

    const double limit = 0.45 * sampleRate;
    splitHz[0] = clampedSplit (settings.splitHz[0], 16.2, limit);
    // Each split stays at least 8 % above the one before: after 1000 Hz the next is 1080 Hz or
    // more. The loop must run upwards, since it reads the limited value of its predecessor.
    for (std::size_t i = 1; i < splitHz.size(); ++i)
        splitHz[i] = clampedSplit (settings.splitHz[i], 1.08 * static_cast<double> (splitHz[i - 1]), limit);

    const bool rateChanged = designedRate != sampleRate;
    for (std::size_t j = 0; j < splitHz.size(); ++j)
    {
        // Unchanged splits skip the trigonometry; a new rate redesigns them all, because the
        // coefficients depend on frequency over rate.
        if (!rateChanged && std::abs (static_cast<double> (splitHz[j]) - designedHz[j]) < 1e-6)
            continue;

        const double w = 2.0 * std::numbers::pi * static_cast<double> (splitHz[j]) / sampleRate;
        const double cosW = std::cos (w);
        // This alpha gives a Butterworth response. Run twice, each filter is 6 dB down at the
        // split, where low and high pass are in phase and add up to full level.
        const double alpha = std::sin (w) / std::numbers::sqrt2;
        const double a0 = 1.0 + alpha;
        const double a1 = -2.0 * cosW / a0;
        const double a2 = (1.0 - alpha) / a0;
        auto& x = crossovers[j];
        x.lowPass = { (1.0 - cosW) / 2.0 / a0, (1.0 - cosW) / a0, (1.0 - cosW) / 2.0 / a0, a1, a2 };
        x.highPass = { (1.0 + cosW) / 2.0 / a0, -(1.0 + cosW) / a0, (1.0 + cosW) / 2.0 / a0, a1, a2 };
        // Equals the sum of the doubled low pass and the doubled high pass, so it has the phase a
        // band would gain from passing this split.
        x.allPass = { a2, a1, 1.0, a1, a2 };
        designedHz[j] = splitHz[j];
    }
    designedRate = sampleRate;

    for (std::size_t b = 0; b < bands.size(); ++b)
    {
        const auto& band = bands[b];
        auto& rt = runtime[b];
        const double lowEdge = b == 0 ? 30.0 : static_cast<double> (splitHz[b - 1]);
        // Two periods of the band's lower edge, held between 3 and 30 ms: an edge of 200 Hz gives
        // 10 ms, the lowest band 30 ms.
        const double detectorTime = std::clamp (2.0 / lowEdge, 0.003, 0.03);
        rt.detector = static_cast<float> (1.0 - std::exp (-1.0 / (sampleRate * detectorTime)));

        // The negated comparisons send NaN to the shortest time, as they do values that are too
        // small.
        const double attack = !(band.attackMs >= 0.05f) ? 0.00005 : std::min (band.attackMs, 500.0f) / 1000.0;
        const double release = !(band.releaseMs >= 2.0f) ? 0.002 : std::min (band.releaseMs, 5000.0f) / 1000.0;
        rt.attack = static_cast<float> (std::exp (-1.0 / (sampleRate * attack)));
        rt.release = static_cast<float> (std::exp (-1.0 / (sampleRate * release)));

        rt.ratio = band.ratio > 1.0f ? band.ratio : 1.0f;
        rt.compresses = !band.bypass && rt.ratio > 1.0f && std::isfinite (band.thresholdDb) &&
                        std::isfinite (band.kneeDb) && std::isfinite (rt.ratio);

        // Below this detector level the knee gives no reduction at all, so the logarithm can be skipped; the
        // small margin keeps the shortcut on the safe side of float rounding.
        const double quietUpTo = band.kneeDb < 0.1f ? band.thresholdDb : band.thresholdDb - band.kneeDb / 2.0;
        rt.quietBelow = rt.compresses ? static_cast<float> (std::pow (10.0, (quietUpTo - 0.001) / 20.0)) : 0.0f;
    }
}

void Engine::processChunk (float** io, int numChannels, int numSamples, const float** /*key*/) noexcept
{
    if (io == nullptr || io[0] == nullptr || numSamples <= 0)
        return;
    numChannels = std::clamp (numChannels, 1, maxChannels);
    if (numChannels == 2 && io[1] == nullptr)
        numChannels = 1;

    // Filter, detector and ramp states carry over from piece to piece, so the cuts leave no seam.
    for (int offset = 0; offset < numSamples; offset += maxChunk)
    {
        float* part[maxChannels] = { io[0] + offset, numChannels > 1 ? io[1] + offset : nullptr };
        process (part, numChannels, std::min (maxChunk, numSamples - offset));
    }
}

void Engine::process (float** io, int numChannels, int numSamples) noexcept
{
    for (int c = 0; c < numChannels; ++c)
        split (io[c], c, numSamples);

    for (int b = 0; b < numBands; ++b)
    {
        const float shown = runBand (b, numChannels, numSamples, io);
        shownReductionDb[static_cast<std::size_t> (b)].store (shown, std::memory_order_relaxed);
    }
}

void Engine::split (const float* in, int channel, int numSamples) noexcept
{
    auto& st = channelState[static_cast<std::size_t> (channel)];
    const auto c = static_cast<std::size_t> (channel);
    float* out[numBands];
    for (std::size_t b = 0; b < numBands; ++b)
        out[b] = bandBuffers[b][c].data();

    for (int i = 0; i < numSamples; ++i)
    {
        float x = in[i];
        for (std::size_t j = 0; j < numSplits; ++j)
        {
            // The low pass yields this band, and the high pass of the same input goes on to the
            // next split.
            const auto& xo = crossovers[j];
            out[j][i] = step (xo.lowPass, st.lowPass[j][1], step (xo.lowPass, st.lowPass[j][0], x));
            x = step (xo.highPass, st.highPass[j][1], step (xo.highPass, st.highPass[j][0], x));
        }
        out[numBands - 1][i] = x;

        // Each band below the top two runs through the all-pass of every split above its own, so that all
        // bands share the same phase and sum to a flat magnitude.
        std::size_t a = 0;
        // The running index gives every band and split pair its own filter state, so the loop
        // order must stay fixed. With four bands, band 0 uses slots 0 and 1 and band 1 uses slot
        // 2.
        for (std::size_t b = 0; b + 2 < numBands; ++b)
        {
            float y = out[b][i];
            for (std::size_t j = b + 1; j < numSplits; ++j)
                y = step (crossovers[j].allPass, st.allPass[a++], y);
            out[b][i] = y;
        }
    }
}

float Engine::runBand (int bandIndex, int numChannels, int numSamples, float** out) noexcept
{
    const auto b = static_cast<std::size_t> (bandIndex);
    const auto& band = bands[b];
    auto& rt = runtime[b];
    const float k = std::clamp (linkPercent / 100.0f, 0.0f, 1.0f);
    const bool first = bandIndex == 0;
    const float* x0 = bandBuffers[b][0].data();
    const float* x1 = bandBuffers[b][1].data();
    float peak = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        const float gs = rt.gain.next();
        const float go = rt.solo.next();
        const float ga = rt.activity.next();

        const float in0 = x0[i];
        const float in1 = numChannels > 1 ? x1[i] : 0.0f;
        rt.meanSquare[0] += (in0 * in0 - rt.meanSquare[0]) * rt.detector;
        if (numChannels > 1)
            rt.meanSquare[1] += (in1 * in1 - rt.meanSquare[1]) * rt.detector;

        // A band that does not compress keeps these zero targets, so switching on bypass lets its
        // reduction fade at the release rate.
        float target0 = 0.0f;
        float target1 = 0.0f;
        if (rt.compresses)
        {
            const float rms0 = std::sqrt (std::max (rt.meanSquare[0], 0.0f));
            const float rms1 = numChannels > 1 ? std::sqrt (std::max (rt.meanSquare[1], 0.0f)) : 0.0f;
            const float linked = std::max (rms0, rms1);
            // Linking blends each channel's level with the louder one. At 50 % with levels 0.4 and
            // 0.2, the quieter channel is judged at 0.3. The floor of 1e-6, or -120 dB, keeps the
            // logarithm finite.
            const float d0 = std::max (1e-6f, k * linked + (1.0f - k) * rms0);
            if (d0 >= rt.quietBelow)
                target0 = reductionFor (20.0f * std::log10 (d0), band.thresholdDb, rt.ratio, band.kneeDb, band.rangeDb);
            if (numChannels > 1)
            {
                const float d1 = std::max (1e-6f, k * linked + (1.0f - k) * rms1);
                // Equal levels, as with full linking, share one result and save a second
                // logarithm.
                if (d1 == d0)
                    target1 = target0;
                else if (d1 >= rt.quietBelow)
                    target1 =
                        reductionFor (20.0f * std::log10 (d1), band.thresholdDb, rt.ratio, band.kneeDb, band.rangeDb);
            }
        }

        float& r0 = rt.reduction[0];
        // Smoothing acts on the reduction in dB: a growing target uses the attack, a shrinking one
        // the release. From 0 towards 10 dB, about 6.3 dB is reached after one attack time.
        r0 = (r0 - target0) * (target0 > r0 ? rt.attack : rt.release) + target0;
        const float g0 = gainFor (r0);
        const float v0 = go * (g0 * in0 * gs);
        // The first band replaces the input, already copied into the band buffers, and later bands
        // add to it, so band 0 must run first.
        out[0][i] = first ? 0.0f + v0 : out[0][i] + v0;
        peak = std::max (peak, r0 * ga);

        if (numChannels > 1)
        {
            float& r1 = rt.reduction[1];
            const bool same = r1 == r0;
            r1 = (r1 - target1) * (target1 > r1 ? rt.attack : rt.release) + target1;
            const float g1 = (same && target1 == target0) ? g0 : gainFor (r1);
            const float v1 = go * (g1 * in1 * gs);
            out[1][i] = first ? 0.0f + v1 : out[1][i] + v1;
            peak = std::max (peak, r1 * ga);
        }
    }
    return peak;
}
} // namespace span
