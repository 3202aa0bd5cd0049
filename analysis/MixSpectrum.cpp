#include "analysis/MixSpectrum.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

namespace
{
    struct QuickSums
    {
        double squares = 0.0;   // the sum of squares about the mean, as signalLevel takes it
        double meanSlack = 0.0; // how far the mean's rounding can move that sum
    };

    // One channel's part of signalLevel's sum, the additions split into four running parts so that they overlap.
    QuickSums quickSums (const float* x, int count) noexcept
    {
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
        int i = 0;
        for (; i + 4 <= count; i += 4)
        {
            s0 += x[i];
            s1 += x[i + 1];
            s2 += x[i + 2];
            s3 += x[i + 3];
            a0 += std::abs ((double) x[i]);
            a1 += std::abs ((double) x[i + 1]);
            a2 += std::abs ((double) x[i + 2]);
            a3 += std::abs ((double) x[i + 3]);
        }
        for (; i < count; ++i)
        {
            s0 += x[i];
            a0 += std::abs ((double) x[i]);
        }
        const double mean = ((s0 + s1) + (s2 + s3)) / count;
        const double meanAbs = ((a0 + a1) + (a2 + a3)) / count;

        double q0 = 0.0, q1 = 0.0, q2 = 0.0, q3 = 0.0;
        i = 0;
        for (; i + 4 <= count; i += 4)
        {
            q0 += (x[i] - mean) * (x[i] - mean);
            q1 += (x[i + 1] - mean) * (x[i + 1] - mean);
            q2 += (x[i + 2] - mean) * (x[i + 2] - mean);
            q3 += (x[i + 3] - mean) * (x[i + 3] - mean);
        }
        for (; i < count; ++i)
            q0 += (x[i] - mean) * (x[i] - mean);

        // Either way of summing leaves the mean within (count + 2) roundings of the mean's size from the true one,
        // and a mean off by d adds count * d * d to the sum of squares.
        const double d = 2.0 * (count + 2) * std::numeric_limits<double>::epsilon() * meanAbs;
        return { (q0 + q1) + (q2 + q3), count * d * d };
    }
} // namespace

bool levelReaches (const float* left, const float* right, int count, double threshold) noexcept
{
    if (count <= 0)
        return 0.0 >= threshold;

    QuickSums sums = quickSums (left, count);
    if (right != nullptr)
    {
        const auto r = quickSums (right, count);
        sums.squares += r.squares;
        sums.meanSlack += r.meanSlack;
    }

    // A sum of 2 * count positive terms, each rounded a few times, is off by at most (2 * count + 4) roundings of
    // its size, whichever order it is summed in; twice that bounds both this sum and signalLevel's from the true
    // one. Where the whole band of sums either may give lies on one side of the threshold, both answer alike;
    // a NaN fails both tests and goes to the exact sum.
    const double e = 4.0 * (2.0 * count + 8) * std::numeric_limits<double>::epsilon();
    const double low = (sums.squares / (1.0 + e) - sums.meanSlack) * (1.0 - e);
    const double high = (sums.squares / (1.0 - e) + sums.meanSlack) * (1.0 + e);
    const auto levelOf = [count] (double sumOfSquares)
    { return std::sqrt (std::max (sumOfSquares, 0.0) / (2.0 * count)); };
    if (levelOf (low) >= threshold)
        return true;
    if (levelOf (high) < threshold)
        return false;
    return signalLevel (left, right, count) >= threshold;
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
