#pragma once

#include "simd/Vectors.h"

#include <cstdint>
#include <cstring>

// The dynamics' dB conversions and knee, written once for any number of float lanes: a plain float (the
// scalar remainder of a chunk and the one-value functions), four lanes (the portable path: SSE2 on x86-64) or
// eight (AVX and AVX2). Every lane does the same IEEE float operations in the same order, without fused
// multiply-adds (the core is built without contraction), so every path gives the same bits. These helpers are
// built without AVX, as the portable path needs them, and eight floats would pass by value in a register with AVX
// and through memory without it: so the helpers take and give their lanes by reference, whose passing is the same
// on every path, and reinterpret bits with the compiler's own cast (std::bit_cast is a function of its own, which
// an unoptimised build calls). They are always inlined, so that each path runs them with its own instructions.
namespace span::db_lanes
{
template <typename F>
using LaneTypes = qmz::simd::LanesOf<F>;

#if QMZ_SIMD_VECTORS
using Float4 = qmz::simd::FloatLanes<4>::Float;
using Float8 = qmz::simd::FloatLanes<8>::Float;
using PortableFloat = Float4;
using WideFloat = Float8;
#else
using PortableFloat = float;
using WideFloat = float;
#endif

template <typename F>
QMZ_SIMD_INLINE void toFloat (const typename LaneTypes<F>::Int& v, F& out) noexcept
{
    if constexpr (LaneTypes<F>::width == 1)
        out = static_cast<float> (v);
    else
        out = __builtin_convertvector(v, F);
}

// 20 log10(2), the dB of one octave of gain, split so that any whole exponent times the high part is exact
// (16 significant bits; exponents need at most 8).
inline constexpr float dbPerOctaveHi = 6.0206298828125f;
inline constexpr float dbPerOctaveLo = -2.9969532988616265e-05f;
inline constexpr float octavesPerDb = 0.16609640419483185f;
inline constexpr float roundingShift = 12582912.0f; // 1.5 * 2^23: adding it rounds to a whole number in the low bits

/** 10^(-r / 20): r = 6.02 n + rem with |rem| <= 3.02 dB, so the gain is 2^-n times 10^(-rem / 20). n * hi
    is exact, and so is r - n * hi (the two lie within a factor of two of each other), so rem carries no
    more than one rounding. The polynomial, a Chebyshev fit of degree 6, is within 6e-9 of 10^(-rem / 20);
    the whole stays within 1.25 ulps of the exact gain over 0 to 100 dB (found over every float there).
    0 gives 1 exactly (rem = 0, n = 0); 100 dB and more, and NaN, give 0. */
template <typename F>
QMZ_SIMD_INLINE void gainLanes (const F& r, F& gain) noexcept
{
    using Bits = typename LaneTypes<F>::Bits;
    F x = r < 100.0f ? r : 100.0f;
    x = x > -100.0f ? x : -100.0f;
    const F shifted = x * octavesPerDb + roundingShift;
    const F octaves = shifted - roundingShift;
    const Bits n = __builtin_bit_cast(Bits, shifted) - __builtin_bit_cast(std::uint32_t, roundingShift);
    const F rem = (x - octaves * dbPerOctaveHi) - octaves * dbPerOctaveLo;
    const F p =
        1.0f + rem * (-0.11512925591233440933f +
                      rem * (0.0066273726562595900437f +
                             rem * (-0.00025433233123648765712f +
                                    rem * (7.3203088238092814314e-6f +
                                           rem * (-1.6928595485578690673e-7f + rem * 3.2447942993024046834e-9f)))));
    const F scale = __builtin_bit_cast(F, (127u - n) << 23);
    gain = r < 100.0f ? p * scale : 0.0f;
}

/** 20 log10(d) for d >= 1e-6: d = 2^e m with m in [sqrt(1/2), sqrt(2)), and 20 log10(m) = s P(s^2) with
    s = (m - 1) / (m + 1), P a Chebyshev fit of degree 3 to 40 atanh(s) / (s ln 10), within 1e-9 relative.
    e * hi is exact, so the result carries little more than its last rounding: within 5e-6 dB and 4 ulps
    of the exact level up to +120 dB, 0.6 ulps above (found over every float from 1e-6 on).
    d = 1 gives 0 exactly. */
template <typename F>
QMZ_SIMD_INLINE void levelLanes (const F& d, F& level) noexcept
{
    using Bits = typename LaneTypes<F>::Bits;
    using Int = typename LaneTypes<F>::Int;
    constexpr std::uint32_t one = 0x3f800000u, rootHalf = 0x3f3504f3u; // the bits of 1 and of sqrt(1/2)
    const Bits shifted = __builtin_bit_cast(Bits, d) + (one - rootHalf);
    const Int e = __builtin_bit_cast(Int, shifted >> 23) - 127;
    const F m = __builtin_bit_cast(F, (shifted & 0x007fffffu) + rootHalf);
    const F t = m - 1.0f;
    const F s = t / (t + 2.0f);
    const F z = s * s;
    const F p = ((2.6004252569022249351f * z + 3.4721261247248475682f) * z + 5.7906064065895476922f) * z +
                17.371779263748895784f;
    F octaves;
    toFloat (e, octaves);
    level = octaves * dbPerOctaveHi + (octaves * dbPerOctaveLo + s * p);
}

// One band's knee, found once per chunk.
struct Knee
{
    float thresholdDb, kneeDb, halfKnee, twoKnee, slope, rangeLimit, quietBelow, loudAbove;
};

/** The reduction target in dB for a detector level: the soft knee over the level in dB, limited to the
    range. Below quietBelow the knee gives 0 and from loudAbove on the range, as the shortcuts say; they
    lie 0.001 dB and more beyond the edges, far beyond the level's error, so selecting them changes nothing
    but keeps those values exact. */
template <typename F>
QMZ_SIMD_INLINE void targetLanes (const F& d, const Knee& k, F& target) noexcept
{
    F level;
    levelLanes (d, level);
    const F x = level - k.thresholdDb;
    F over;
    if (k.kneeDb < 0.1f)
        over = x < 0.0f ? 0.0f : x;
    else
    {
        const F soft = (x + k.halfKnee) * (x + k.halfKnee) / k.twoKnee;
        const F magnitude = x < 0.0f ? -x : x;
        over = 2.0f * x < -k.kneeDb ? 0.0f : (2.0f * magnitude <= k.kneeDb ? soft : x);
    }
    const F v = k.slope * over;
    const F limited = k.rangeLimit < v ? k.rangeLimit : v;
    target = d < k.quietBelow ? 0.0f : (d >= k.loudAbove ? k.rangeLimit : limited);
}

struct GainOp
{
    template <typename F>
    QMZ_SIMD_INLINE void operator() (const F& r, F& gain) const noexcept
    {
        gainLanes (r, gain);
    }
};

struct LevelOp
{
    template <typename F>
    QMZ_SIMD_INLINE void operator() (const F& d, F& level) const noexcept
    {
        levelLanes (d, level);
    }
};

struct TargetOp
{
    Knee knee;
    template <typename F>
    QMZ_SIMD_INLINE void operator() (const F& d, F& target) const noexcept
    {
        targetLanes (d, knee, target);
    }
};

// out[i] = op (in[i]), W lanes at a time and the rest one by one; in and out may be the same.
template <typename F, typename Op>
QMZ_SIMD_INLINE void eachLane (const Op& op, const float* in, float* out, int n) noexcept
{
    int i = 0;
    if constexpr (LaneTypes<F>::width > 1)
        for (constexpr int w = LaneTypes<F>::width; i + w <= n; i += w)
        {
            F x, y;
            std::memcpy (&x, in + i, sizeof (x));
            op (x, y);
            std::memcpy (out + i, &y, sizeof (y));
        }
    for (; i < n; ++i)
    {
        const float x = in[i];
        float y;
        op (x, y);
        out[i] = y;
    }
}

// op over in to out on the path asked for: eight lanes on AVX and AVX2, four on the portable path.
template <typename Op>
void onLanes (qmz::simd::VectorPath path, const Op& op, const float* in, float* out, int n) noexcept
{
    using qmz::simd::VectorPath;
    qmz::simd::onPath<VectorPath::avx, VectorPath::avx2> (path,
                                                          [&] (auto onPath) QMZ_SIMD_ALWAYS_INLINE
                                                          {
                                                              if constexpr (decltype (onPath)::value ==
                                                                            VectorPath::portable)
                                                                  eachLane<PortableFloat> (op, in, out, n);
                                                              else
                                                                  eachLane<WideFloat> (op, in, out, n);
                                                          });
}
} // namespace span::db_lanes
