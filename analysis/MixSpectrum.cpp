#include "analysis/MixSpectrum.h"

#include <algorithm>
#include <cmath>

namespace corvanel
{
namespace
{
    constexpr float floorPower = 1.0e-14f;
    // +300 dB: far above any real signal, and far enough below the float range that the band powers, the
    // smoother's arithmetic and the averages' sums all stay finite.
    constexpr double ceilingPower = 1.0e30;
    constexpr int nyquistBin = MixSpectrum::fftSize / 2;

    template <typename Frame>
    void appendCapped (std::vector<Frame>& frames, const Frame& frame)
    {
        // Capacity for one more than the cap is reserved up front, so this never reallocates.
        frames.push_back (frame);
        if (frames.size() > static_cast<size_t> (maxHistoryFrames))
            frames.erase (frames.begin(), frames.end() - maxHistoryFrames);
    }
} // namespace

float toDb (float power) noexcept
{
    return 10.0f * std::log10 (std::max (power, floorPower));
}

int averageFrames (int index) noexcept
{
    static constexpr std::array<int, 4> frames{ 0, 90, 150, 300 };
    return frames[static_cast<size_t> (std::clamp (index, 0, 3))];
}

double signalLevel (const float* left, const float* right, int count) noexcept
{
    if (count <= 0)
        return 0.0;
    double sumOfSquares = 0.0;
    for (const float* x : { left, right })
    {
        if (x == nullptr)
            continue;
        double mean = 0.0;
        for (int i = 0; i < count; ++i)
            mean += x[i];
        mean /= count;
        for (int i = 0; i < count; ++i)
            sumOfSquares += (x[i] - mean) * (x[i] - mean);
    }
    return std::sqrt (sumOfSquares / (2.0 * count));
}

MixSpectrum::MixSpectrum()
    : fft (fftOrder), window (fftSize), fftData (2 * fftSize, 0.0f), cumulative (nyquistBin + 2, 0.0)
{
    double sumOfSquares = 0.0;
    for (int i = 0; i < fftSize; ++i)
    {
        const float w = 0.5f - 0.5f * std::cos (static_cast<float> (i) * 6.2831855f * (1.0f / fftSize));
        window[static_cast<size_t> (i)] = w;
        sumOfSquares += static_cast<double> (w) * w;
    }
    windowPower = static_cast<float> (sumOfSquares / fftSize);

    smoothed.fill (floorPower);
    history.reserve (maxHistoryFrames + 1);
    bandHistory.reserve (maxHistoryFrames + 1);
    centres(); // build the shared table here rather than on the first frame
}

double MixSpectrum::cumulativeAt (float frequency, float binWidth) const noexcept
{
    // cumulative[i] holds the power below the lower edge of bin i, which lies at (i - 0.5) bins.
    double pos = static_cast<double> (frequency) / binWidth + 0.5;
    if (!(pos >= 0.0))
        pos = 0.0;
    if (pos > nyquistBin)
        pos = nyquistBin;

    const int i = static_cast<int> (pos);
    const double frac = pos - i;
    return cumulative[static_cast<size_t> (i)] * (1.0 - frac) +
           cumulative[static_cast<size_t> (std::min (i, nyquistBin - 1) + 1)] * frac;
}

void MixSpectrum::analyse (const float* left, const float* right, float seconds) noexcept
{
    const int channels = right != nullptr ? 2 : 1;
    const double share = 1.0 / channels;
    const double scale = 2.0 / (static_cast<double> (windowPower) * fftSize * fftSize);
    const float binWidth = sampleRate / fftSize;
    const auto& c = centres();
    const auto& edges = broadBandEdges;

    std::array<double, numSpectrumBands> bands{};
    std::array<double, numBroadBands> broad{};

    for (int ch = 0; ch < channels; ++ch)
    {
        const float* x = ch == 0 ? left : right;
        for (int i = 0; i < fftSize; ++i)
            fftData[static_cast<size_t> (i)] = x[i] * window[static_cast<size_t> (i)];
        std::fill (fftData.begin() + fftSize, fftData.end(), 0.0f);

        // Only bins 0 to the Nyquist bin are read, so the mirrored half is not worth computing.
        fft.performFrequencyOnlyForwardTransform (fftData.data(), true);

        // DC and the Nyquist bin are never counted: cumulative[i] is the power of bins 1 to i - 1.
        cumulative[0] = 0.0;
        cumulative[1] = 0.0;
        for (int k = 1; k < nyquistBin; ++k)
        {
            const double magnitude = fftData[static_cast<size_t> (k)];
            cumulative[static_cast<size_t> (k + 1)] =
                cumulative[static_cast<size_t> (k)] + magnitude * magnitude * scale;
        }
        cumulative[nyquistBin + 1] = cumulative[nyquistBin];

        // One NaN or infinity would stay in the smoother and the histories for good, and samples far outside any
        // audio range give band powers that are finite here but overflow the float spectrum into one. Every band
        // is part of the total, so one check of the total drops all such frames.
        if (!(cumulative[nyquistBin] <= ceilingPower))
            return;

        for (size_t m = 0; m < bands.size(); ++m)
        {
            const double p =
                cumulativeAt (c[m] * bandEdgeRatio, binWidth) - cumulativeAt (c[m] / bandEdgeRatio, binWidth);
            bands[m] += std::max (p, static_cast<double> (floorPower)) * share;
        }

        for (size_t b = 0; b < broad.size(); ++b)
        {
            const double p = cumulativeAt (edges[b + 1], binWidth) - cumulativeAt (edges[b], binWidth);
            broad[b] += std::max (p, static_cast<double> (floorPower)) * share;
        }
    }

    BroadBands broadFrame{};
    for (size_t b = 0; b < broad.size(); ++b)
        broadFrame[b] = static_cast<float> (broad[b]);
    appendCapped (bandHistory, broadFrame);

    // A one-pole smoother with a 0.1 s time constant; a step that is not a time leaves it where it is.
    float a = 1.0f - std::exp (-seconds / 0.1f);
    if (!(a >= 0.0f))
        a = 0.0f;
    for (size_t m = 0; m < smoothed.size(); ++m)
        smoothed[m] += (static_cast<float> (bands[m]) - smoothed[m]) * a;

    appendCapped (history, smoothed);
}

void MixSpectrum::reset() noexcept
{
    history.clear();
    bandHistory.clear();
    smoothed.fill (floorPower);
}

Spectrum MixSpectrum::averageDb (int n) const noexcept
{
    Spectrum out{};
    if (n < 1 || history.empty())
    {
        for (size_t m = 0; m < out.size(); ++m)
            out[m] = toDb (smoothed[m]);
        return out;
    }

    const size_t k = std::min (static_cast<size_t> (n), history.size());
    std::array<double, numSpectrumBands> sums{};
    for (auto frame = history.end() - static_cast<std::ptrdiff_t> (k); frame != history.end(); ++frame)
        for (size_t m = 0; m < sums.size(); ++m)
            sums[m] += (*frame)[m];

    for (size_t m = 0; m < out.size(); ++m)
        out[m] = toDb (static_cast<float> (sums[m] / static_cast<double> (k)));
    return out;
}
} // namespace corvanel
