#pragma once

#include "dsp/Fft.h"
#include "dsp/LayerLayout.h"
#include "simd/Vectors.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace shape
{

// The suppressor's sensitivities sit at corvanel::sensitivityFreqs, the plan's too.
using corvanel::sensitivityFreqs;

/** Everything the spectral suppressor is told from outside, filled by the
    processor every block. The defaults reduce nothing: every sensitivity sits
    at -24 dB, which switches the suppressor off at that frequency. */
struct SuppressorSettings
{
    bool enabled = true;        // not read: whether the layer runs is the processor's call (corvanel::suppressorRuns)
    float depth = 0.9f;         // dB of reduction per dB of excess, halved
    float thresholdDb = 1.5f;   // excess over the baseline where reduction starts
    float widthOctaves = 0.35f; // width of the local level's smoothing
    float attackMs = 8.0f;
    float releaseMs = 120.0f; // also sets how fast the measured spectrum follows
    float lowHz = 150.0f;
    float highHz = 20000.0f;
    float mix = 1.0f;
    bool deltaOut = false;
    std::array<float, corvanel::numSensitivities> sensitivityDb{ -24.0f, -24.0f, -24.0f, -24.0f, -24.0f,
                                                                 -24.0f, -24.0f, -24.0f, -24.0f, -24.0f };
};

namespace suppressor_detail
{
    /** Sensitivity in dB at frequency f: flat outside the outer points, a
        smoothstep in log frequency between neighbouring points. */
    double sensitivityAt (const std::array<float, corvanel::numSensitivities>& values, double f) noexcept;

    /** The linear gain of each of n gains in dB, twice over: pairs[2k]
        and pairs[2k + 1] are linearGain (gainDb[k]). wide takes eight at a
        time (only where the AVX2 path is available), else four; both give
        the same values. */
    void linearGainPairs (const float* gainDb, float* pairs, int n, bool wide) noexcept;

    /** 10^(gainDb / 20) in single precision, within 4 units of the last
        float place of the exact value for gains from 0 to -30 dB (about
        4e-6 dB); NaN and gains below -48 dB give 2^-8. */
    float linearGain (float gainDb) noexcept;

    /** The running sums of the levels in dB of n powers: sums[0] = 0 and
        sums[k + 1] = sums[k] + 10 / ln(10) * log (power[k] + 1e-12), in
        bin order. The logarithm is taken several at a time by a polynomial
        within two units of the last double place of std::log's; a value
        that is not a positive normal double (never a measured power) takes
        std::log itself. Both paths give the same values: wide takes four at
        a time (only where the AVX2 path is available), else two. */
    void levelSums (const float* power, double* sums, int n, bool wide) noexcept;

    /** The vector logarithm's value for x, as levelSums takes it. */
    double vectorLog (double x) noexcept;

} // namespace suppressor_detail

/** A short-time spectral suppressor: wherever the local level of the spectrum
    rises above a smooth baseline drawn under it by more than a
    frequency-dependent threshold, that region is turned down, with attack and
    release. Square-root Hann frames of 2^Order points overlap Overlap times;
    the output is the processed input exactly 2^Order samples late.

    Threads: the audio thread calls everything but the constructor and
    shownGainDb / copyShownGainDb; prepare runs on the message thread while
    audio is stopped. Everything is sized at construction, so prepare, reset,
    setSettings and processing allocate nothing and take no lock. The gain of
    every bin is published without a lock after each frame (shownGainDb),
    for the window to read on the message thread. */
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

    BasicSuppressor();

    BasicSuppressor (const BasicSuppressor&) = delete;
    BasicSuppressor& operator= (const BasicSuppressor&) = delete;

    /** Stores the rate and clears everything, as the host's prepare needs. */
    void prepare (double newSampleRate) noexcept;

    /** Clears the rings, the sample count, the measured spectrum and the
        gains; the next fftSize output samples are silent. */
    void reset() noexcept;

    /** Clears everything as reset() does, but as if the rings held a frame of
        silence that had passed through: frames run from the first hop on, and
        the output after the first fftSize samples is what a suppressor
        running on silence before would give, not a build-up of the first
        frames' overlap. For a stream that starts here; a suppressor switched
        on mid-stream keeps the build-up of reset(), which softens its entry. */
    void resetToSilence() noexcept;

    void setSettings (const SuppressorSettings& newSettings) noexcept;

    const SuppressorSettings& getSettings() const noexcept { return settings; }

    /** 1 or 2; set before every block. */
    void setChannels (int numChannels) noexcept { channels = std::clamp (numChannels, 1, maxChannels); }
    int getChannels() const noexcept { return channels; }

    double getSampleRate() const noexcept { return sampleRate; }

    /** The frame work's vector loops run on the AVX2 path where the processor has it (and the ceiling allows it),
        else on the portable one (the AVX path runs the portable code); both give the same values. The tests hold
        each to the reference. */
    using Path = qmz::simd::VectorPath;
    static bool available (Path candidate) noexcept { return qmz::simd::available (candidate); }
    void usePath (Path newPath) noexcept
    {
        if (available (newPath))
            wideVectors = newPath == Path::avx2;
    }
    Path path() const noexcept { return wideVectors ? Path::avx2 : Path::portable; }

    std::int64_t samplesPushed() const noexcept { return count; }

    /** Pushes one sample per channel (getChannels() values from in) and
        writes the output sample of each channel to out; in and out may be the
        same array. */
    void pushSample (const float* in, float* out) noexcept;

    /** Runs a block through in place: sets the channel count from
        numChannels (1 or 2) and pushes every sample. */
    void process (float* const* channelData, int numChannels, int numSamples) noexcept;

    /** Analyses the newest fftSize input samples, updates the gains and
        overlap-adds the processed frame into the output rings. */
    void processSlice() noexcept;

    /** The analysis alone, for a caller that applies the gains itself:
        writes a block into the input rings and analyses a frame at every
        hop, from the first hop on, without delaying or changing the block.
        The output rings are not touched. */
    void analyse (const float* const* channelData, int numChannels, int numSamples) noexcept;

    /** Frames analysed by analyse() since construction; a change says the
        gains moved. */
    std::int64_t analysedFrames() const noexcept { return framesAnalysed; }

    /** The gains of the latest frame, numBins values in dB (0 or below), for the audio thread. */
    const float* gainsDb() const noexcept { return binGainDb.data(); }

    /** The gain of a bin (0 .. numBins - 1) as of the latest frame, in dB (0
        or below). Safe to call from another thread; a reader may see values
        from two consecutive frames. */
    float shownGainDb (int bin) const noexcept;

    /** Copies all numBins shown gains to dest. */
    void copyShownGainDb (float* dest) const noexcept;

private:
    /** A window mean for every bin, as structure of arrays so that the
        per-bin loops run without branches: bin k's mean of the values whose
        running sums are in sums (sums[i] = sum of the first i values) is
        (sums[to[k]] - sums[from[k]]) * scale[k], the window lo to hi giving
        from = lo, to = hi + 1 and scale = 1 / (hi - lo + 1). */
    struct MeanTable
    {
        std::vector<std::int32_t> from, to;
        std::vector<double> scale;

        void resize (size_t n);
        void set (size_t k, int lo, int hi) noexcept;
        double mean (const double* sums, size_t k) const noexcept { return (sums[to[k]] - sums[from[k]]) * scale[k]; }
    };

    static int lowerBin (double x) noexcept;
    static int upperBin (double x) noexcept;

    /** The output of n samples of channel c whose ring position starts at
        at (the first one fftSize samples behind its input): takes the
        overlap-added wet signal, clears its place for the frames to come and
        mixes it with the dry input as pushSample does. */
    void readOutput (int c, std::int64_t at, float* dest, int n) noexcept;

    /** Everything that depends only on the settings and the rate is kept
        until either changes: the per-bin threshold, the product of the
        range and sensitivity fades, the bins each window mean covers (the
        floor and ceiling of every half-width would otherwise be taken five
        times per bin in every frame) and the runs of bins that can be
        turned down at all. */
    void rebuildTables() noexcept;

    void analyseFrame() noexcept;
    void synthesiseFrame() noexcept;

    /** Runs of bins first .. end - 1 whose fades leave them something to
        reduce; every other bin's gain target is 0 whatever the spectrum. */
    struct BinRun
    {
        std::int32_t first = 0, end = 0;
    };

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
    std::int64_t framesAnalysed = 0;
    int channels = 1;
    bool wideVectors = false; // the frame's vector loops on the AVX2 path (usePath)

    // Work buffers for one frame.
    std::vector<float> spectrum[maxChannels];
    std::vector<float> linearGain;                 // each bin's gain twice: for its real and its imaginary part
    std::vector<double> levelPrefix, targetPrefix; // element k = sum of the first k values
    std::vector<float> synthesis;                  // one channel's processed frame

    // Kept while the settings and the rate stay (see rebuildTables).
    std::vector<double> binThresholdDb, binWeight;
    MeanTable localMean, baseMean, leftMean, rightMean, gainMean;
    std::vector<BinRun> activeRuns; // at most one run for every other bin
    size_t numActiveRuns = 0;
    bool tablesDirty = true;
};

extern template class BasicSuppressor<11, 8>;

/** The suppressor this product runs: 2048-point frames, a hop of 256. */
using Suppressor = BasicSuppressor<11, 8>;

} // namespace shape
