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
    late by one block of blockSize samples only (2.7 ms at 48 kHz), at every
    rate and whatever the settings.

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
    static constexpr int blockSize = 128;
    static constexpr int latencySamples = blockSize;
    static constexpr int filterLength = 1024;
    static constexpr int numPartitions = filterLength / blockSize;
    static constexpr int maxChannels = Suppressor::maxChannels;
    static constexpr int numBins = Suppressor::numBins;

    LiveSuppressor();

    LiveSuppressor (const LiveSuppressor&) = delete;
    LiveSuppressor& operator= (const LiveSuppressor&) = delete;

    void prepare (double sampleRate) noexcept;

    /** Forgets all audio: the delay line, the filter (a plain delay again) and the analysis. The next blockSize
        output samples are silent. */
    void reset() noexcept;

    void setSettings (const SuppressorSettings& settings) noexcept { analysis.setSettings (settings); }

    /** Whether the suppressor acts. Coming in, the analysis starts afresh (from no reduction); going out, the
        filter glides back to the plain delay. Either way the delay stays. */
    void setRunning (bool shouldRun) noexcept;
    bool isRunning() const noexcept { return running; }

    /** Runs a block through in place (numChannels 1 or 2): the output is the input filtered and blockSize samples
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
    static constexpr int convolutionSize = 2 * blockSize;
    static constexpr int convolutionBins = blockSize + 1;
    static constexpr int spectrumFloats = 2 * convolutionBins;
    static constexpr int designSize = Suppressor::fftSize;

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
    Fft blockFft;
    Fft designFft;
    double rate = 48000.0;
    int channels = 1;
    bool running = false;

    // Input collected up to a full block, and the output of the last one.
    std::array<std::array<float, blockSize>, maxChannels> inputBlock{};
    std::array<std::array<float, blockSize>, maxChannels> previousBlock{};
    std::array<std::array<float, blockSize>, maxChannels> outputBlock{};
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
    std::array<float, blockSize> fadeFrom{};
};

} // namespace shape
