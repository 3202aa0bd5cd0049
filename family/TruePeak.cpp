#include "family/TruePeak.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace family
{

namespace
{
    /** fmax as push() takes it: a NaN loses to a number. */
    inline float larger (float a, float b) noexcept
    {
        return std::fmax (a, b);
    }

    /** push()'s value for output j of a line whose newest sample of output 0
        sits at index 31. */
    inline float interpolatedPeak (const float* coefficients, const float* line, int j) noexcept
    {
        float y[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
        for (int t = 0; t < 32; ++t)
        {
            const float s = line[31 + j - t];
            const float* c = coefficients + 4 * t;
            for (int k = 0; k < 4; ++k)
                y[k] += c[k] * s;
        }
        return larger (larger (std::fabs (y[0]), std::fabs (y[1])), larger (std::fabs (y[2]), std::fabs (y[3])));
    }

#if QMZ_SIMD_VECTORS
    // W outputs side by side. Each lane does plain IEEE single-precision
    // multiplies and adds in push()'s order; no lane sees another, and no
    // multiply-add is fused (the core is built without contraction), so
    // every lane gives push()'s value exactly.
    template <int W>
    using Lanes = qmz::simd::FloatLanes<W>;

    // Into m, the peaks of G groups of W neighbouring outputs from output j on, lane by lane: the larger of each
    // output's four phases. The groups share each coefficient and their sums are independent, so with two
    // groups eight sums are in flight instead of four, enough to cover the adds' latency.
    template <int W, int G>
    QMZ_SIMD_INLINE void peakOfGroups (const float* coefficients, const float* line, int j,
                                       typename Lanes<W>::Float& m) noexcept
    {
        using L = Lanes<W>;
        typename L::Float y[G][4]{};
#pragma GCC unroll 4
        for (int t = 0; t < 32; ++t)
        {
            const float* c = coefficients + 4 * t;
#pragma GCC unroll 2
            for (int g = 0; g < G; ++g)
            {
                typename L::Float s;
                L::load (line + 31 + j + g * W - t, s);
#pragma GCC unroll 4
                for (int k = 0; k < 4; ++k)
                    y[g][k] += c[k] * s;
            }
        }
        m = typename L::Float{};
#pragma GCC unroll 2
        for (int g = 0; g < G; ++g)
        {
            auto& p = y[g];
            for (auto& phase : p)
                L::abs (phase);
            L::keepLarger (p[0], p[1]);
            L::keepLarger (p[2], p[3]);
            L::keepLarger (p[0], p[2]);
            m = p[0] > m ? p[0] : m; // a NaN never replaces a number, as in the meters' comparisons
        }
    }

    // The largest of outputs 0 .. n - 1, 2W and then W at a time; always inlined, so that each path compiles it
    // with its own instructions.
    template <int W>
    QMZ_SIMD_INLINE float peakOfLine (const float* coefficients, const float* line, int n) noexcept
    {
        typename Lanes<W>::Float best{};
        int j = 0;
        for (; j + 2 * W <= n; j += 2 * W)
        {
            typename Lanes<W>::Float m;
            peakOfGroups<W, 2> (coefficients, line, j, m);
            best = m > best ? m : best;
        }
        for (; j + W <= n; j += W)
        {
            typename Lanes<W>::Float m;
            peakOfGroups<W, 1> (coefficients, line, j, m);
            best = m > best ? m : best;
        }
        float largest = 0.0f;
        for (int k = 0; k < W; ++k)
            largest = std::max (largest, best[k]);
        for (; j < n; ++j)
        {
            const float m = interpolatedPeak (coefficients, line, j);
            if (m > largest)
                largest = m;
        }
        return largest;
    }

    // Four lanes: SSE2, which every x86-64 has, or the like elsewhere.
    float peakPortable (const float* coefficients, const float* line, int n) noexcept
    {
        return peakOfLine<4> (coefficients, line, n);
    }
#else
    float peakPortable (const float* coefficients, const float* line, int n) noexcept
    {
        float best = 0.0f;
        for (int j = 0; j < n; ++j)
        {
            const float m = interpolatedPeak (coefficients, line, j);
            if (m > best)
                best = m;
        }
        return best;
    }
#endif

    // The largest of outputs 0 .. n - 1 on a path: eight lanes on AVX2, the portable path's otherwise.
    float peakOn (qmz::simd::VectorPath path, const float* coefficients, const float* line, int n) noexcept
    {
#if QMZ_SIMD_VECTORS
        using qmz::simd::VectorPath;
        return qmz::simd::onPath<VectorPath::avx2> (path,
                                                    [&] (auto onPath) QMZ_SIMD_ALWAYS_INLINE
                                                    {
                                                        if constexpr (decltype (onPath)::value == VectorPath::avx2)
                                                            return peakOfLine<8> (coefficients, line, n);
                                                        else
                                                            return peakPortable (coefficients, line, n);
                                                    });
#else
        (void) path;
        return peakPortable (coefficients, line, n);
#endif
    }
} // namespace

TruePeak::TruePeak() noexcept
{
    constexpr double pi = std::numbers::pi;

    for (int i = 0; i < 127; ++i)
    {
        const double x = (i - 63) * 0.25 * pi;
        const double sinc = i == 63 ? 1.0 : std::sin (x) / x;
        const double window = 0.42 - 0.5 * std::cos (2.0 * pi * i / 126.0) + 0.08 * std::cos (4.0 * pi * i / 126.0);
        coefficients[(size_t) i] = (float) (window * sinc);
    }
    coefficients[127] = 0.0f;

    for (size_t phase = 0; phase < 4; ++phase)
    {
        float sum = 0.0f;
        for (size_t t = 0; t < 32; ++t)
            sum += coefficients[4 * t + phase];
        for (size_t t = 0; t < 32; ++t)
            coefficients[4 * t + phase] /= sum;
    }

    // AVX-512 was measured too (sixteen lanes): slower than AVX2 on the
    // development machine's processor, so it is not offered.
    fastest = qmz::simd::fastest();
}

bool TruePeak::available (Path path) noexcept
{
    return qmz::simd::available (path);
}

float TruePeak::push (float x) noexcept
{
    const auto newest = (std::uint32_t) (position + 1) & 31u;
    recentSamples[newest] = x;
    position = (std::int32_t) newest;

    // The four phases side by side: each history sample meets four
    // neighbouring coefficients, which maps onto one vector multiply-add.
    std::array<float, 4> y{};
    for (std::uint32_t t = 0; t < 32; ++t)
    {
        const float s = recentSamples[(newest - t) & 31u];
        const float* c = coefficients.data() + 4 * t;
        for (size_t k = 0; k < 4; ++k)
            y[k] += c[k] * s;
    }

    return std::fmax (std::fmax (std::fabs (y[0]), std::fabs (y[1])), std::fmax (std::fabs (y[2]), std::fabs (y[3])));
}

float TruePeak::process (const float* x, int n) noexcept
{
    return process (x, n, fastest);
}

float TruePeak::process (const float* x, int n, Path path) noexcept
{
    float best = 0.0f;
    for (int done = 0; done < n;)
    {
        const int length = std::min (chunk, n - done);

        // The ring's 31 newest samples, oldest first, then the chunk.
        for (int i = 0; i < history; ++i)
            line[(size_t) i] = recentSamples[(std::uint32_t) (position - (history - 1) + i) & 31u];
        std::copy (x + done, x + done + length, line.begin() + history);

        const float m = peakOn (path, coefficients.data(), line.data(), length);
        if (m > best)
            best = m;

        // The ring takes the line's 32 newest samples, the newest at position.
        const float* newest = line.data() + history + length - 32;
        for (int i = 0; i < 32; ++i)
            recentSamples[(size_t) i] = newest[i];
        position = 31;
        done += length;
    }
    return best;
}

} // namespace family
