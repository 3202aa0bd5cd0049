#include "dsp/MultibandEngine.h"

#include "dsp/DbLanes.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numbers>

namespace span
{
using namespace db_lanes;

void Ramp::setTarget (float newTarget) noexcept
{
    // Only a real change restarts the ramp; re-sending the same target every block must not stretch it.
    const float difference = std::abs (newTarget - target);
    const float scale = std::max (std::abs (newTarget), std::abs (target));
    if (!(difference > scale * FLT_EPSILON && difference > FLT_MIN))
        return;

    target = newTarget;
    if (length <= 0)
    {
        value = target;
        remaining = 0;
        step = 0.0f;
        return;
    }
    remaining = length;
    step = (target - value) / static_cast<float> (length);
}

namespace
{
    float clampedSplit (float wanted, double lower, double limit) noexcept
    {
        const double f = std::isfinite (wanted) ? static_cast<double> (wanted) : 0.0;
        return static_cast<float> (std::min (std::max (lower, f), limit));
    }
} // namespace

MultibandEngine::MultibandEngine() noexcept
{
    prepare (48000.0);
}

float MultibandEngine::levelDb (float level) noexcept
{
    float db;
    levelLanes (level, db);
    return db;
}

void MultibandEngine::levelsDb (Path onPath, const float* levels, float* out, int n) noexcept
{
    if (available (onPath))
        onLanes (onPath, LevelOp{}, levels, out, n);
}

float MultibandEngine::gainOf (float reductionDb) noexcept
{
    float gain;
    gainLanes (reductionDb, gain);
    return gain;
}

void MultibandEngine::gainsOf (Path onPath, const float* reductionsDb, float* out, int n) noexcept
{
    if (available (onPath))
        onLanes (onPath, GainOp{}, reductionsDb, out, n);
}

void MultibandEngine::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    const int gainLength = static_cast<int> (std::floor (0.03 * sampleRate));
    const int factorLength = static_cast<int> (std::floor (0.02 * sampleRate));
    for (auto& band : runtime)
    {
        band.gain.length = gainLength;
        band.solo.length = factorLength;
        band.activity.length = factorLength;
    }
    reset();

    designedRate = 0.0;
    Settings current;
    current.bands = bands;
    current.splitHz = wantedSplitHz;
    current.linkPercent = linkPercent;
    updateDesign (current);
}

void MultibandEngine::reset() noexcept
{
    crossoverState = {};
    for (auto& band : runtime)
    {
        band.meanSquare = {};
        band.reduction = {};
        band.gain = Ramp{ 1.0f, 1.0f, 0, 0.0f, band.gain.length };
        band.solo = Ramp{ 1.0f, 1.0f, 0, 0.0f, band.solo.length };
        band.activity = Ramp{ 1.0f, 1.0f, 0, 0.0f, band.activity.length };
    }
    for (auto& shown : shownReductionDb)
        shown.store (0.0f, std::memory_order_relaxed);
}

void MultibandEngine::settleRamps() noexcept
{
    for (auto& band : runtime)
        for (auto* ramp : { &band.gain, &band.solo, &band.activity })
            ramp->jumpToTarget();
}

void MultibandEngine::setSettings (const Settings& settings) noexcept
{
    updateDesign (settings);

    bool anySolo = false;
    for (const auto& band : bands)
        anySolo = anySolo || band.solo;

    for (std::size_t b = 0; b < bands.size(); ++b)
    {
        const auto& band = bands[b];
        auto& rt = runtime[b];
        const float gainTarget =
            band.bypass ? 1.0f : (band.gainDb > -100.0f ? std::pow (10.0f, band.gainDb / 20.0f) : 0.0f);
        rt.gain.setTarget (std::isfinite (gainTarget) ? gainTarget : 1.0f);
        rt.solo.setTarget ((!anySolo || band.solo) ? 1.0f : 0.0f);
        rt.activity.setTarget (band.bypass ? 0.0f : 1.0f);
    }
}

void MultibandEngine::updateDesign (const Settings& settings) noexcept
{
    bands = settings.bands;
    linkPercent = settings.linkPercent;
    wantedSplitHz = settings.splitHz;

    const double limit = corvanel::designLimitRatio * sampleRate;
    splitHz[0] = clampedSplit (settings.splitHz[0], 16.2, limit);
    for (std::size_t i = 1; i < splitHz.size(); ++i)
        splitHz[i] = clampedSplit (settings.splitHz[i], 1.08 * static_cast<double> (splitHz[i - 1]), limit);

    const bool rateChanged = designedRate != sampleRate;
    for (std::size_t j = 0; j < splitHz.size(); ++j)
    {
        if (!rateChanged && std::abs (static_cast<double> (splitHz[j]) - designedHz[j]) < 1e-6)
            continue;

        const double w = 2.0 * std::numbers::pi * static_cast<double> (splitHz[j]) / sampleRate;
        const double cosW = std::cos (w);
        const double alpha = std::sin (w) / std::numbers::sqrt2;
        const double a0 = 1.0 + alpha;
        const double a1 = -2.0 * cosW / a0;
        const double a2 = (1.0 - alpha) / a0;
        auto& x = crossovers[j];
        x.lowPass = { (1.0 - cosW) / 2.0 / a0, (1.0 - cosW) / a0, (1.0 - cosW) / 2.0 / a0, a1, a2 };
        x.highPass = { (1.0 + cosW) / 2.0 / a0, -(1.0 + cosW) / a0, (1.0 + cosW) / 2.0 / a0, a1, a2 };
        x.allPass = { a2, a1, 1.0, a1, a2 };
        designedHz[j] = splitHz[j];
    }
    designedRate = sampleRate;

    for (std::size_t b = 0; b < bands.size(); ++b)
    {
        const auto& band = bands[b];
        auto& rt = runtime[b];
        const double lowEdge = b == 0 ? 30.0 : static_cast<double> (splitHz[b - 1]);
        const double detectorTime = std::clamp (2.0 / lowEdge, 0.003, 0.03);
        rt.detector = static_cast<float> (1.0 - std::exp (-1.0 / (sampleRate * detectorTime)));

        const double attack = !(band.attackMs >= 0.05f) ? 0.00005 : std::min (band.attackMs, 500.0f) / 1000.0;
        const double release = !(band.releaseMs >= 2.0f) ? 0.002 : std::min (band.releaseMs, 5000.0f) / 1000.0;
        rt.attack = static_cast<float> (std::exp (-1.0 / (sampleRate * attack)));
        rt.release = static_cast<float> (std::exp (-1.0 / (sampleRate * release)));

        rt.ratio = band.ratio > 1.0f ? band.ratio : 1.0f;
        rt.rangeLimit = std::max (band.rangeDb, 0.0f);
        rt.compresses = !band.bypass && rt.ratio > 1.0f && rt.rangeLimit > 0.0f && std::isfinite (band.thresholdDb) &&
                        std::isfinite (band.kneeDb) && std::isfinite (rt.ratio) && std::isfinite (rt.rangeLimit);
        rt.quietBelow = 0.0f;
        rt.loudAbove = std::numeric_limits<float>::infinity();
        if (!rt.compresses)
            continue;

        // Below quietBelow the knee gives no reduction and from loudAbove on the reduction is held at the range.
        // The margins (0.001 dB and more) lie far beyond float rounding and the level's error (5e-6 dB), so the
        // targets take these values exactly where the full computation gives them.
        const double threshold = band.thresholdDb;
        const double knee = band.kneeDb < 0.1f ? 0.0 : static_cast<double> (band.kneeDb);
        rt.quietBelow = static_cast<float> (std::pow (10.0, (threshold - knee / 2.0 - 0.001) / 20.0));
        const double slope = 1.0 - 1.0 / static_cast<double> (rt.ratio);
        const double fullOver = std::max (rt.rangeLimit / slope * (1.0 + 1e-4) + 0.01, knee / 2.0 + 0.01);
        const double loud = std::pow (10.0, (threshold + fullOver) / 20.0);
        if (loud < static_cast<double> (std::numeric_limits<float>::max()))
            rt.loudAbove = static_cast<float> (loud);
    }
}

void MultibandEngine::processChunk (float** io, int numChannels, int numSamples) noexcept
{
    if (io == nullptr || io[0] == nullptr || numSamples <= 0)
        return;
    numChannels = std::clamp (numChannels, 1, maxChannels);
    if (numChannels == 2 && io[1] == nullptr)
        numChannels = 1;

    for (int offset = 0; offset < numSamples; offset += maxChunk)
    {
        float* part[maxChannels] = { io[0] + offset, numChannels > 1 ? io[1] + offset : nullptr };
        process (part, numChannels, std::min (maxChunk, numSamples - offset));
    }
}

void MultibandEngine::process (float** io, int numChannels, int numSamples) noexcept
{
    if (numChannels == 2)
    {
        splitBands<2> (io, numSamples);
        detect<2> (numSamples);
    }
    else
    {
        splitBands<1> (io, numSamples);
        detect<1> (numSamples);
    }

    if (numChannels == 2)
        reduce<2> (numSamples);
    else
        reduce<1> (numSamples);

    for (int b = 0; b < numBands; ++b)
    {
        const float shown = numChannels == 2 ? runBand<2> (b, numSamples, io) : runBand<1> (b, numSamples, io);
        shownReductionDb[static_cast<std::size_t> (b)].store (shown, std::memory_order_relaxed);
    }

    clearNonFiniteState();
}

// A NaN or an infinity, once in a recursion or a detector, would stay there for good: every later sample of
// the band would be NaN, or its compressor would never act again.
void MultibandEngine::clearNonFiniteState() noexcept
{
    auto clearStates = [] (ChannelStates& states)
    {
        for (auto& s : states)
            shape::clearIfNotFinite (s);
    };
    for (std::size_t j = 0; j < numSplits; ++j)
        for (std::size_t k = 0; k < 2; ++k)
        {
            clearStates (crossoverState.lowPass[j][k]);
            clearStates (crossoverState.highPass[j][k]);
        }
    for (auto& states : crossoverState.allPass)
        clearStates (states);

    for (auto& band : runtime)
        for (std::size_t c = 0; c < maxChannels; ++c)
        {
            if (!std::isfinite (band.meanSquare[c]))
                band.meanSquare[c] = 0.0f;
            if (!std::isfinite (band.reduction[c]))
                band.reduction[c] = 0.0f;
        }
}

// The detectors of all six bands run in one loop: each is a short recursion, and running them side by side,
// each in a register of its own, lets them overlap. The loop keeps every mean square; the levels that the knee
// reads follow in a second pass, band by band, where the square roots no longer sit between the recursions and
// the compiler can take several samples at once.
template <int C>
void MultibandEngine::detect (int numSamples) noexcept
{
    std::array<std::array<float, 2>, numBands> ms;
    std::array<float, numBands> det;
    for (std::size_t b = 0; b < numBands; ++b)
    {
        ms[b] = runtime[b].meanSquare;
        det[b] = runtime[b].detector;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        const auto n = static_cast<std::size_t> (i);
#pragma GCC unroll 6
        for (std::size_t b = 0; b < numBands; ++b)
        {
#pragma GCC unroll 2
            for (std::size_t c = 0; c < static_cast<std::size_t> (C); ++c)
            {
                const float x = bandBuffers[b][c][n];
                ms[b][c] += (x * x - ms[b][c]) * det[b];
                levels[b][c][n] = ms[b][c];
            }
        }
    }

    for (std::size_t b = 0; b < numBands; ++b)
    {
        runtime[b].meanSquare[0] = ms[b][0];
        if constexpr (C == 2)
            runtime[b].meanSquare[1] = ms[b][1];
    }

    const float k = std::clamp (linkPercent / 100.0f, 0.0f, 1.0f);
    for (std::size_t b = 0; b < numBands; ++b)
    {
        if (!runtime[b].compresses)
            continue;
        float* __restrict l0 = levels[b][0].data();
        float* __restrict l1 = levels[b][1].data();
        for (int i = 0; i < numSamples; ++i)
        {
            const float rms0 = std::sqrt (std::max (l0[i], 0.0f));
            const float rms1 = C == 2 ? std::sqrt (std::max (l1[i], 0.0f)) : 0.0f;
            const float linked = std::max (rms0, rms1);
            l0[i] = std::max (1e-6f, k * linked + (1.0f - k) * rms0);
            if constexpr (C == 2)
                l1[i] = std::max (1e-6f, k * linked + (1.0f - k) * rms1);
        }
    }
}

namespace
{
    // One band's share of one channel's output, with its static gain and solo factor held still: the same
    // arithmetic as a moving ramp's, sample by sample, without a gain where the band is not turned down.
    template <bool First>
    void addRestingBand (float* __restrict out, const float* __restrict x, const float* __restrict bandGain, float gs,
                         float go, int numSamples) noexcept
    {
        if (bandGain != nullptr)
            for (int i = 0; i < numSamples; ++i)
                out[i] = (First ? 0.0f : out[i]) + go * (bandGain[i] * x[i] * gs);
        else
            for (int i = 0; i < numSamples; ++i)
                out[i] = (First ? 0.0f : out[i]) + go * (1.0f * x[i] * gs);
    }
} // namespace

namespace
{
    // The largest reduction times the activity factor, from a running peak. Reductions are never negative
    // zeros or NaNs, so the largest value does not depend on the order in which the samples are compared:
    // several running maxima side by side give the one-at-a-time result without waiting on each other.
    float largestReduction (const float* reduction, float activity, int numSamples, float peak) noexcept
    {
        std::array<float, 8> lanes;
        lanes.fill (peak);
        int i = 0;
        for (; i + 8 <= numSamples; i += 8)
            for (std::size_t k = 0; k < 8; ++k)
                lanes[k] = std::max (lanes[k], reduction[static_cast<std::size_t> (i) + k] * activity);
        for (; i < numSamples; ++i)
            peak = std::max (peak, reduction[i] * activity);
        for (const float v : lanes)
            peak = std::max (peak, v);
        return peak;
    }
} // namespace

namespace
{
    // One reduction smoother over a chunk: r = (r - t) * (t > r ? attack : release) + t.
    struct Smoother
    {
        const float* target;
        float* reduction;
        float* state;
        float attack, release;
    };

    // N smoothers side by side, each in registers of its own, so that their recursions overlap.
    template <std::size_t N>
    void smoothSideBySide (const Smoother* s, int numSamples) noexcept
    {
        std::array<float, N> r, attack, release;
        for (std::size_t k = 0; k < N; ++k)
        {
            r[k] = *s[k].state;
            attack[k] = s[k].attack;
            release[k] = s[k].release;
        }
        for (int i = 0; i < numSamples; ++i)
        {
            std::array<float, N> t;
            for (std::size_t k = 0; k < N; ++k)
                t[k] = s[k].target[i];
            for (std::size_t k = 0; k < N; ++k)
            {
                r[k] = (r[k] - t[k]) * (t[k] > r[k] ? attack[k] : release[k]) + t[k];
                s[k].reduction[i] = r[k];
            }
        }
        for (std::size_t k = 0; k < N; ++k)
            *s[k].state = r[k];
    }

    void smoothAll (const Smoother* s, std::size_t count, int numSamples) noexcept
    {
        for (; count >= 4; count -= 4, s += 4)
            smoothSideBySide<4> (s, numSamples);
        if (count == 3)
            smoothSideBySide<3> (s, numSamples);
        else if (count == 2)
            smoothSideBySide<2> (s, numSamples);
        else if (count == 1)
            smoothSideBySide<1> (s, numSamples);
    }
} // namespace

// The dynamics run in passes over the chunk (detector, reduction target, smoothing, gain, output) so that the
// independent per-sample work - logarithms and powers, several samples at a time - is not stalled behind the
// recursions, and the smoothing recursions of all bands run side by side. Every sample gets the arithmetic of
// the per-sample description, with levelDb and gainOf for the logarithm and the power.
template <int C>
void MultibandEngine::reduce (int numSamples) noexcept
{
    const float k = std::clamp (linkPercent / 100.0f, 0.0f, 1.0f);
    const bool sharedTarget = C == 1 || k == 1.0f;

    // Reduction targets, in place over the levels, several levels at a time.
    for (std::size_t b = 0; b < numBands; ++b)
    {
        const auto& band = bands[b];
        const auto& rt = runtime[b];
        if (!rt.compresses)
            continue;
        const TargetOp op{ { band.thresholdDb, band.kneeDb, band.kneeDb / 2.0f, 2.0f * band.kneeDb,
                             1.0f - 1.0f / rt.ratio, rt.rangeLimit, rt.quietBelow, rt.loudAbove } };
        for (std::size_t c = 0; c < (sharedTarget ? 1 : static_cast<std::size_t> (C)); ++c)
            onLanes (path, op, levels[b][c].data(), levels[b][c].data(), numSamples);
    }

    // Smoothing, each channel in place over its own targets (a channel that shares the first channel's targets
    // but not its reduction takes a copy). A channel whose reduction rests at 0 and cannot rise has none; a
    // channel of a band that cannot compress releases toward 0.
    std::array<Smoother, numBands * maxChannels> smoothers;
    std::size_t count = 0;
    const float* zeros = nullptr;
    for (std::size_t b = 0; b < numBands; ++b)
    {
        auto& rt = runtime[b];
        follows[b] = C == 2 && sharedTarget && rt.reduction[0] == rt.reduction[1];
        reducing[b] = { false, false };
        for (std::size_t c = 0; c < static_cast<std::size_t> (C); ++c)
        {
            if (c == 1 && follows[b])
            {
                reducing[b][1] = reducing[b][0];
                continue;
            }
            if (!rt.compresses && rt.reduction[c] == 0.0f)
                continue;
            reducing[b][c] = true;
            const float* target = levels[b][c].data();
            if (rt.compresses && c == 1 && sharedTarget)
                std::copy_n (levels[b][0].begin(), numSamples, levels[b][1].begin());
            if (!rt.compresses)
            {
                if (zeros == nullptr)
                {
                    std::fill_n (scratch[2].begin(), numSamples, 0.0f);
                    zeros = scratch[2].data();
                }
                target = zeros;
            }
            smoothers[count++] = { target, levels[b][c].data(), &rt.reduction[c], rt.attack, rt.release };
        }
    }
    smoothAll (smoothers.data(), count, numSamples);

    for (std::size_t b = 0; b < numBands; ++b)
        if (follows[b])
            runtime[b].reduction[1] = runtime[b].reduction[0];
}

template <int C>
float MultibandEngine::runBand (int bandIndex, int numSamples, float* const* out) noexcept
{
    const auto b = static_cast<std::size_t> (bandIndex);
    auto& rt = runtime[b];
    const float* x0 = bandBuffers[b][0].data();
    const float* x1 = bandBuffers[b][1].data();
    const float* r0 = levels[b][0].data();
    const float* r1 = follows[b] ? r0 : levels[b][1].data();
    float* g0 = scratch[0].data();
    float* g1 = follows[b] ? g0 : scratch[1].data();
    const bool active0 = reducing[b][0];
    const bool active1 = C == 2 && reducing[b][1];

    if (active0)
        onLanes (path, GainOp{}, r0, g0, numSamples);
    if (active1 && !follows[b])
        onLanes (path, GainOp{}, r1, g1, numSamples);

    // Output: the band times its gain and static gain, weighted by the solo factor, summed over the bands. The
    // ramps run on local copies so that the output stores cannot force them through memory.
    const bool first = bandIndex == 0;
    float peak = 0.0f;
    Ramp gain = rt.gain, solo = rt.solo, activity = rt.activity;
    if (gain.remaining <= 0 && solo.remaining <= 0 && activity.remaining <= 0)
    {
        // Ramps at rest give their targets at every step, so the factors hold still over the chunk and the
        // samples can be taken several at a time.
        gain.value = gain.target;
        solo.value = solo.target;
        activity.value = activity.target;
        for (int c = 0; c < C; ++c)
        {
            const float* bandGain = c == 0 ? (active0 ? g0 : nullptr) : (active1 ? g1 : nullptr);
            if (first)
                addRestingBand<true> (out[c], c == 0 ? x0 : x1, bandGain, gain.value, solo.value, numSamples);
            else
                addRestingBand<false> (out[c], c == 0 ? x0 : x1, bandGain, gain.value, solo.value, numSamples);
        }
        // A channel that follows the other exactly adds nothing to the peak.
        if (active0)
            peak = largestReduction (r0, activity.value, numSamples, peak);
        if (C == 2 && active1 && r1 != r0)
            peak = largestReduction (r1, activity.value, numSamples, peak);
    }
    else
        for (int i = 0; i < numSamples; ++i)
        {
            const float gs = gain.next();
            const float go = solo.next();
            const float ga = activity.next();
            const float ga0 = active0 ? g0[i] : 1.0f;
            const float v0 = go * (ga0 * x0[i] * gs);
            out[0][i] = (first ? 0.0f : out[0][i]) + v0;
            if (active0)
                peak = std::max (peak, r0[i] * ga);
            if constexpr (C == 2)
            {
                const float ga1 = active1 ? g1[i] : 1.0f;
                const float v1 = go * (ga1 * x1[i] * gs);
                out[1][i] = (first ? 0.0f : out[1][i]) + v1;
                if (active1)
                    peak = std::max (peak, r1[i] * ga);
            }
        }
    rt.gain = gain;
    rt.solo = solo;
    rt.activity = activity;
    return peak;
}
} // namespace span
