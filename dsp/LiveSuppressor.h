#pragma once

#include "dsp/Fft.h"
#include "dsp/Suppressor.h"

#include <array>
#include <cstdint>
#include <vector>

namespace shape
{

/** The suppressor for live use: the same analysis as the spectral suppressor,
    run causally on the newest input, and its gains applied by a minimum-phase
    filter designed from them after every analysis frame, so that the sound is
    late by one block only, whatever the settings: 128 samples (2.7 ms at
    48 kHz) from 24 kHz up, 64 below, so that the delay never passes 5.3 ms.

    The filter (filterLength taps) runs as a uniformly partitioned
    convolution in blocks of blockSize; a new design is crossfaded in over one
    block. While the suppressor is off (setRunning (false)) the filter glides
    to a plain delay of blockSize samples and the analysis rests, so that the
    layer coming in or going out neither clicks nor changes the delay.

    Threads: as BasicSuppressor. Everything is sized at construction;
    prepare, reset, setSettings, setRunning and process allocate nothing and
    take no lock. */
class LiveSuppressor
{
public:
    static constexpr int maxBlockSize = 128;
    static constexpr int minBlockSize = 64;
    /** The delay from 24 kHz up (every common rate). */
    static constexpr int latencySamples = maxBlockSize;
    static constexpr int filterLength = 1024;

    /** The delay at a rate: one block, 128 samples, or 64 below 24 kHz. */
    static int latencyAt (double sampleRate) noexcept { return sampleRate < 24000.0 ? minBlockSize : maxBlockSize; }

    /** The delay at the rate of the last prepare. */
    int latency() const noexcept { return blockSize; }
    static constexpr int maxChannels = Suppressor::maxChannels;
    static constexpr int numBins = Suppressor::numBins;

    LiveSuppressor();

    LiveSuppressor (const LiveSuppressor&) = delete;
    LiveSuppressor& operator= (const LiveSuppressor&) = delete;

    void prepare (double sampleRate) noexcept;

    /** Forgets all audio: the delay line, the filter (a plain delay again) and the analysis. The next latency()
        output samples are silent. */
    void reset() noexcept;

    void setSettings (const SuppressorSettings& settings) noexcept { analysis.setSettings (settings); }

    /** Whether the suppressor acts. Coming in, the analysis starts afresh (from no reduction); going out, the
        filter glides back to the plain delay. Either way the delay stays. */
    void setRunning (bool shouldRun) noexcept;
    bool isRunning() const noexcept { return running; }

    /** Runs a block through in place (numChannels 1 or 2): the output is the input filtered and latency() samples
        late. */
    void process (float* const* channelData, int numChannels, int numSamples) noexcept;

    /** The analysis' gains as the window shows them; any thread. */
    void copyShownGainDb (float* dest) const noexcept { analysis.copyShownGainDb (dest); }

    /** The analysis' vector path, as BasicSuppressor::usePath. */
    void usePath (Suppressor::Path path) noexcept { analysis.usePath (path); }

    /** The magnitude of the filter in use at the analysis' bin k (k / (numBins - 1) of half the rate), in dB;
        message thread, for the tests. */
    double filterResponseDb (int k) const noexcept;

private:
    static constexpr int designSize = Suppressor::fftSize;
    // The most floats the partitions' spectra take together, at either block size.
    static constexpr int maxPartitionFloats = filterLength / minBlockSize * 2 * (maxBlockSize + 1);

    /** Sets the block size and what follows from it. */
    void useBlockSize (int samples) noexcept;

    /** One block through the convolution (or the plain delay), into outputBlock. */
    void runBlock() noexcept;

    /** The minimum-phase filter whose magnitude is the analysis' gains, into the filter slot given; marks the slot
        a plain delay where no gain reduces anything. */
    void designFilter (int slot) noexcept;
    void makeDelay (int slot) noexcept;

    /** The sum over the partitions of the delay line times the filter of slot, transformed back, into dest
        (blockSize samples). */
    void convolve (int channel, int slot, float* dest) noexcept;

    Suppressor analysis;
    Fft smallFft, largeFft; // of 2 * minBlockSize and 2 * maxBlockSize points
    const Fft* blockFft = &largeFft;
    Fft designFft;
    int blockSize = maxBlockSize;
    int numPartitions = filterLength / maxBlockSize;
    int convolutionSize = 2 * maxBlockSize;
    int convolutionBins = maxBlockSize + 1;
    int spectrumFloats = 2 * (maxBlockSize + 1);
    double rate = 48000.0;
    int channels = 1;
    bool running = false;

    // Input collected up to a full block, and the output of the last one.
    std::array<std::array<float, maxBlockSize>, maxChannels> inputBlock{};
    std::array<std::array<float, maxBlockSize>, maxChannels> previousBlock{};
    std::array<std::array<float, maxBlockSize>, maxChannels> outputBlock{};
    int filled = 0;

    // The spectra of the latest numPartitions input blocks, newest at head.
    std::array<std::vector<float>, maxChannels> delayLine;
    int head = 0;

    // Two filters: the one in use and the one fading in.
    std::array<std::vector<float>, 2> filter;
    std::array<std::vector<float>, 2> taps; // the same filters in time, for filterResponseDb
    std::array<bool, 2> isDelay{ true, true };
    int current = 0;
    bool fadePending = false;
    std::int64_t designedFrame = -1;

    // Work buffers.
    std::vector<float> work;     // one convolution transform
    std::vector<float> sum;      // the partitions' summed spectrum
    std::vector<float> cepstrum; // the design's transforms
    std::vector<float> response;
    std::array<float, maxBlockSize> fadeFrom{};
};

} // namespace shape
