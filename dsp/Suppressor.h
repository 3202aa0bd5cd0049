#pragma once

#include "dsp/Fft.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

namespace shape
{

/** The frequencies at which the suppressor's ten sensitivities are given. */
inline constexpr std::array<float, 10> sensitivityFreqs{ 30.0f,   60.0f,   120.0f,  250.0f,  500.0f,
                                                         1000.0f, 2000.0f, 4000.0f, 7000.0f, 12000.0f };

/** Everything the spectral suppressor is told from outside, filled by the
    processor every block. The defaults reduce nothing: every sensitivity sits
    at -24 dB, which switches the suppressor off at that frequency. */
struct SuppressorSettings
{
    bool enabled = true;
    float depth = 0.9f;         // dB of reduction per dB of excess, halved
    float thresholdDb = 1.5f;   // excess over the baseline where reduction starts
    float widthOctaves = 0.35f; // width of the local level's smoothing
    float attackMs = 8.0f;
    float releaseMs = 120.0f; // also sets how fast the measured spectrum follows
    float lowHz = 150.0f;
    float highHz = 20000.0f;
    float mix = 1.0f;
    bool deltaOut = false;
    bool keyInput = false; // no key input in this product; kept for the record
    std::array<float, 10> sensitivityDb{
        -24.0f, -24.0f, -24.0f, -24.0f, -24.0f, -24.0f, -24.0f, -24.0f, -24.0f, -24.0f
    };
};

namespace suppressor_detail
{
    inline float finiteOr (float value, float fallback) noexcept
    {
        return std::isfinite (value) ? value : fallback;
    }

    inline double smoothstep (double v) noexcept
    {
        return v * v * (3.0 - 2.0 * v);
    }

    /** Mean of the values whose running sums are in prefix (prefix[i] = sum of
        the first i values) over the bins lo to hi inclusive. */
    inline double windowMean (const double* prefix, int lo, int hi) noexcept
    {
        return (prefix[hi + 1] - prefix[lo]) / static_cast<double> (hi - lo + 1);
    }

    /** Sensitivity in dB at frequency f: flat outside the outer points, a
        smoothstep in log frequency between neighbouring points. */
    inline double sensitivityAt (const std::array<float, 10>& values, double f) noexcept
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

/** A short-time spectral suppressor: wherever the local level of the spectrum
    rises above a smooth baseline drawn under it by more than a
    frequency-dependent threshold, that region is turned down, with attack and
    release. Square-root Hann frames of 2^Order points overlap Overlap times;
    the output is the processed input exactly 2^Order samples late.

    Everything is sized at construction; reset, pushing samples and reading
    the shown gains allocate nothing. */
template <int Order, int Overlap>
class BasicSuppressor
{
public:
    static constexpr int fftSize = 1 << Order;
    static constexpr int hopSize = fftSize / Overlap;
    static constexpr int ringSize = 2 * fftSize;
    static constexpr int numBins = fftSize / 2 + 1;
    static constexpr int latencySamples = fftSize;
    static constexpr int maxChannels = 2;

    static_assert (Order >= 4 && Overlap >= 2 && fftSize % Overlap == 0);

    BasicSuppressor()
        : fft (Order)
        , window (static_cast<size_t> (fftSize))
        , smoothedPower (static_cast<size_t> (numBins))
        , binGainDb (static_cast<size_t> (numBins))
        , shown (static_cast<size_t> (numBins))
        , level (static_cast<size_t> (numBins))
        , local (static_cast<size_t> (numBins))
        , baseline (static_cast<size_t> (numBins))
        , target (static_cast<size_t> (numBins))
        , linearGain (static_cast<size_t> (numBins))
        , prefix (static_cast<size_t> (numBins + 1))
        , binThresholdDb (static_cast<size_t> (numBins))
        , binWeight (static_cast<size_t> (numBins))
    {
        constexpr double twoPi = 6.283185307179586476925286766559;
        for (int i = 0; i < fftSize; ++i)
            window[static_cast<size_t> (i)] =
                static_cast<float> (std::sqrt (0.5 - 0.5 * std::cos (twoPi * i / static_cast<double> (fftSize))));

        for (int c = 0; c < maxChannels; ++c)
        {
            inputRing[c].assign (static_cast<size_t> (ringSize), 0.0f);
            outputRing[c].assign (static_cast<size_t> (ringSize), 0.0f);
            spectrum[c].assign (static_cast<size_t> (2 * fftSize), 0.0f);
        }

        reset();
    }

    BasicSuppressor (const BasicSuppressor&) = delete;
    BasicSuppressor& operator= (const BasicSuppressor&) = delete;

    /** Stores the rate and clears everything, as the host's prepare needs. */
    void prepare (double newSampleRate) noexcept
    {
        if (std::isfinite (newSampleRate) && newSampleRate > 0.0)
            sampleRate = newSampleRate;
        tablesDirty = true;
        reset();
    }

    /** Clears the rings, the sample count, the measured spectrum and the
        gains; the next fftSize output samples are silent. */
    void reset() noexcept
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

    void setSettings (const SuppressorSettings& newSettings) noexcept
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
            s.sensitivityDb != settings.sensitivityDb)
            tablesDirty = true;

        settings = s;
    }

    const SuppressorSettings& getSettings() const noexcept { return settings; }

    /** 1 or 2; set before every block. */
    void setChannels (int numChannels) noexcept { channels = std::clamp (numChannels, 1, maxChannels); }
    int getChannels() const noexcept { return channels; }

    double getSampleRate() const noexcept { return sampleRate; }
    std::int64_t samplesPushed() const noexcept { return count; }

    /** Pushes one sample per channel (getChannels() values from in) and
        writes the output sample of each channel to out; in and out may be the
        same array. */
    void pushSample (const float* in, float* out) noexcept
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

    /** Runs a block through in place: sets the channel count from
        numChannels (1 or 2) and pushes every sample. */
    void process (float* const* channelData, int numChannels, int numSamples) noexcept
    {
        setChannels (numChannels);
        float frame[maxChannels]{};
        for (int i = 0; i < numSamples; ++i)
        {
            for (int c = 0; c < channels; ++c)
                frame[c] = channelData[c][i];
            pushSample (frame, frame);
            for (int c = 0; c < channels; ++c)
                channelData[c][i] = frame[c];
        }
    }

    /** Analyses the newest fftSize input samples, updates the gains and
        overlap-adds the processed frame into the output rings. */
    void processSlice() noexcept
    {
        using suppressor_detail::windowMean;
        constexpr int lastBin = numBins - 1;

        if (tablesDirty)
            rebuildTables();

        const double hopSeconds = hopSize / sampleRate;
        const double binHz = sampleRate / fftSize;
        const auto start = static_cast<size_t> ((count - fftSize) & (ringSize - 1));

        // Analysis: the channel average of the unnormalised power.
        for (int c = 0; c < channels; ++c)
        {
            float* data = spectrum[c].data();
            const float* ring = inputRing[c].data();
            for (int i = 0; i < fftSize; ++i)
                data[i] = ring[(start + static_cast<size_t> (i)) & (ringSize - 1)] * window[static_cast<size_t> (i)];
            fft.performRealOnlyForwardTransform (data, true);
        }

        const double tauMs = std::min (40.0, std::max (6.0, 0.3 * static_cast<double> (settings.releaseMs)));
        const double a = std::exp (-hopSeconds / (tauMs * 0.001));
        for (int k = 0; k < numBins; ++k)
        {
            double p = 0.0;
            for (int c = 0; c < channels; ++c)
            {
                const double re = spectrum[c][static_cast<size_t> (2 * k)];
                const double im = spectrum[c][static_cast<size_t> (2 * k + 1)];
                p += re * re + im * im;
            }
            p /= channels;

            auto& sp = smoothedPower[static_cast<size_t> (k)];
            const auto next = static_cast<float> (a * sp + (1.0 - a) * p);
            // A non-finite input must not poison the measured spectrum for good.
            sp = std::isfinite (next) ? next : 1.0e-6f;
            level[static_cast<size_t> (k)] = 10.0 * std::log10 (static_cast<double> (sp) + 1.0e-12);
        }

        buildPrefix (level.data());

        const double width = settings.widthOctaves;
        const double u = (width - 0.03) / 0.27;
        const double minHz = u < 0.0 ? 35.0 : 35.0 + 65.0 * std::min (u, 1.0);
        const double minBins = std::max (1.5, minHz / binHz);
        const double localFactor = std::exp2 (std::max (width, 0.01) / 2.0) - 1.0;
        const double baseFactor = std::exp2 (std::max (3.0 * width, 1.0) / 2.0) - 1.0;
        const double inner = std::max (minBins, 1.0);

        for (int k = 0; k < numBins; ++k)
        {
            const double kd = k;
            const double hLocal = std::max (localFactor * kd, minBins);
            const double hBase = std::max (baseFactor * kd, 3.0 * minBins);
            local[static_cast<size_t> (k)] = windowMean (prefix.data(), lowerBin (kd - hLocal), upperBin (kd + hLocal));
            double base = windowMean (prefix.data(), lowerBin (kd - hBase), upperBin (kd + hBase));

            if (k >= 1)
            {
                // The baseline is at least the level of either flank beside
                // the bin, so a narrow peak cannot pull its own baseline up
                // to itself and hide.
                const auto fa = static_cast<std::int64_t> (std::floor (kd - hBase));
                const auto fb = std::max<std::int64_t> (0, static_cast<std::int64_t> (std::floor (kd - inner)));
                const auto fc = std::min<std::int64_t> (lastBin, static_cast<std::int64_t> (std::ceil (kd + inner)));
                const auto fd = static_cast<std::int64_t> (std::ceil (kd + hBase));
                if (!(fb < fa || fc > fd))
                {
                    const double left = windowMean (prefix.data(), static_cast<int> (std::max<std::int64_t> (0, fa)),
                                                    static_cast<int> (fb));
                    const double right = windowMean (prefix.data(), static_cast<int> (fc),
                                                     static_cast<int> (std::min<std::int64_t> (lastBin, fd)));
                    base = std::max ({ base, left, right });
                }
            }
            baseline[static_cast<size_t> (k)] = base;
        }

        // Gain target per bin; bin 0 is never reduced.
        const double depth = settings.depth;
        target[0] = 0.0;
        for (int k = 1; k < numBins; ++k)
        {
            const auto i = static_cast<size_t> (k);
            const double excess = std::max (0.0, local[i] - baseline[i] - binThresholdDb[i]);
            const double r = std::clamp (2.0 * depth * excess, 0.0, 24.0);
            target[i] = -r * binWeight[i];
        }

        // Smoothing across frequency, then in time.
        buildPrefix (target.data());
        constexpr double dbToLog = 0.11512925464970228420089957273422; // ln(10) / 20
        const double gainFactor = std::exp2 (std::max (width / 2.0, 0.02) / 2.0) - 1.0;
        const double attackCoeff =
            std::exp (-hopSeconds / (std::max (static_cast<double> (settings.attackMs), 0.5) * 0.001));
        const double releaseCoeff =
            std::exp (-hopSeconds / (std::max (static_cast<double> (settings.releaseMs), 5.0) * 0.001));

        for (int k = 0; k < numBins; ++k)
        {
            const auto i = static_cast<size_t> (k);
            const double kd = k;
            const double h = std::max (gainFactor * kd, 1.5);
            const double gs = windowMean (prefix.data(), lowerBin (kd - h), upperBin (kd + h));
            const double old = binGainDb[i];
            const double coeff = gs < old ? attackCoeff : releaseCoeff;
            binGainDb[i] = static_cast<float> (old + (gs - old) * (1.0 - coeff));
            linearGain[i] = static_cast<float> (std::exp (binGainDb[i] * dbToLog));
        }

        // Synthesis: the window again and 2 / Overlap (0.25 for eight frames)
        // give unity gain wherever no bin is turned down.
        constexpr float olaScale = 2.0f / static_cast<float> (Overlap);
        for (int c = 0; c < channels; ++c)
        {
            float* data = spectrum[c].data();
            for (int k = 0; k < numBins; ++k)
            {
                data[2 * k] *= linearGain[static_cast<size_t> (k)];
                data[2 * k + 1] *= linearGain[static_cast<size_t> (k)];
            }
            fft.performRealOnlyInverseTransform (data);

            float* ring = outputRing[c].data();
            for (int i = 0; i < fftSize; ++i)
                ring[(start + static_cast<size_t> (i)) & (ringSize - 1)] +=
                    data[i] * window[static_cast<size_t> (i)] * olaScale;
        }

        for (int k = 0; k < numBins; ++k)
            shown[static_cast<size_t> (k)].store (binGainDb[static_cast<size_t> (k)], std::memory_order_relaxed);
    }

    /** The gain of a bin (0 .. numBins - 1) as of the latest frame, in dB (0
        or below). Safe to call from another thread; a reader may see values
        from two consecutive frames. */
    float shownGainDb (int bin) const noexcept
    {
        return shown[static_cast<size_t> (std::clamp (bin, 0, numBins - 1))].load (std::memory_order_relaxed);
    }

    /** Copies all numBins shown gains to dest. */
    void copyShownGainDb (float* dest) const noexcept
    {
        for (int k = 0; k < numBins; ++k)
            dest[k] = shown[static_cast<size_t> (k)].load (std::memory_order_relaxed);
    }

private:
    static int lowerBin (double x) noexcept { return static_cast<int> (std::max (0.0, std::floor (x))); }
    static int upperBin (double x) noexcept
    {
        return static_cast<int> (std::min (static_cast<double> (numBins - 1), std::ceil (x)));
    }

    void buildPrefix (const double* values) noexcept
    {
        prefix[0] = 0.0;
        for (int k = 0; k < numBins; ++k)
            prefix[static_cast<size_t> (k + 1)] = prefix[static_cast<size_t> (k)] + values[k];
    }

    /** The per-bin threshold and the product of the range and sensitivity
        fades depend only on the settings and the rate, so they are kept
        until either changes. */
    void rebuildTables() noexcept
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
        tablesDirty = false;
    }

    double sampleRate = 48000.0;
    SuppressorSettings settings;
    Fft fft;
    std::vector<float> window;
    std::vector<float> inputRing[maxChannels];
    std::vector<float> outputRing[maxChannels];
    std::vector<float> smoothedPower;
    std::vector<float> binGainDb;
    std::vector<std::atomic<float>> shown;
    std::int64_t count = 0;
    int channels = 1;

    // Work buffers for one frame.
    std::vector<float> spectrum[maxChannels];
    std::vector<double> level, local, baseline, target;
    std::vector<float> linearGain;
    std::vector<double> prefix;

    std::vector<double> binThresholdDb, binWeight;
    bool tablesDirty = true;
};

extern template class BasicSuppressor<11, 8>;

/** The suppressor this product runs: 2048-point frames, a hop of 256. */
using Suppressor = BasicSuppressor<11, 8>;

} // namespace shape
