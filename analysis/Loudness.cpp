#include "analysis/Loudness.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace corvanel
{

namespace
{
    constexpr double absoluteGate = -70.0;
    constexpr double integratedRelativeGate = -10.0;
    constexpr double rangeRelativeGate = -20.0;
    constexpr int stepsPerBlock = 4;      // 400 ms
    constexpr int stepsPerShortTerm = 30; // 3 s

    double loudnessOf (double meanSquare)
    {
        return meanSquare > 0.0 ? -0.691 + 10.0 * std::log10 (meanSquare) : -std::numeric_limits<double>::infinity();
    }

    double decibels (float magnitude)
    {
        return magnitude > 0.0f ? 20.0 * std::log10 ((double) magnitude) : -std::numeric_limits<double>::infinity();
    }

    // Mean squares of windows of `length` steps, one per step.
    std::vector<double> windows (const std::vector<double>& steps, int length)
    {
        std::vector<double> out;
        const auto n = static_cast<std::ptrdiff_t> (steps.size()) - length + 1;
        for (std::ptrdiff_t j = 0; j < n; ++j)
        {
            double sum = 0.0;
            for (int k = 0; k < length; ++k)
                sum += steps[static_cast<std::size_t> (j + k)];
            out.push_back (sum / length);
        }
        return out;
    }

    // The windows above the absolute gate and above the mean of those less relativeGate.
    std::vector<double> gated (const std::vector<double>& meanSquares, double relativeGate)
    {
        std::vector<double> loud;
        for (double z : meanSquares)
            if (loudnessOf (z) > absoluteGate)
                loud.push_back (z);
        if (loud.empty())
            return loud;

        double sum = 0.0;
        for (double z : loud)
            sum += z;
        const double threshold = loudnessOf (sum / (double) loud.size()) + relativeGate;

        std::vector<double> kept;
        for (double z : loud)
            if (loudnessOf (z) > threshold)
                kept.push_back (z);
        return kept;
    }
} // namespace

LoudnessMeter::LoudnessMeter (double sampleRate, int numChannels)
    : rate (sampleRate)
    , channels (std::clamp (numChannels, 1, 2))
    , stepLength (std::max (1, (int) std::lround (sampleRate * 0.1)))
{
    // The filters of the recommendation, designed for any rate by the
    // bilinear transform so that they give its published 48 kHz
    // coefficients. The plug-in's gain match weighs with a simpler design
    // that sits a quarter of a decibel off at 1 kHz: harmless where only a
    // difference counts, wrong for an absolute reading.
    {
        const double k = std::tan (std::numbers::pi * 1681.974450955533 / rate);
        const double q = 0.7071752369554196;
        const double vh = std::pow (10.0, 3.999843853973347 / 20.0);
        const double vb = std::pow (vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        shelf = { (vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                  2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };
    }
    {
        const double k = std::tan (std::numbers::pi * 38.13547087602444 / rate);
        const double q = 0.5003270373238773;
        const double a0 = 1.0 + k / q + k * k;
        highPass = { 1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };
    }
    for (int phase = 0; phase < 4; ++phase)
    {
        float taps = 0.0f;
        for (int t = 0; t < 32; ++t)
            taps += std::fabs (truePeaks[0].coefficients[(std::size_t) (4 * t + phase)]);
        truePeakBound = std::max (truePeakBound, taps);
    }
}

template <int numChannels>
void LoudnessMeter::weighedEnergy (const float* const* x, int offset, int n, double* sums)
{
    // The channels' recursions are independent: run together, their latencies overlap.
    std::array<std::array<double, 4>, numChannels> s;
    std::array<double, numChannels> sum{};
    for (int c = 0; c < numChannels; ++c)
        s[(std::size_t) c] = state[(std::size_t) c];
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < numChannels; ++c)
        {
            // Transposed direct form II, in double precision.
            auto& z = s[(std::size_t) c];
            const double in = x[c][offset + i];
            const double y1 = shelf[0] * in + z[0];
            z[0] = shelf[1] * in - shelf[3] * y1 + z[1];
            z[1] = shelf[2] * in - shelf[4] * y1;
            const double y2 = highPass[0] * y1 + z[2];
            z[2] = highPass[1] * y1 - highPass[3] * y2 + z[3];
            z[3] = highPass[2] * y1 - highPass[4] * y2;
            sum[(std::size_t) c] += y2 * y2;
        }
    for (int c = 0; c < numChannels; ++c)
    {
        // A NaN or infinite sample would stay in the recursion for good.
        if (!std::isfinite (sum[(std::size_t) c]))
        {
            s[(std::size_t) c] = {};
            sum[(std::size_t) c] = 0.0;
        }
        state[(std::size_t) c] = s[(std::size_t) c];
        sums[c] += sum[(std::size_t) c];
    }
}

void LoudnessMeter::readTruePeak (int channel, const float* x, int n, float blockPeak)
{
    auto& last = recent[(std::size_t) channel];
    auto& reader = truePeaks[(std::size_t) channel];
    float windowPeak = blockPeak;
    for (const float v : last)
        windowPeak = std::max (windowPeak, std::fabs (v));

    // The margin covers the rounding of the 32-term sums.
    if (windowPeak * truePeakBound * 1.0001f > truePeak)
    {
        if (readerBehind[(std::size_t) channel])
        {
            // Its history is older than these samples; what it returns meanwhile mixes the two and is not used.
            for (const float v : last)
                reader.push (v);
            readerBehind[(std::size_t) channel] = false;
        }
        truePeak = std::max (truePeak, reader.process (x, n));
    }
    else
        readerBehind[(std::size_t) channel] = true;

    // Keep the newest samples of this block and the ones before it.
    if (n >= truePeakHistory)
        std::copy (x + n - truePeakHistory, x + n, last.begin());
    else
    {
        std::copy (last.begin() + n, last.end(), last.begin());
        std::copy (x, x + n, last.end() - n);
    }
}

void LoudnessMeter::push (const float* const* input, int numSamples)
{
    for (int c = 0; c < channels; ++c)
    {
        float blockPeak = 0.0f;
        for (int i = 0; i < numSamples; ++i)
            blockPeak = std::max (blockPeak, std::fabs (input[c][i]));
        samplePeak = std::max (samplePeak, blockPeak);
        // The true-peak reader takes chunks of its own size.
        readTruePeak (c, input[c], numSamples, blockPeak);
    }

    int done = 0;
    while (done < numSamples)
    {
        const int piece = std::min (numSamples - done, stepLength - pendingLength);
        std::array<double, 2> sums{};
        if (channels == 2)
            weighedEnergy<2> (input, done, piece, sums.data());
        else
            weighedEnergy<1> (input, done, piece, sums.data());
        for (int c = 0; c < channels; ++c)
            pendingSum += sums[(std::size_t) c];
        pendingLength += piece;
        done += piece;

        if (pendingLength == stepLength)
        {
            steps.push_back (pendingSum / stepLength);
            pendingSum = 0.0;
            pendingLength = 0;
        }
    }
}

LoudnessReport LoudnessMeter::report() const
{
    LoudnessReport r;
    r.samplePeakDb = decibels (samplePeak);
    r.truePeakDb = decibels (std::max (truePeak, samplePeak));

    const auto blocks = gated (windows (steps, stepsPerBlock), integratedRelativeGate);
    if (!blocks.empty())
    {
        double sum = 0.0;
        for (double z : blocks)
            sum += z;
        r.integrated = loudnessOf (sum / (double) blocks.size());
    }

    auto shortTerm = gated (windows (steps, stepsPerShortTerm), rangeRelativeGate);
    if (shortTerm.size() >= 2)
    {
        std::vector<double> levels;
        for (double z : shortTerm)
            levels.push_back (loudnessOf (z));
        std::sort (levels.begin(), levels.end());
        const auto at = [&levels] (double fraction)
        { return levels[(std::size_t) std::lround (fraction * (double) (levels.size() - 1))]; };
        r.range = at (0.95) - at (0.10);
    }
    return r;
}

LoudnessReport measureLoudness (const std::vector<std::vector<float>>& channels, double sampleRate)
{
    if (channels.empty())
        return LoudnessMeter (sampleRate, 1).report();

    LoudnessMeter meter (sampleRate, (int) channels.size());
    const int length = (int) channels[0].size();
    constexpr int block = 4096;
    for (int start = 0; start < length; start += block)
    {
        std::array<const float*, 2> pointers{};
        for (std::size_t c = 0; c < std::min<std::size_t> (channels.size(), 2); ++c)
            pointers[c] = channels[c].data() + start;
        meter.push (pointers.data(), std::min (block, length - start));
    }
    return meter.report();
}

} // namespace corvanel
