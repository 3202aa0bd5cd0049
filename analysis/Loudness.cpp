#include "analysis/Loudness.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "simd/Vectors.h"

#if QMZ_SIMD_X86
#include <immintrin.h>
#endif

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

    // The largest magnitude of n samples, a NaN passed over; four lanes at a time.
    float peakOf (const float* x, int n) noexcept
    {
        int i = 0;
        float largest = 0.0f;
#if QMZ_SIMD_VECTORS
        using L = qmz::simd::FloatLanes<4>;
        L::Float best{};
        for (; i + 4 <= n; i += 4)
        {
            L::Float v;
            L::load (x + i, v);
            L::abs (v);
            best = v > best ? v : best;
        }
        largest = std::max ({ best[0], best[1], best[2], best[3] });
#endif
        for (; i < n; ++i)
            largest = std::max (largest, std::fabs (x[i]));
        return largest;
    }

    // The largest magnitude among phases 0 to 2 of outputs 0 .. n - 1 of a line holding 31 older samples and then
    // the n new ones. Phase 3 of the oversampler is the sample itself, delayed, which the sample peak already holds.
    template <int firstTap = 0, int lastTap = 32>
    float scanPortable (const LoudnessMeter::PhaseTaps& taps, const float* line, int n) noexcept
    {
        float best = 0.0f;
        for (int j = 0; j < n; ++j)
            for (const auto& phase : taps)
            {
                float y = 0.0f;
                for (int t = firstTap; t < lastTap; ++t)
                    y += phase[(std::size_t) t] * line[31 + j - t];
                best = std::max (best, std::fabs (y));
            }
        return best;
    }

#if QMZ_SIMD_X86
    // Sixteen outputs at a time with fused multiply-adds. A report shows tenths of a decibel, so the meter does
    // without the plug-in's meters' exact order of rounding, and reads the true peak at about a third of their cost.
    template <int firstTap = 0, int lastTap = 32>
    __attribute__ ((target ("avx2,fma"))) float scanAvx2 (const LoudnessMeter::PhaseTaps& taps, const float* line,
                                                          int n) noexcept
    {
        const __m256 signBit = _mm256_set1_ps (-0.0f);
        __m256 best = _mm256_setzero_ps();
        int j = 0;
        for (; j + 16 <= n; j += 16)
        {
            __m256 y[2][3];
            for (auto& group : y)
                for (auto& v : group)
                    v = _mm256_setzero_ps();
            for (int t = firstTap; t < lastTap; ++t)
                for (int g = 0; g < 2; ++g)
                {
                    const __m256 s = _mm256_loadu_ps (line + 31 + j + 8 * g - t);
                    for (std::size_t k = 0; k < 3; ++k)
                        y[g][k] = _mm256_fmadd_ps (_mm256_set1_ps (taps[k][(std::size_t) t]), s, y[g][k]);
                }
            // A NaN sum loses to the best so far, as the meters' comparisons pass a NaN over.
            for (const auto& group : y)
                for (const auto& v : group)
                    best = _mm256_max_ps (_mm256_andnot_ps (signBit, v), best);
        }
        alignas (32) float lanes[8];
        _mm256_store_ps (lanes, best);
        float largest = *std::max_element (lanes, lanes + 8);
        if (j < n)
            largest = std::max (largest, scanPortable<firstTap, lastTap> (taps, line + j, n - j));
        return largest;
    }
#endif
} // namespace

LoudnessMeter::LoudnessMeter (double sampleRate, int numChannels, qmz::simd::VectorPath path)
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
    // The plug-in's oversampling filter. Phase 3 is the sample itself, delayed: its taps are left out, and so is
    // it from the bound.
    const family::TruePeak filter;
    for (std::size_t phase = 0; phase < phaseTaps.size(); ++phase)
    {
        float taps = 0.0f, outerTaps = 0.0f;
        for (std::size_t t = 0; t < 32; ++t)
        {
            phaseTaps[phase][t] = filter.coefficients[4 * t + phase];
            taps += std::fabs (phaseTaps[phase][t]);
            if (t < 12 || t >= 20)
                outerTaps += std::fabs (phaseTaps[phase][t]);
        }
        truePeakBound = std::max (truePeakBound, taps);
        outerTapsBound = std::max (outerTapsBound, outerTaps);
    }
    wideScan = QMZ_SIMD_X86 && path == qmz::simd::VectorPath::avx2 && qmz::simd::available (path);
}

void LoudnessMeter::weighedEnergy (const float* const* x, int offset, int n, double* sums)
{
    // Both channels side by side in one pair of doubles (a silent second one for mono), in direct form I: each
    // output waits only on a multiply and a subtraction of the previous one, where the transposed form waits on
    // three operations. The two stages' recursions overlap.
    using Pair = qmz::simd::DoubleLanes<2>::Double;
    const auto load = [this] (std::size_t k) { return Pair{ state[0][k], state[1][k] }; };
    Pair x1 = load (0), x2 = load (1), y1 = load (2), y2 = load (3), z1 = load (4), z2 = load (5);
    Pair sum{};
    const float* left = x[0] + offset;
    const float* right = channels == 2 ? x[1] + offset : nullptr;
    for (int i = 0; i < n; ++i)
    {
        const Pair in{ left[i], right != nullptr ? right[i] : 0.0f };
        const Pair y = (shelf[0] * in + shelf[1] * x1 + shelf[2] * x2 - shelf[4] * y2) - shelf[3] * y1;
        const Pair z = ((y - (y1 + y1)) + y2 - highPass[4] * z2) - highPass[3] * z1;
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = y;
        z2 = z1;
        z1 = z;
        sum += z * z;
    }
    for (std::size_t c = 0; c < (std::size_t) channels; ++c)
    {
        // A NaN or infinite sample would stay in the recursion for good.
        if (!std::isfinite (sum[c]))
        {
            state[c] = {};
            continue;
        }
        state[c] = { x1[c], x2[c], y1[c], y2[c], z1[c], z2[c] };
        sums[c] += sum[c];
    }
}

void LoudnessMeter::readTruePeak (int channel, const float* x, int n, float piecePeak)
{
    auto& line = lines[(std::size_t) channel];
    float windowPeak = piecePeak;
    for (int i = 0; i < truePeakHistory; ++i)
        windowPeak = std::max (windowPeak, std::fabs (line[(std::size_t) i]));
    std::copy (x, x + n, line.begin() + truePeakHistory);

    // The margin covers the rounding of the sums.
    const auto couldRaise = [this] (float bound) { return bound * 1.0001f > truePeak; };
    if (couldRaise (windowPeak * truePeakBound))
    {
        // A closer bound: the eight middle taps carry most of each phase's weight. Summed exactly, with the
        // bound above for the rest, they rule out most pieces of dense music at a quarter of the cost of reading
        // them.
#if QMZ_SIMD_X86
        const auto middle =
            wideScan ? scanAvx2<12, 20> (phaseTaps, line.data(), n) : scanPortable<12, 20> (phaseTaps, line.data(), n);
        if (couldRaise (middle + windowPeak * outerTapsBound))
            truePeak = std::max (truePeak, wideScan ? scanAvx2 (phaseTaps, line.data(), n)
                                                    : scanPortable (phaseTaps, line.data(), n));
#else
        const auto middle = scanPortable<12, 20> (phaseTaps, line.data(), n);
        if (couldRaise (middle + windowPeak * outerTapsBound))
            truePeak = std::max (truePeak, scanPortable (phaseTaps, line.data(), n));
#endif
    }

    // The newest samples become the history of the next piece.
    std::copy (line.begin() + n, line.begin() + n + truePeakHistory, line.begin());
}

void LoudnessMeter::push (const float* const* input, int numSamples)
{
    for (int c = 0; c < channels; ++c)
        for (int start = 0; start < numSamples; start += truePeakPiece)
        {
            // Pieces much shorter than a block: only the few near the loudest so far are oversampled.
            const int n = std::min (truePeakPiece, numSamples - start);
            const float* x = input[c] + start;
            const float piecePeak = peakOf (x, n);
            samplePeak = std::max (samplePeak, piecePeak);
            readTruePeak (c, x, n, piecePeak);
        }

    int done = 0;
    while (done < numSamples)
    {
        const int piece = std::min (numSamples - done, stepLength - pendingLength);
        std::array<double, 2> sums{};
        weighedEnergy (input, done, piece, sums.data());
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

float LoudnessMeter::endingTruePeak() const
{
    // The interpolator reads 31 samples ahead of the points between the samples it rebuilds; the file's last points
    // are read with the silence that follows it, or a burst in its last samples goes unseen.
    float largest = 0.0f;
    for (int c = 0; c < channels; ++c)
    {
        std::array<float, 2 * truePeakHistory> line{};
        const auto& history = lines[(std::size_t) c];
        std::copy (history.begin(), history.begin() + truePeakHistory, line.begin());
#if QMZ_SIMD_X86
        const float tail = wideScan ? scanAvx2 (phaseTaps, line.data(), truePeakHistory)
                                    : scanPortable (phaseTaps, line.data(), truePeakHistory);
#else
        const float tail = scanPortable (phaseTaps, line.data(), truePeakHistory);
#endif
        largest = std::max (largest, tail);
    }
    return largest;
}

LoudnessReport LoudnessMeter::report() const
{
    LoudnessReport r;
    r.samplePeakDb = decibels (samplePeak);
    r.truePeakDb = decibels (std::max ({ truePeak, samplePeak, endingTruePeak() }));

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
