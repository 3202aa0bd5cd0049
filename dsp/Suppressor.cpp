#include "dsp/Suppressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace shape
{
namespace suppressor_detail
{
    namespace
    {
        float finiteOr (float value, float fallback) noexcept
        {
            return std::isfinite (value) ? value : fallback;
        }

        double smoothstep (double v) noexcept
        {
            return v * v * (3.0 - 2.0 * v);
        }
    } // namespace

    double sensitivityAt (const std::array<float, corvanel::numSensitivities>& values, double f) noexcept
    {
        if (f <= sensitivityFreqs.front())
            return values.front();
        if (f >= sensitivityFreqs.back())
            return values.back();

        size_t i = 0;
        while (i + 2 < sensitivityFreqs.size() && f >= sensitivityFreqs[i + 1])
            ++i;

        const double fLo = sensitivityFreqs[i], fHi = sensitivityFreqs[i + 1];
        const double t = std::log (f / fLo) / std::log (fHi / fLo);
        return values[i] + t * t * (3.0 - 2.0 * t) * (static_cast<double> (values[i + 1]) - values[i]);
    }
} // namespace suppressor_detail

template <int Order, int Overlap>
BasicSuppressor<Order, Overlap>::BasicSuppressor()
    : fft (Order)
    , window (static_cast<size_t> (fftSize))
    , smoothedPower (static_cast<size_t> (numBins))
    , binGainDb (static_cast<size_t> (numBins))
    , shown (static_cast<size_t> (numBins))
    , linearGain (static_cast<size_t> (2 * numBins))
    , levelPrefix (static_cast<size_t> (numBins + 1))
    , targetPrefix (static_cast<size_t> (numBins + 1))
    , binThresholdDb (static_cast<size_t> (numBins))
    , binWeight (static_cast<size_t> (numBins))
    , localSpan (static_cast<size_t> (numBins))
    , baseSpan (static_cast<size_t> (numBins))
    , leftSpan (static_cast<size_t> (numBins))
    , rightSpan (static_cast<size_t> (numBins))
    , gainSpan (static_cast<size_t> (numBins))
    , hasFlanks (static_cast<size_t> (numBins))
    , reciprocal (static_cast<size_t> (numBins + 1))
{
    constexpr double twoPi = 6.283185307179586476925286766559;
    for (int i = 0; i < fftSize; ++i)
        window[static_cast<size_t> (i)] =
            static_cast<float> (std::sqrt (0.5 - 0.5 * std::cos (twoPi * i / static_cast<double> (fftSize))));

    // A mean over n bins multiplies by 1 / n from here instead of dividing
    // by n for each of the five means of every bin in every frame.
    reciprocal[0] = 0.0;
    for (int n = 1; n <= numBins; ++n)
        reciprocal[static_cast<size_t> (n)] = 1.0 / static_cast<double> (n);

    for (int c = 0; c < maxChannels; ++c)
    {
        inputRing[c].assign (static_cast<size_t> (ringSize), 0.0f);
        outputRing[c].assign (static_cast<size_t> (ringSize), 0.0f);
        spectrum[c].assign (static_cast<size_t> (2 * fftSize), 0.0f);
    }

    reset();
}

template <int Order, int Overlap>
void BasicSuppressor<Order, Overlap>::prepare (double newSampleRate) noexcept
{
    if (std::isfinite (newSampleRate) && newSampleRate > 0.0)
        sampleRate = newSampleRate;
    tablesDirty = true;
    reset();
}

template <int Order, int Overlap>
void BasicSuppressor<Order, Overlap>::reset() noexcept
{
    for (int c = 0; c < maxChannels; ++c)
    {
        std::fill (inputRing[c].begin(), inputRing[c].end(), 0.0f);
        std::fill (outputRing[c].begin(), outputRing[c].end(), 0.0f);
    }
    count = 0;
    std::fill (smoothedPower.begin(), smoothedPower.end(), 1.0e-6f);
    std::fill (binGainDb.begin(), binGainDb.end(), 0.0f);
    for (auto& g : shown)
        g.store (0.0f, std::memory_order_relaxed);
}

template <int Order, int Overlap>
void BasicSuppressor<Order, Overlap>::setSettings (const SuppressorSettings& newSettings) noexcept
{
    using suppressor_detail::finiteOr;
    const SuppressorSettings defaults;
    SuppressorSettings s = newSettings;

    // Non-finite values would turn every later frame into NaN, so they
    // fall back to the defaults; the width is bounded so that window
    // half-widths stay finite.
    s.depth = finiteOr (s.depth, 0.0f);
    s.thresholdDb = finiteOr (s.thresholdDb, defaults.thresholdDb);
    s.widthOctaves = std::clamp (finiteOr (s.widthOctaves, defaults.widthOctaves), 0.0f, 8.0f);
    s.attackMs = finiteOr (s.attackMs, defaults.attackMs);
    s.releaseMs = finiteOr (s.releaseMs, defaults.releaseMs);
    s.lowHz = finiteOr (s.lowHz, defaults.lowHz);
    s.highHz = finiteOr (s.highHz, defaults.highHz);
    s.mix = finiteOr (s.mix, defaults.mix);
    for (auto& q : s.sensitivityDb)
        q = finiteOr (q, -24.0f);

    if (s.lowHz != settings.lowHz || s.highHz != settings.highHz || s.thresholdDb != settings.thresholdDb ||
        s.widthOctaves != settings.widthOctaves || s.sensitivityDb != settings.sensitivityDb)
        tablesDirty = true;

    settings = s;
}

template <int Order, int Overlap>
void BasicSuppressor<Order, Overlap>::pushSample (const float* in, float* out) noexcept
{
    const auto n = count;
    const auto writeIndex = static_cast<size_t> (n & (ringSize - 1));
    for (int c = 0; c < channels; ++c)
        inputRing[c][writeIndex] = in[c];
    count = n + 1;

    if (count % hopSize == 0 && count >= fftSize)
        processSlice();

    if (count <= fftSize)
    {
        for (int c = 0; c < channels; ++c)
            out[c] = 0.0f;
        return;
    }

    const auto readIndex = static_cast<size_t> ((count - fftSize - 1) & (ringSize - 1));
    const float mix = settings.mix;
    for (int c = 0; c < channels; ++c)
    {
        const float wet = outputRing[c][readIndex];
        const float dry = inputRing[c][readIndex];
        outputRing[c][readIndex] = 0.0f;
        float y = mix == 1.0f ? wet : dry + mix * (wet - dry);
        if (settings.deltaOut)
            y = dry - y;
        out[c] = y;
    }
}

template <int Order, int Overlap>
void BasicSuppressor<Order, Overlap>::process (float* const* channelData, int numChannels, int numSamples) noexcept
{
    if (numChannels <= 0 || numSamples <= 0)
        return;
    setChannels (numChannels);

    // Gives exactly what pushSample gives sample by sample, one stretch
    // up to the next frame at a time so that the ring work runs as plain
    // copies. Inside such a stretch nothing depends on the order: each
    // output reads the rings fftSize samples behind its input, and the
    // frame at the end of the stretch writes only from count - fftSize
    // on, ahead of every index the stretch reads or clears.
    for (int done = 0; done < numSamples;)
    {
        const int toFrame = hopSize - static_cast<int> (count % hopSize);
        const int n = std::min (numSamples - done, toFrame);
        const std::int64_t first = count;

        for (int c = 0; c < channels; ++c)
            writeRing (inputRing[c].data(), first, channelData[c] + done, n);
        count = first + n;

        if (count % hopSize == 0 && count >= fftSize)
            processSlice();

        // Samples up to the fftSize-th are silent while the rings fill.
        const int silent = static_cast<int> (std::clamp<std::int64_t> (fftSize - first, 0, n));
        for (int c = 0; c < channels; ++c)
        {
            float* out = channelData[c] + done;
            std::fill (out, out + silent, 0.0f);
            readOutput (c, first + silent - fftSize, out + silent, n - silent);
        }
        done += n;
    }
}

template <int Order, int Overlap>
void BasicSuppressor<Order, Overlap>::processSlice() noexcept
{
    if (tablesDirty)
        rebuildTables();

    const double hopSeconds = hopSize / sampleRate;
    const auto start = static_cast<size_t> ((count - fftSize) & (ringSize - 1));
    // The frame lies in the ring in at most two pieces: from start to the
    // ring's end, then from the ring's beginning.
    const size_t firstPiece = std::min<size_t> (fftSize, ringSize - start);

    // Analysis: the channel average of the unnormalised power.
    for (int c = 0; c < channels; ++c)
    {
        float* data = spectrum[c].data();
        const float* ring = inputRing[c].data();
        for (size_t i = 0; i < firstPiece; ++i)
            data[i] = ring[start + i] * window[i];
        for (size_t i = firstPiece; i < fftSize; ++i)
            data[i] = ring[i - firstPiece] * window[i];
        fft.performRealOnlyForwardTransform (data, true);
    }

    const double tauMs = std::min (40.0, std::max (6.0, 0.3 * static_cast<double> (settings.releaseMs)));
    const double a = std::exp (-hopSeconds / (tauMs * 0.001));
    // 1 / channels is exact for one or two channels, so multiplying by it
    // is the same as dividing.
    const double perChannel = 1.0 / channels;
    const float* x0 = spectrum[0].data();
    const float* x1 = spectrum[channels > 1 ? 1 : 0].data();
    for (size_t k = 0; k < numBins; ++k)
    {
        const double re0 = x0[2 * k], im0 = x0[2 * k + 1];
        double p = re0 * re0 + im0 * im0;
        if (channels > 1)
        {
            const double re1 = x1[2 * k], im1 = x1[2 * k + 1];
            p += re1 * re1 + im1 * im1;
        }
        p *= perChannel;

        const auto next = static_cast<float> (a * smoothedPower[k] + (1.0 - a) * p);
        // A non-finite input must not poison the measured spectrum for good.
        smoothedPower[k] = std::isfinite (next) ? next : 1.0e-6f;
    }

    // The levels in dB go straight into their running sums (the same
    // additions in the same order as a separate pass over the levels).
    // 10 log10 is taken through the natural log: the same within a
    // rounding step, at a fraction of the cost of log10.
    constexpr double dbPerLn = 4.3429448190325182765112891891661; // 10 / ln(10)
    double* levelSums = levelPrefix.data();
    double runningLevel = 0.0;
    levelSums[0] = 0.0;
    for (size_t k = 0; k < numBins; ++k)
    {
        runningLevel += dbPerLn * std::log (static_cast<double> (smoothedPower[k]) + 1.0e-12);
        levelSums[k + 1] = runningLevel;
    }

    // Local level, baseline (raised to either flank beside the bin) and
    // the gain target per bin; bin 0 is never reduced. The windows of
    // every mean come from tables that follow the width and the rate.
    // The running sums of the targets build up the same way, for the
    // smoothing across frequency.
    const double depth = settings.depth;
    double* targetSums = targetPrefix.data();
    double runningTarget = 0.0; // bin 0's target is 0
    targetSums[0] = 0.0;
    targetSums[1] = runningTarget;
    for (size_t k = 1; k < numBins; ++k)
    {
        const double localLevel = spanMean (levelSums, localSpan[k]);
        double base = spanMean (levelSums, baseSpan[k]);
        // The baseline is at least the level of either flank beside the
        // bin, so a narrow peak cannot pull its own baseline up to itself
        // and hide.
        if (hasFlanks[k])
            base = std::max ({ base, spanMean (levelSums, leftSpan[k]), spanMean (levelSums, rightSpan[k]) });

        const double excess = std::max (0.0, localLevel - base - binThresholdDb[k]);
        const double r = std::clamp (2.0 * depth * excess, 0.0, 24.0);
        const double target = -r * binWeight[k];
        runningTarget += target;
        targetSums[k + 1] = runningTarget;
    }

    // Smoothing across frequency, then in time.
    constexpr double dbToLog = 0.11512925464970228420089957273422; // ln(10) / 20
    const double attackCoeff =
        std::exp (-hopSeconds / (std::max (static_cast<double> (settings.attackMs), 0.5) * 0.001));
    const double releaseCoeff =
        std::exp (-hopSeconds / (std::max (static_cast<double> (settings.releaseMs), 5.0) * 0.001));

    for (size_t k = 0; k < numBins; ++k)
    {
        const double gs = spanMean (targetSums, gainSpan[k]);
        const double old = binGainDb[k];
        const double coeff = gs < old ? attackCoeff : releaseCoeff;
        binGainDb[k] = static_cast<float> (old + (gs - old) * (1.0 - coeff));
    }

    // The linear gain of each bin, twice over so that it lines up with
    // the interleaved real and imaginary parts. Any exponent in
    // (-2^-26, 0] gives a value that rounds to 1 as a float, so bins at
    // rest (or all but back at rest) skip the call.
    for (size_t k = 0; k < numBins; ++k)
    {
        const double x = binGainDb[k] * dbToLog;
        const float g = (x <= 0.0 && x > -0x1p-26) ? 1.0f : static_cast<float> (std::exp (x));
        linearGain[2 * k] = g;
        linearGain[2 * k + 1] = g;
    }

    // Synthesis: the window again and 2 / Overlap (0.25 for eight frames)
    // give unity gain wherever no bin is turned down.
    constexpr float olaScale = 2.0f / static_cast<float> (Overlap);
    for (int c = 0; c < channels; ++c)
    {
        float* data = spectrum[c].data();
        for (size_t j = 0; j < 2 * numBins; ++j)
            data[j] *= linearGain[j];
        fft.performRealOnlyInverseTransform (data);

        float* ring = outputRing[c].data();
        for (size_t i = 0; i < firstPiece; ++i)
            ring[start + i] += data[i] * window[i] * olaScale;
        for (size_t i = firstPiece; i < fftSize; ++i)
            ring[i - firstPiece] += data[i] * window[i] * olaScale;
    }

    for (size_t k = 0; k < numBins; ++k)
        shown[k].store (binGainDb[k], std::memory_order_relaxed);
}

template <int Order, int Overlap>
float BasicSuppressor<Order, Overlap>::shownGainDb (int bin) const noexcept
{
    return shown[static_cast<size_t> (std::clamp (bin, 0, numBins - 1))].load (std::memory_order_relaxed);
}

template <int Order, int Overlap>
void BasicSuppressor<Order, Overlap>::copyShownGainDb (float* dest) const noexcept
{
    for (int k = 0; k < numBins; ++k)
        dest[k] = shown[static_cast<size_t> (k)].load (std::memory_order_relaxed);
}

template <int Order, int Overlap>
double BasicSuppressor<Order, Overlap>::spanMean (const double* sums, BinSpan span) const noexcept
{
    return (sums[span.hi + 1] - sums[span.lo]) * reciprocal[static_cast<size_t> (span.hi - span.lo + 1)];
}

template <int Order, int Overlap>
int BasicSuppressor<Order, Overlap>::lowerBin (double x) noexcept
{
    return static_cast<int> (std::max (0.0, std::floor (x)));
}

template <int Order, int Overlap>
int BasicSuppressor<Order, Overlap>::upperBin (double x) noexcept
{
    return static_cast<int> (std::min (static_cast<double> (numBins - 1), std::ceil (x)));
}

template <int Order, int Overlap>
void BasicSuppressor<Order, Overlap>::writeRing (float* ring, std::int64_t at, const float* source, int n) noexcept
{
    const auto start = static_cast<size_t> (at & (ringSize - 1));
    const size_t firstPiece = std::min (static_cast<size_t> (n), ringSize - start);
    std::memcpy (ring + start, source, firstPiece * sizeof (float));
    std::memcpy (ring, source + firstPiece, (static_cast<size_t> (n) - firstPiece) * sizeof (float));
}

template <int Order, int Overlap>
void BasicSuppressor<Order, Overlap>::readOutput (int c, std::int64_t at, float* dest, int n) noexcept
{
    float* wetRing = outputRing[c].data();
    const float* dryRing = inputRing[c].data();
    const float mix = settings.mix;
    const bool deltaOut = settings.deltaOut;
    auto position = static_cast<size_t> (at & (ringSize - 1));

    while (n > 0)
    {
        const int piece = static_cast<int> (std::min (static_cast<size_t> (n), ringSize - position));
        float* wet = wetRing + position;
        const float* dry = dryRing + position;
        if (mix == 1.0f && !deltaOut)
        {
            std::memcpy (dest, wet, static_cast<size_t> (piece) * sizeof (float));
        }
        else
        {
            for (int i = 0; i < piece; ++i)
            {
                float y = mix == 1.0f ? wet[i] : dry[i] + mix * (wet[i] - dry[i]);
                if (deltaOut)
                    y = dry[i] - y;
                dest[i] = y;
            }
        }
        std::fill (wet, wet + piece, 0.0f);
        dest += piece;
        n -= piece;
        position = 0;
    }
}

template <int Order, int Overlap>
void BasicSuppressor<Order, Overlap>::rebuildTables() noexcept
{
    using suppressor_detail::smoothstep;
    const double binHz = sampleRate / fftSize;
    const double lowHz = settings.lowHz, highHz = settings.highHz;

    binThresholdDb[0] = 0.0;
    binWeight[0] = 0.0;
    for (int k = 1; k < numBins; ++k)
    {
        const double f = k * binHz;
        const double q = suppressor_detail::sensitivityAt (settings.sensitivityDb, f);
        const auto i = static_cast<size_t> (k);
        binThresholdDb[i] = settings.thresholdDb - (q > 0.0 ? 0.6 * q : q);

        // A limit at or below 0 Hz acts as 0 Hz would: the low fade
        // fully open, the high fade fully closed.
        const double x = lowHz > 0.0 ? std::clamp (std::log2 (f / lowHz) + 0.5, 0.0, 1.0) : 1.0;
        const double y = highHz > 0.0 ? std::clamp (std::log2 (highHz / f) + 0.5, 0.0, 1.0) : 0.0;
        const double e = std::clamp ((q + 24.0) / 6.0, 0.0, 1.0);
        binWeight[i] = smoothstep (x) * smoothstep (y) * e;
    }

    // Half-widths grow with the bin; the minimum width follows the
    // smoothing width and is at least 1.5 bins.
    constexpr int lastBin = numBins - 1;
    const double width = settings.widthOctaves;
    const double u = (width - 0.03) / 0.27;
    const double minHz = u < 0.0 ? 35.0 : 35.0 + 65.0 * std::min (u, 1.0);
    const double minBins = std::max (1.5, minHz / binHz);
    const double localFactor = std::exp2 (std::max (width, 0.01) / 2.0) - 1.0;
    const double baseFactor = std::exp2 (std::max (3.0 * width, 1.0) / 2.0) - 1.0;
    const double gainFactor = std::exp2 (std::max (width / 2.0, 0.02) / 2.0) - 1.0;
    const double inner = std::max (minBins, 1.0);

    for (int k = 0; k < numBins; ++k)
    {
        const auto i = static_cast<size_t> (k);
        const double kd = k;
        const double hLocal = std::max (localFactor * kd, minBins);
        const double hBase = std::max (baseFactor * kd, 3.0 * minBins);
        const double hGain = std::max (gainFactor * kd, 1.5);
        localSpan[i] = { lowerBin (kd - hLocal), upperBin (kd + hLocal) };
        baseSpan[i] = { lowerBin (kd - hBase), upperBin (kd + hBase) };
        gainSpan[i] = { lowerBin (kd - hGain), upperBin (kd + hGain) };

        // The flanks: from the baseline's outer edge to the inner width
        // on either side; a flank that would be empty leaves the bin alone.
        const auto fa = static_cast<std::int64_t> (std::floor (kd - hBase));
        const auto fb = std::max<std::int64_t> (0, static_cast<std::int64_t> (std::floor (kd - inner)));
        const auto fc = std::min<std::int64_t> (lastBin, static_cast<std::int64_t> (std::ceil (kd + inner)));
        const auto fd = static_cast<std::int64_t> (std::ceil (kd + hBase));
        hasFlanks[i] = k >= 1 && !(fb < fa || fc > fd);
        if (hasFlanks[i])
        {
            leftSpan[i] = { static_cast<std::int32_t> (std::max<std::int64_t> (0, fa)),
                            static_cast<std::int32_t> (fb) };
            rightSpan[i] = { static_cast<std::int32_t> (fc),
                             static_cast<std::int32_t> (std::min<std::int64_t> (lastBin, fd)) };
        }
        else
        {
            leftSpan[i] = rightSpan[i] = { 0, 0 };
        }
    }
    tablesDirty = false;
}

template class BasicSuppressor<11, 8>;

} // namespace shape
