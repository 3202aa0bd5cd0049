/*
 * Collects input into fixed blocks and plays each filtered block while the next one fills, so the
 * delay is one block however the caller slices its buffers. A full block goes first to the
 * analysis; when that has a new frame, its gains become a minimum-phase filter in the slot not in
 * use. The block is then convolved with both slots, crossfaded, and the slots swap roles. A slot
 * flagged as a plain delay skips the convolution. The block size must be set before anything is
 * cleared or designed, because the layout of the spectra follows from it.
 */
#include "dsp/LiveSuppressor.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace shape
{
namespace
{
    // The smallest order whose power of two reaches n: 256 gives 8.
    constexpr int log2Of (int n) noexcept
    {
        int order = 0;
        while ((1 << order) < n)
            ++order;
        return order;
    }
} // namespace

LiveSuppressor::LiveSuppressor()
    : smallFft (log2Of (2 * minBlockSize))
    , largeFft (log2Of (2 * maxBlockSize))
    , designFft (log2Of (designSize))
    , work (static_cast<size_t> (4 * maxBlockSize))
    , sum (static_cast<size_t> (2 * (maxBlockSize + 1)))
    , cepstrum (static_cast<size_t> (2 * designSize))
    , response (static_cast<size_t> (2 * designSize))
{
    // The reserve of 4128 floats covers either layout: 8 partitions of 258 floats or 16 of 130.
    for (auto& line : delayLine)
        line.assign (static_cast<size_t> (maxPartitionFloats), 0.0f);
    for (auto& f : filter)
        f.assign (static_cast<size_t> (maxPartitionFloats), 0.0f);
    for (auto& t : taps)
        t.assign (static_cast<size_t> (filterLength), 0.0f);
    reset();
}

void LiveSuppressor::prepare (double sampleRate) noexcept
{
    // A zero, negative, infinite or NaN rate is ignored and the previous one stays in force.
    if (std::isfinite (sampleRate) && sampleRate > 0.0)
        rate = sampleRate;
    // This has to come before reset, whose makeDelay writes as many bins as the new block size
    // has.
    useBlockSize (latencyAt (rate));
    analysis.prepare (rate);
    reset();
}

void LiveSuppressor::useBlockSize (int samples) noexcept
{
    // Blocks of 128 give 8 partitions, 256-point transforms and 258 floats per spectrum; blocks of
    // 64 give 16, 128 and 130. Spectra stored under the other size no longer line up, so a change
    // must be followed by reset.
    blockSize = samples;
    numPartitions = filterLength / blockSize;
    convolutionSize = 2 * blockSize;
    convolutionBins = blockSize + 1;
    spectrumFloats = 2 * convolutionBins;
    blockFft = blockSize == minBlockSize ? &smallFft : &largeFft;
}

void LiveSuppressor::reset() noexcept
{
    analysis.reset();
    for (auto& line : delayLine)
        std::fill (line.begin(), line.end(), 0.0f);
    for (auto* blocks : { &inputBlock, &previousBlock, &outputBlock })
        for (auto& b : *blocks)
            b.fill (0.0f);
    filled = 0;
    head = 0;
    makeDelay (0);
    makeDelay (1);
    current = 0;
    fadePending = false;
    // Read after the analysis is reset, so that only a frame finished from now on triggers a
    // design.
    designedFrame = analysis.analysedFrames();
}

void LiveSuppressor::setRunning (bool shouldRun) noexcept
{
    // A repeated call must not restart the analysis or queue another glide.
    if (shouldRun == running)
        return;
    running = shouldRun;
    if (running)
    {
        // From no reduction, as the spectral suppressor starts; the filter in use is (or glides to) the delay.
        analysis.reset();
        designedFrame = analysis.analysedFrames();
    }
    // This also holds when the layer is switched on again before the glide out has run. The glide
    // itself waits for the next runBlock.
    if (!isDelay[(size_t) current])
    {
        makeDelay (1 - current);
        fadePending = true;
    }
}

void LiveSuppressor::makeDelay (int slot) noexcept
{
    // A spectrum of ones in the first partition is a unit impulse at time zero; the delay itself
    // comes from the block buffering.
    auto& f = filter[(size_t) slot];
    std::fill (f.begin(), f.end(), 0.0f);
    for (int k = 0; k < convolutionBins; ++k)
        f[(size_t) (2 * k)] = 1.0f;
    isDelay[(size_t) slot] = true;
}

void LiveSuppressor::process (float* const* channelData, int numChannels, int numSamples) noexcept
{
    if (numChannels <= 0 || numSamples <= 0)
        return;
    const int nowChannels = std::clamp (numChannels, 1, maxChannels);
    if (nowChannels != channels)
    {
        channels = nowChannels;
        // A channel that joins starts from silence rather than from what it held when it last ran.
        for (int c = 1; c < maxChannels; ++c)
        {
            std::fill (delayLine[(size_t) c].begin(), delayLine[(size_t) c].end(), 0.0f);
            previousBlock[(size_t) c].fill (0.0f);
            outputBlock[(size_t) c].fill (0.0f);
        }
    }

    for (int done = 0; done < numSamples;)
    {
        // Stops at the block boundary: 200 samples into an empty 128-sample block run as 128, then
        // 72.
        const int n = std::min (numSamples - done, blockSize - filled);
        for (int c = 0; c < channels; ++c)
        {
            float* io = channelData[c] + done;
            float* in = inputBlock[(size_t) c].data() + filled;
            const float* out = outputBlock[(size_t) c].data() + filled;
            // The input must be saved first, because the output overwrites the same buffer.
            std::copy (io, io + n, in);
            std::copy (out, out + n, io);
        }
        filled += n;
        done += n;
        if (filled == blockSize)
        {
            runBlock();
            filled = 0;
        }
    }
}

void LiveSuppressor::runBlock() noexcept
{
    // The analysis sees the block before it is heard: its newest frame ends
    // with the block, blockSize samples ahead of the output.
    if (running)
    {
        std::array<const float*, maxChannels> in{ inputBlock[0].data(), inputBlock[1].data() };
        analysis.analyse (in.data(), channels, blockSize);
        // If several frames finish within one block, only the newest is designed. The design goes
        // to the idle slot, so the filter being heard stays intact until the fade.
        if (analysis.analysedFrames() != designedFrame)
        {
            designedFrame = analysis.analysedFrames();
            designFilter (1 - current);
            // From a delay to a delay nothing changes.
            fadePending = !(isDelay[(size_t) current] && isDelay[(size_t) (1 - current)]);
        }
    }

    // Overlap-save: the transform of the previous and this block goes to the
    // head of the delay line.
    head = (head + numPartitions - 1) % numPartitions;
    // This runs even while the plain delay is in use, so that a filter coming in finds the true
    // history in the delay line.
    for (int c = 0; c < channels; ++c)
    {
        const auto ch = (size_t) c;
        std::copy_n (previousBlock[ch].begin(), blockSize, work.begin());
        std::copy_n (inputBlock[ch].begin(), blockSize, work.begin() + blockSize);
        blockFft->performRealOnlyForwardTransform (work.data(), true);
        std::copy (work.begin(), work.begin() + spectrumFloats,
                   delayLine[ch].begin() + (std::ptrdiff_t) (head * spectrumFloats));
    }

    const int next = 1 - current;
    for (int c = 0; c < channels; ++c)
    {
        const auto ch = (size_t) c;
        float* out = outputBlock[ch].data();
        if (fadePending)
        {
            convolve (c, current, fadeFrom.data());
            convolve (c, next, out);
            for (int i = 0; i < blockSize; ++i)
            {
                // The weight climbs from 0.5/128 to 127.5/128 for a 128-sample block, so
                // successive blocks join without a step.
                const float t = (static_cast<float> (i) + 0.5f) / static_cast<float> (blockSize);
                out[i] = fadeFrom[(size_t) i] + t * (out[i] - fadeFrom[(size_t) i]);
            }
        }
        else if (isDelay[(size_t) current])
        {
            std::copy_n (inputBlock[ch].begin(), blockSize, out);
        }
        else
        {
            convolve (c, current, out);
        }
        previousBlock[ch] = inputBlock[ch];
    }
    if (fadePending)
    {
        current = next;
        fadePending = false;
    }
}

void LiveSuppressor::convolve (int channel, int slot, float* dest) noexcept
{
    if (isDelay[(size_t) slot])
    {
        std::copy_n (inputBlock[(size_t) channel].begin(), blockSize, dest);
        return;
    }

    std::fill_n (sum.begin(), spectrumFloats, 0.0f);
    const float* line = delayLine[(size_t) channel].data();
    const float* h = filter[(size_t) slot].data();
    float* s = sum.data();
    for (int p = 0; p < numPartitions; ++p)
    {
        // The head moves backwards, so head + p is the block p steps old and meets the partition
        // holding taps p * blockSize onwards.
        const float* x = line + ((head + p) % numPartitions) * spectrumFloats;
        const float* hp = h + p * spectrumFloats;
        for (int k = 0; k < convolutionBins; ++k)
        {
            const float xr = x[2 * k], xi = x[2 * k + 1], hr = hp[2 * k], hi = hp[2 * k + 1];
            s[2 * k] += xr * hr - xi * hi;
            s[2 * k + 1] += xr * hi + xi * hr;
        }
    }
    blockFft->performRealOnlyInverseTransformUnscaled (s, work.data());
    const float scale = 1.0f / static_cast<float> (convolutionSize);
    // Only the second half is kept: the first half contains the circular wrap-around of the
    // transform.
    for (int i = 0; i < blockSize; ++i)
        dest[i] = work[(size_t) (blockSize + i)] * scale;
}

void LiveSuppressor::designFilter (int slot) noexcept
{
    const float* gainDb = analysis.gainsDb();
    constexpr int bins = numBins;
    bool reduces = false;
    // A gain has to fall below -0.001 dB to count; otherwise the cheaper plain delay serves.
    for (int k = 0; k < bins; ++k)
        reduces = reduces || gainDb[k] < -0.001f;
    if (!reduces)
    {
        makeDelay (slot);
        return;
    }

    // The real cepstrum of the log magnitude, folded onto the positive
    // times, is the cepstrum of the minimum-phase filter with that
    // magnitude.
    constexpr double dbToNeper = 0.11512925464970228; // ln (10) / 20
    float* c = cepstrum.data();
    for (int k = 0; k < bins; ++k)
    {
        // For example, -6 dB becomes -0.691, and the exponential below turns that back into a
        // magnitude of 0.501.
        c[2 * k] = static_cast<float> (gainDb[k] * dbToNeper);
        c[2 * k + 1] = 0.0f;
    }
    designFft.performRealOnlyInverseTransform (c);
    // The points at 0 and designSize / 2 have no mirror image and keep their weight; the others
    // take over that of the negative times, which are then zeroed.
    for (int n = 1; n < designSize / 2; ++n)
        c[n] *= 2.0f;
    std::fill (c + designSize / 2 + 1, c + 2 * designSize, 0.0f);
    designFft.performRealOnlyForwardTransform (c, true);

    float* r = response.data();
    for (int k = 0; k < bins; ++k)
    {
        // The real part is the log magnitude and the imaginary part the phase, so the exponential
        // gives the complex response.
        const auto value = std::exp (std::complex<float> (c[2 * k], c[2 * k + 1]));
        r[2 * k] = value.real();
        r[2 * k + 1] = value.imag();
    }
    designFft.performRealOnlyInverseTransform (r);

    // The response dies away well within the filter's length; the last
    // block tapers to zero so that cutting it off adds no ripple.
    for (int i = 0; i < blockSize; ++i)
    {
        // At 128 samples the taper covers taps 896 to 1023, with a factor falling from almost 1 to
        // almost 0.
        const double t = (static_cast<double> (i) + 0.5) / blockSize;
        r[filterLength - blockSize + i] *= static_cast<float> (0.5 + 0.5 * std::cos (3.14159265358979323846 * t));
    }

    std::copy (r, r + filterLength, taps[(size_t) slot].begin());
    auto& f = filter[(size_t) slot];
    for (int p = 0; p < numPartitions; ++p)
    {
        // The zeros after each partition's blockSize taps leave room for the overlap; without them
        // the kept half would be wrapped as well.
        std::fill_n (work.begin(), 2 * convolutionSize, 0.0f);
        std::copy (r + p * blockSize, r + (p + 1) * blockSize, work.begin());
        blockFft->performRealOnlyForwardTransform (work.data(), true);
        std::copy (work.begin(), work.begin() + spectrumFloats, f.begin() + (std::ptrdiff_t) (p * spectrumFloats));
    }
    isDelay[(size_t) slot] = false;
}

double LiveSuppressor::filterResponseDb (int k) const noexcept
{
    if (isDelay[(size_t) current])
        return 0.0;
    const auto& h = taps[(size_t) current];
    // Evaluates the transform of the taps at one frequency, so the result includes the truncation
    // and the taper.
    const double w = 3.14159265358979323846 * static_cast<double> (k) / static_cast<double> (numBins - 1);
    std::complex<double> sumOfTaps{};
    for (int n = 0; n < filterLength; ++n)
        sumOfTaps += static_cast<double> (h[(size_t) n]) * std::polar (1.0, -w * n);
    // The floor keeps the logarithm finite and limits the result to -240 dB.
    return 20.0 * std::log10 (std::max (std::abs (sumOfTaps), 1.0e-12));
}

} // namespace shape
