#include "dsp/Suppressor.h"

#include "dsp/SampleRing.h"
#include "dsp/SuppressorMaths.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace shape
{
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
    , synthesis (static_cast<size_t> (fftSize))
    , binThresholdDb (static_cast<size_t> (numBins))
    , binWeight (static_cast<size_t> (numBins))
    , activeRuns (static_cast<size_t> (numBins / 2 + 1))
{
    constexpr double twoPi = 6.283185307179586476925286766559;
    for (int i = 0; i < fftSize; ++i)
        window[static_cast<size_t> (i)] =
            static_cast<float> (std::sqrt (0.5 - 0.5 * std::cos (twoPi * i / static_cast<double> (fftSize))));

    for (auto* table : { &localMean, &baseMean, &leftMean, &rightMean, &gainMean })
        table->resize (static_cast<size_t> (numBins));
    wideVectors = qmz::simd::fastest() == Path::avx2;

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
void BasicSuppressor<Order, Overlap>::resetToSilence() noexcept
{
    reset();
    count = fftSize;
    std::fill (smoothedPower.begin(), smoothedPower.end(), 0.0f);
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
            shape::writeRing (inputRing[c].data(), static_cast<std::uint32_t> (ringSize - 1),
                              static_cast<std::uint32_t> (first), channelData[c] + done,
                              static_cast<std::uint32_t> (n));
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
void BasicSuppressor<Order, Overlap>::analyse (const float* const* channelData, int numChannels,
                                               int numSamples) noexcept
{
    if (numChannels <= 0 || numSamples <= 0)
        return;
    setChannels (numChannels);

    // Frames start at the first hop: the rings hold silence before the
    // first sample, so an early frame sees the signal so far.
    for (int done = 0; done < numSamples;)
    {
        const int toFrame = hopSize - static_cast<int> (count % hopSize);
        const int n = std::min (numSamples - done, toFrame);
        for (int c = 0; c < channels; ++c)
            shape::writeRing (inputRing[c].data(), static_cast<std::uint32_t> (ringSize - 1),
                              static_cast<std::uint32_t> (count), channelData[c] + done,
                              static_cast<std::uint32_t> (n));
        count += n;
        if (count % hopSize == 0)
        {
            analyseFrame();
            ++framesAnalysed;
        }
        done += n;
    }
}

template <int Order, int Overlap>
void BasicSuppressor<Order, Overlap>::processSlice() noexcept
{
    analyseFrame();
    synthesiseFrame();
}

template <int Order, int Overlap>
void BasicSuppressor<Order, Overlap>::analyseFrame() noexcept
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
        const float* w = window.data();
        qmz::simd::onPath<Path::avx2> (path(),
                                       [=] (auto) QMZ_SIMD_ALWAYS_INLINE
                                       {
                                           for (size_t i = 0; i < firstPiece; ++i)
                                               data[i] = ring[start + i] * w[i];
                                           for (size_t i = firstPiece; i < fftSize; ++i)
                                               data[i] = ring[i - firstPiece] * w[i];
                                       });
        fft.performRealOnlyForwardTransform (data, true);
    }

    const double tauMs = std::min (40.0, std::max (6.0, 0.3 * static_cast<double> (settings.releaseMs)));
    const double a = std::exp (-hopSeconds / (tauMs * 0.001));
    // One loop per channel count keeps the branch out of the loop, which
    // then vectorises. 1 / channels is exact for one or two channels, so
    // multiplying by it is the same as dividing; a non-finite input must
    // not poison the measured spectrum for good (the comparison is false
    // for NaN and infinity alike).
    float* power = smoothedPower.data();
    const float* x0 = spectrum[0].data();
    const float* x1 = spectrum[channels > 1 ? 1 : 0].data();
    const bool stereo = channels > 1;
    qmz::simd::onPath<Path::avx2> (path(),
                                   [=] (auto) QMZ_SIMD_ALWAYS_INLINE
                                   {
                                       const auto smooth = [a, power] (size_t k, double p) noexcept
                                       {
                                           const auto next = static_cast<float> (a * power[k] + (1.0 - a) * p);
                                           power[k] =
                                               std::abs (next) <= std::numeric_limits<float>::max() ? next : 1.0e-6f;
                                       };
                                       if (stereo)
                                       {
                                           for (size_t k = 0; k < numBins; ++k)
                                           {
                                               const double re0 = x0[2 * k], im0 = x0[2 * k + 1], re1 = x1[2 * k],
                                                            im1 = x1[2 * k + 1];
                                               smooth (k, (re0 * re0 + im0 * im0 + (re1 * re1 + im1 * im1)) * 0.5);
                                           }
                                       }
                                       else
                                       {
                                           for (size_t k = 0; k < numBins; ++k)
                                           {
                                               const double re0 = x0[2 * k], im0 = x0[2 * k + 1];
                                               smooth (k, re0 * re0 + im0 * im0);
                                           }
                                       }
                                   });

    // The levels in dB go straight into their running sums. 10 log10 is
    // taken through a vector natural log: the same within a few rounding
    // steps, at a fraction of the cost of log10.
    double* levelSums = levelPrefix.data();
    suppressor_detail::levelSums (power, levelSums, numBins, wideVectors);

    // Local level, baseline (raised to either flank beside the bin) and
    // the gain target per bin; bin 0 is never reduced. The windows of
    // every mean come from tables that follow the width and the rate.
    // The running sums of the targets build up the same way, for the
    // smoothing across frequency. A bin whose fades are closed has the
    // target 0 (-r times a weight of 0), which leaves the running sum as
    // it is, so only the runs of open bins are worked out.
    const suppressor_detail::TargetInputs inputs{ levelSums,
                                                  localMean.from.data(),
                                                  localMean.to.data(),
                                                  baseMean.from.data(),
                                                  baseMean.to.data(),
                                                  leftMean.to.data(),
                                                  rightMean.from.data(),
                                                  localMean.scale.data(),
                                                  baseMean.scale.data(),
                                                  leftMean.scale.data(),
                                                  rightMean.scale.data(),
                                                  binThresholdDb.data(),
                                                  binWeight.data(),
                                                  2.0 * settings.depth };
    double* targetSums = targetPrefix.data();
    double runningTarget = 0.0; // bin 0's target is 0
    targetSums[0] = 0.0;
    size_t k = 1;
    for (size_t run = 0; run < numActiveRuns; ++run)
    {
        const auto first = static_cast<size_t> (activeRuns[run].first);
        const auto end = static_cast<size_t> (activeRuns[run].end);
        for (; k < first; ++k)
            targetSums[k] = runningTarget;
        runningTarget = suppressor_detail::targetSums (inputs, first, end, runningTarget, targetSums, wideVectors);
        k = end;
    }
    for (; k <= numBins; ++k)
        targetSums[k] = runningTarget;

    // Smoothing across frequency, then in time.
    const double attackCoeff =
        std::exp (-hopSeconds / (std::max (static_cast<double> (settings.attackMs), 0.5) * 0.001));
    const double releaseCoeff =
        std::exp (-hopSeconds / (std::max (static_cast<double> (settings.releaseMs), 5.0) * 0.001));
    const suppressor_detail::SmoothingInputs smoothing{ targetSums,         gainMean.from.data(),
                                                        gainMean.to.data(), gainMean.scale.data(),
                                                        1.0 - attackCoeff,  1.0 - releaseCoeff };
    float* gainDb = binGainDb.data();
    suppressor_detail::smoothGains (smoothing, gainDb, numBins, wideVectors);

    // The linear gain of each bin, twice over so that it lines up with
    // the interleaved real and imaginary parts.
    suppressor_detail::linearGainPairs (gainDb, linearGain.data(), numBins, wideVectors);

    // Through local pointers: the atomic stores would otherwise make the
    // compiler read the vectors' data pointers again for every bin.
    std::atomic<float>* shownGains = shown.data();
    for (size_t bin = 0; bin < numBins; ++bin)
        shownGains[bin].store (gainDb[bin], std::memory_order_relaxed);
}

template <int Order, int Overlap>
void BasicSuppressor<Order, Overlap>::synthesiseFrame() noexcept
{
    const auto start = static_cast<size_t> ((count - fftSize) & (ringSize - 1));
    const size_t firstPiece = std::min<size_t> (fftSize, ringSize - start);

    // Synthesis: the window again and 2 / Overlap (0.25 for eight frames)
    // give unity gain wherever no bin is turned down. The transform's own
    // scaling by 1 / fftSize is taken in the same pass, in the same order.
    constexpr float olaScale = 2.0f / static_cast<float> (Overlap);
    constexpr float inverseScale = 1.0f / static_cast<float> (fftSize);
    for (int c = 0; c < channels; ++c)
    {
        float* data = spectrum[c].data();
        float* frame = synthesis.data();
        float* ring = outputRing[c].data();
        const float* gains = linearGain.data();
        const float* w = window.data();
        qmz::simd::onPath<Path::avx2> (path(),
                                       [=] (auto) QMZ_SIMD_ALWAYS_INLINE
                                       {
                                           for (size_t j = 0; j < 2 * numBins; ++j)
                                               data[j] *= gains[j];
                                       });
        fft.performRealOnlyInverseTransformUnscaled (data, frame);
        qmz::simd::onPath<Path::avx2> (path(),
                                       [=] (auto) QMZ_SIMD_ALWAYS_INLINE
                                       {
                                           for (size_t i = 0; i < firstPiece; ++i)
                                               ring[start + i] += frame[i] * inverseScale * w[i] * olaScale;
                                           for (size_t i = firstPiece; i < fftSize; ++i)
                                               ring[i - firstPiece] += frame[i] * inverseScale * w[i] * olaScale;
                                       });
    }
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
void BasicSuppressor<Order, Overlap>::MeanTable::resize (size_t n)
{
    from.assign (n, 0);
    to.assign (n, 1);
    scale.assign (n, 1.0);
}

template <int Order, int Overlap>
void BasicSuppressor<Order, Overlap>::MeanTable::set (size_t k, int lo, int hi) noexcept
{
    from[k] = lo;
    to[k] = hi + 1;
    scale[k] = 1.0 / static_cast<double> (hi - lo + 1);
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
        const int baseLo = lowerBin (kd - hBase), baseHi = upperBin (kd + hBase);
        localMean.set (i, lowerBin (kd - hLocal), upperBin (kd + hLocal));
        baseMean.set (i, baseLo, baseHi);
        gainMean.set (i, lowerBin (kd - hGain), upperBin (kd + hGain));

        // The flanks: from the baseline's outer edge to the inner width
        // on either side; a flank that would be empty leaves the bin alone,
        // which the baseline's own window in place of both flanks does.
        // Either way the left flank starts where the baseline's window
        // starts and the right one ends where it ends (the frame reads
        // those sums once for both).
        const auto fa = static_cast<std::int64_t> (std::floor (kd - hBase));
        const auto fb = std::max<std::int64_t> (0, static_cast<std::int64_t> (std::floor (kd - inner)));
        const auto fc = std::min<std::int64_t> (lastBin, static_cast<std::int64_t> (std::ceil (kd + inner)));
        const auto fd = static_cast<std::int64_t> (std::ceil (kd + hBase));
        const bool flanks = k >= 1 && !(fb < fa || fc > fd);
        leftMean.set (i, baseLo, flanks ? static_cast<int> (fb) : baseHi);
        rightMean.set (i, flanks ? static_cast<int> (fc) : baseLo, baseHi);
    }

    // The runs of bins that can be turned down at all.
    numActiveRuns = 0;
    for (int k = 1; k < numBins; ++k)
    {
        if (binWeight[static_cast<size_t> (k)] == 0.0)
            continue;
        if (numActiveRuns > 0 && activeRuns[numActiveRuns - 1].end == k)
            activeRuns[numActiveRuns - 1].end = k + 1;
        else
            activeRuns[numActiveRuns++] = { k, k + 1 };
    }
    tablesDirty = false;
}

template class BasicSuppressor<11, 8>;

} // namespace shape
