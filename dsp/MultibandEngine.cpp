

#include "dsp/MultibandEngine.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <type_traits>

#if QMZ_SIMD_X86
#include <immintrin.h>
#endif

namespace span
{
void Ramp::setTarget (float newTarget) noexcept
{
    // Only a real change restarts the ramp; re-sending the same target every block must not stretch it.
    const float difference = std::abs (newTarget - target);
    const float scale = std::max (std::abs (newTarget), std::abs (target));
    if (!(difference > scale * FLT_EPSILON && difference > FLT_MIN))
        return;

    target = newTarget;
    if (length <= 0)
    {
        value = target;
        remaining = 0;
        step = 0.0f;
        return;
    }
    remaining = length;
    step = (target - value) / static_cast<float> (length);
}

namespace
{
    float clampedSplit (float wanted, double lower, double limit) noexcept
    {
        const double f = std::isfinite (wanted) ? static_cast<double> (wanted) : 0.0;
        return static_cast<float> (std::min (std::max (lower, f), limit));
    }
} // namespace

// The dynamics' dB conversions and knee, written once for any number of float lanes: a plain float (the
// scalar remainder of a chunk and the one-value functions), four lanes (the portable path: SSE2 on x86-64) or
// eight (AVX and AVX2). Every lane does the same IEEE float operations in the same order, without fused
// multiply-adds (the core is built without contraction), so every path gives the same bits. These helpers are
// built without AVX, as the portable path needs them, and eight floats would pass by value in a register with AVX
// and through memory without it: so the helpers take and give their lanes by reference, whose passing is the same
// on every path, and reinterpret bits with the compiler's own cast (std::bit_cast is a function of its own, which
// an unoptimised build calls). They are always inlined, so that each path runs them with its own instructions.
namespace
{
    template <typename F>
    using LaneTypes = qmz::simd::LanesOf<F>;

#if QMZ_SIMD_VECTORS
    using Float4 = qmz::simd::FloatLanes<4>::Float;
    using Float8 = qmz::simd::FloatLanes<8>::Float;
    using PortableFloat = Float4;
#else
    using PortableFloat = float;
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
    constexpr float dbPerOctaveHi = 6.0206298828125f;
    constexpr float dbPerOctaveLo = -2.9969532988616265e-05f;
    constexpr float octavesPerDb = 0.16609640419483185f;
    constexpr float roundingShift = 12582912.0f; // 1.5 * 2^23: adding it rounds to a whole number in the low bits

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

#if QMZ_SIMD_X86
    template <typename Op>
    __attribute__ ((target ("avx2"))) void eachLaneAvx2 (const Op& op, const float* in, float* out, int n) noexcept
    {
        eachLane<Float8> (op, in, out, n);
    }

    template <typename Op>
    __attribute__ ((target ("avx"))) void eachLaneAvx (const Op& op, const float* in, float* out, int n) noexcept
    {
        eachLane<Float8> (op, in, out, n);
    }
#endif

    template <typename Op>
    void onLanes (MultibandEngine::Path path, const Op& op, const float* in, float* out, int n) noexcept
    {
#if QMZ_SIMD_X86
        if (path == MultibandEngine::Path::avx2)
        {
            eachLaneAvx2 (op, in, out, n);
            return;
        }
        if (path == MultibandEngine::Path::avx)
        {
            eachLaneAvx (op, in, out, n);
            return;
        }
#else
        (void) path;
#endif
        eachLane<PortableFloat> (op, in, out, n);
    }
} // namespace

MultibandEngine::MultibandEngine() noexcept
{
    prepare (48000.0);
}

float MultibandEngine::levelDb (float level) noexcept
{
    float db;
    levelLanes (level, db);
    return db;
}

void MultibandEngine::levelsDb (Path onPath, const float* levels, float* out, int n) noexcept
{
    if (available (onPath))
        onLanes (onPath, LevelOp{}, levels, out, n);
}

float MultibandEngine::gainOf (float reductionDb) noexcept
{
    float gain;
    gainLanes (reductionDb, gain);
    return gain;
}

void MultibandEngine::gainsOf (Path onPath, const float* reductionsDb, float* out, int n) noexcept
{
    if (available (onPath))
        onLanes (onPath, GainOp{}, reductionsDb, out, n);
}

void MultibandEngine::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    const int gainLength = static_cast<int> (std::floor (0.03 * sampleRate));
    const int factorLength = static_cast<int> (std::floor (0.02 * sampleRate));
    for (auto& band : runtime)
    {
        band.gain.length = gainLength;
        band.solo.length = factorLength;
        band.activity.length = factorLength;
    }
    reset();

    designedRate = 0.0;
    Settings current;
    current.bands = bands;
    current.splitHz = wantedSplitHz;
    current.linkPercent = linkPercent;
    updateDesign (current);
}

void MultibandEngine::reset() noexcept
{
    crossoverState = {};
    for (auto& band : runtime)
    {
        band.meanSquare = {};
        band.reduction = {};
        band.gain = Ramp{ 1.0f, 1.0f, 0, 0.0f, band.gain.length };
        band.solo = Ramp{ 1.0f, 1.0f, 0, 0.0f, band.solo.length };
        band.activity = Ramp{ 1.0f, 1.0f, 0, 0.0f, band.activity.length };
    }
    for (auto& shown : shownReductionDb)
        shown.store (0.0f, std::memory_order_relaxed);
}

void MultibandEngine::settleRamps() noexcept
{
    for (auto& band : runtime)
        for (auto* ramp : { &band.gain, &band.solo, &band.activity })
            ramp->jumpToTarget();
}

void MultibandEngine::setSettings (const Settings& settings) noexcept
{
    updateDesign (settings);

    bool anySolo = false;
    for (const auto& band : bands)
        anySolo = anySolo || band.solo;

    for (std::size_t b = 0; b < bands.size(); ++b)
    {
        const auto& band = bands[b];
        auto& rt = runtime[b];
        const float gainTarget =
            band.bypass ? 1.0f : (band.gainDb > -100.0f ? std::pow (10.0f, band.gainDb / 20.0f) : 0.0f);
        rt.gain.setTarget (std::isfinite (gainTarget) ? gainTarget : 1.0f);
        rt.solo.setTarget ((!anySolo || band.solo) ? 1.0f : 0.0f);
        rt.activity.setTarget (band.bypass ? 0.0f : 1.0f);
    }
}

void MultibandEngine::updateDesign (const Settings& settings) noexcept
{
    bands = settings.bands;
    linkPercent = settings.linkPercent;
    wantedSplitHz = settings.splitHz;

    const double limit = corvanel::designLimitRatio * sampleRate;
    splitHz[0] = clampedSplit (settings.splitHz[0], 16.2, limit);
    for (std::size_t i = 1; i < splitHz.size(); ++i)
        splitHz[i] = clampedSplit (settings.splitHz[i], 1.08 * static_cast<double> (splitHz[i - 1]), limit);

    const bool rateChanged = designedRate != sampleRate;
    for (std::size_t j = 0; j < splitHz.size(); ++j)
    {
        if (!rateChanged && std::abs (static_cast<double> (splitHz[j]) - designedHz[j]) < 1e-6)
            continue;

        const double w = 2.0 * std::numbers::pi * static_cast<double> (splitHz[j]) / sampleRate;
        const double cosW = std::cos (w);
        const double alpha = std::sin (w) / std::numbers::sqrt2;
        const double a0 = 1.0 + alpha;
        const double a1 = -2.0 * cosW / a0;
        const double a2 = (1.0 - alpha) / a0;
        auto& x = crossovers[j];
        x.lowPass = { (1.0 - cosW) / 2.0 / a0, (1.0 - cosW) / a0, (1.0 - cosW) / 2.0 / a0, a1, a2 };
        x.highPass = { (1.0 + cosW) / 2.0 / a0, -(1.0 + cosW) / a0, (1.0 + cosW) / 2.0 / a0, a1, a2 };
        x.allPass = { a2, a1, 1.0, a1, a2 };
        designedHz[j] = splitHz[j];
    }
    designedRate = sampleRate;

    for (std::size_t b = 0; b < bands.size(); ++b)
    {
        const auto& band = bands[b];
        auto& rt = runtime[b];
        const double lowEdge = b == 0 ? 30.0 : static_cast<double> (splitHz[b - 1]);
        const double detectorTime = std::clamp (2.0 / lowEdge, 0.003, 0.03);
        rt.detector = static_cast<float> (1.0 - std::exp (-1.0 / (sampleRate * detectorTime)));

        const double attack = !(band.attackMs >= 0.05f) ? 0.00005 : std::min (band.attackMs, 500.0f) / 1000.0;
        const double release = !(band.releaseMs >= 2.0f) ? 0.002 : std::min (band.releaseMs, 5000.0f) / 1000.0;
        rt.attack = static_cast<float> (std::exp (-1.0 / (sampleRate * attack)));
        rt.release = static_cast<float> (std::exp (-1.0 / (sampleRate * release)));

        rt.ratio = band.ratio > 1.0f ? band.ratio : 1.0f;
        rt.rangeLimit = std::max (band.rangeDb, 0.0f);
        rt.compresses = !band.bypass && rt.ratio > 1.0f && rt.rangeLimit > 0.0f && std::isfinite (band.thresholdDb) &&
                        std::isfinite (band.kneeDb) && std::isfinite (rt.ratio) && std::isfinite (rt.rangeLimit);
        rt.quietBelow = 0.0f;
        rt.loudAbove = std::numeric_limits<float>::infinity();
        if (!rt.compresses)
            continue;

        // Below quietBelow the knee gives no reduction and from loudAbove on the reduction is held at the range.
        // The margins (0.001 dB and more) lie far beyond float rounding and the level's error (5e-6 dB), so the
        // targets take these values exactly where the full computation gives them.
        const double threshold = band.thresholdDb;
        const double knee = band.kneeDb < 0.1f ? 0.0 : static_cast<double> (band.kneeDb);
        rt.quietBelow = static_cast<float> (std::pow (10.0, (threshold - knee / 2.0 - 0.001) / 20.0));
        const double slope = 1.0 - 1.0 / static_cast<double> (rt.ratio);
        const double fullOver = std::max (rt.rangeLimit / slope * (1.0 + 1e-4) + 0.01, knee / 2.0 + 0.01);
        const double loud = std::pow (10.0, (threshold + fullOver) / 20.0);
        if (loud < static_cast<double> (std::numeric_limits<float>::max()))
            rt.loudAbove = static_cast<float> (loud);
    }
}

void MultibandEngine::processChunk (float** io, int numChannels, int numSamples, const float** /*key*/) noexcept
{
    if (io == nullptr || io[0] == nullptr || numSamples <= 0)
        return;
    numChannels = std::clamp (numChannels, 1, maxChannels);
    if (numChannels == 2 && io[1] == nullptr)
        numChannels = 1;

    for (int offset = 0; offset < numSamples; offset += maxChunk)
    {
        float* part[maxChannels] = { io[0] + offset, numChannels > 1 ? io[1] + offset : nullptr };
        process (part, numChannels, std::min (maxChunk, numSamples - offset));
    }
}

void MultibandEngine::process (float** io, int numChannels, int numSamples) noexcept
{
    if (numChannels == 2)
    {
        splitBands<2> (io, numSamples);
        detect<2> (numSamples);
    }
    else
    {
        splitBands<1> (io, numSamples);
        detect<1> (numSamples);
    }

    if (numChannels == 2)
        reduce<2> (numSamples);
    else
        reduce<1> (numSamples);

    for (int b = 0; b < numBands; ++b)
    {
        const float shown = numChannels == 2 ? runBand<2> (b, numSamples, io) : runBand<1> (b, numSamples, io);
        shownReductionDb[static_cast<std::size_t> (b)].store (shown, std::memory_order_relaxed);
    }

    clearNonFiniteState();
}

// A NaN or an infinity, once in a recursion or a detector, would stay there for good: every later sample of
// the band would be NaN, or its compressor would never act again.
void MultibandEngine::clearNonFiniteState() noexcept
{
    auto clearStates = [] (ChannelStates& states)
    {
        for (auto& s : states)
            shape::clearIfNotFinite (s);
    };
    for (std::size_t j = 0; j < numSplits; ++j)
        for (std::size_t k = 0; k < 2; ++k)
        {
            clearStates (crossoverState.lowPass[j][k]);
            clearStates (crossoverState.highPass[j][k]);
        }
    for (auto& states : crossoverState.allPass)
        clearStates (states);

    for (auto& band : runtime)
        for (std::size_t c = 0; c < maxChannels; ++c)
        {
            if (!std::isfinite (band.meanSquare[c]))
                band.meanSquare[c] = 0.0f;
            if (!std::isfinite (band.reduction[c]))
                band.reduction[c] = 0.0f;
        }
}

namespace
{
    // Both channels of a stereo split run side by side in the two lanes of a vector; every lane does exactly the
    // scalar arithmetic (no fused operations), so stereo gives the same samples as two mono passes.
    template <int C>
    using Lane = std::conditional_t<C == 2, Double2, double>;

    template <int C>
    struct LaneBiquad
    {
        Lane<C> b0, b1, b2, a1, a2;

        explicit LaneBiquad (const shape::Biquad& c) noexcept
            : b0 (Lane<C>{} + c.b0)
            , b1 (Lane<C>{} + c.b1)
            , b2 (Lane<C>{} + c.b2)
            , a1 (Lane<C>{} + c.a1)
            , a2 (Lane<C>{} + c.a2)
        {
        }
    };

    template <int C>
    struct LaneState
    {
        Lane<C> s1{}, s2{};
    };

    // One transposed direct form II step; the output is rounded to float before the next section.
    template <int C>
    inline Lane<C> tick (const LaneBiquad<C>& c, LaneState<C>& s, Lane<C> x) noexcept
    {
        const Lane<C> y = shape::biquadStep (c.b0, c.b1, c.b2, c.a1, c.a2, s.s1, s.s2, x);
        if constexpr (C == 2)
            return roundLanesToFloat (y);
        else
            return static_cast<double> (static_cast<float> (y));
    }

    template <int C>
    inline Lane<C> load (float* const* ch, int i) noexcept
    {
        if constexpr (C == 2)
            return makeDouble2 (static_cast<double> (ch[0][i]), static_cast<double> (ch[1][i]));
        else
            return static_cast<double> (ch[0][i]);
    }

    template <int C>
    inline void store (float* const* ch, int i, Lane<C> v) noexcept
    {
        if constexpr (C == 2)
        {
            ch[0][i] = static_cast<float> (v[0]);
            ch[1][i] = static_cast<float> (v[1]);
        }
        else
            ch[0][i] = static_cast<float> (v);
    }

    template <int C>
    LaneState<C> gather (const ChannelStates& perChannel) noexcept
    {
        if constexpr (C == 2)
            return { makeDouble2 (perChannel[0].s1, perChannel[1].s1),
                     makeDouble2 (perChannel[0].s2, perChannel[1].s2) };
        else
            return { perChannel[0].s1, perChannel[0].s2 };
    }

    template <int C>
    void scatter (const LaneState<C>& s, ChannelStates& perChannel) noexcept
    {
        if constexpr (C == 2)
        {
            perChannel[0] = { s.s1[0], s.s2[0] };
            perChannel[1] = { s.s1[1], s.s2[1] };
        }
        else
            perChannel[0] = { s.s1, s.s2 };
    }
} // namespace

#if QMZ_SIMD_X86
namespace
{
    // Two sections side by side, each on every channel: lanes 0 to C - 1 hold the first section's channels,
    // lanes C to 2C - 1 the second's. A split's low-pass and high-pass take the same input, and so do the
    // all-passes of two bands, so one vector step does the work of two sections. Every lane does plain IEEE
    // arithmetic in the scalar order (the file is built without fused multiply-adds), so each lane gives
    // exactly the samples of its section alone.
    template <int C>
    struct Wide
    {
        using Double = typename qmz::simd::DoubleLanes<2 * C>::Double;
        using Float = typename qmz::simd::FloatLanes<2 * C>::Float;
    };

    template <int C>
    struct WideSection
    {
        typename Wide<C>::Double b0, b1, b2, a1, a2;
    };

    template <int C>
    struct WideState
    {
        typename Wide<C>::Double s1, s2;
    };

    template <int C>
    __attribute__ ((always_inline, target ("avx"))) inline WideSection<C> sideBySide (const shape::Biquad& a,
                                                                                      const shape::Biquad& b) noexcept
    {
        WideSection<C> w;
        for (int c = 0; c < C; ++c)
        {
            w.b0[c] = a.b0;
            w.b1[c] = a.b1;
            w.b2[c] = a.b2;
            w.a1[c] = a.a1;
            w.a2[c] = a.a2;
            w.b0[C + c] = b.b0;
            w.b1[C + c] = b.b1;
            w.b2[C + c] = b.b2;
            w.a1[C + c] = b.a1;
            w.a2[C + c] = b.a2;
        }
        return w;
    }

    template <int C>
    __attribute__ ((always_inline, target ("avx"))) inline WideState<C>
    gatherSideBySide (const ChannelStates& a, const ChannelStates& b) noexcept
    {
        WideState<C> w;
        for (std::size_t c = 0; c < C; ++c)
        {
            w.s1[c] = a[c].s1;
            w.s2[c] = a[c].s2;
            w.s1[C + c] = b[c].s1;
            w.s2[C + c] = b[c].s2;
        }
        return w;
    }

    template <int C>
    __attribute__ ((always_inline, target ("avx"))) inline void
    scatterSideBySide (const WideState<C>& w, ChannelStates& a, ChannelStates& b) noexcept
    {
        for (std::size_t c = 0; c < C; ++c)
        {
            a[c] = { w.s1[c], w.s2[c] };
            b[c] = { w.s1[C + c], w.s2[C + c] };
        }
    }

    // One transposed direct form II step on every lane; the outputs come back rounded to float. With two
    // channels the conversions are AVX's own: GCC takes the generic four-lane ones in halves. The step is
    // shape::biquadStep's, written out here: a generic function may not take or return AVX's wide vectors.
    template <int C>
    __attribute__ ((always_inline, target ("avx"))) inline typename Wide<C>::Float
    tickWide (const WideSection<C>& c, WideState<C>& s, typename Wide<C>::Double x) noexcept
    {
        const typename Wide<C>::Double y = c.b0 * x + s.s1;
        s.s1 = c.b1 * x - c.a1 * y + s.s2;
        s.s2 = c.b2 * x - c.a2 * y;
        if constexpr (C == 2)
            return (typename Wide<C>::Float) _mm256_cvtpd_ps ((__m256d) y);
        else
            return __builtin_convertvector(y, typename Wide<C>::Float);
    }

    template <int C>
    __attribute__ ((always_inline, target ("avx"))) inline typename Wide<C>::Double
    widen (typename Wide<C>::Float v) noexcept
    {
        if constexpr (C == 2)
            return (typename Wide<C>::Double) _mm256_cvtps_pd ((__m128) v);
        else
            return __builtin_convertvector(v, typename Wide<C>::Double);
    }

    // The same C samples in both halves.
    template <int C>
    __attribute__ ((always_inline, target ("avx"))) inline typename Wide<C>::Double twice (const float* const* ch,
                                                                                           int i) noexcept
    {
        if constexpr (C == 2)
        {
            const double l = ch[0][i], r = ch[1][i];
            return typename Wide<C>::Double{ l, r, l, r };
        }
        else
        {
            const double m = ch[0][i];
            return typename Wide<C>::Double{ m, m };
        }
    }

    // Two bands' samples, one in each half.
    template <int C>
    __attribute__ ((always_inline, target ("avx"))) inline typename Wide<C>::Double
    pairOf (const BandBuffers& bands, std::size_t a, std::size_t b, int i) noexcept
    {
        const auto n = static_cast<std::size_t> (i);
        if constexpr (C == 2)
            return typename Wide<C>::Double{ bands[a][0][n], bands[a][1][n], bands[b][0][n], bands[b][1][n] };
        else
            return typename Wide<C>::Double{ bands[a][0][n], bands[b][0][n] };
    }

    // Lanes [from, from + C) to one band's channels.
    template <int C>
    __attribute__ ((always_inline, target ("avx"))) inline void storeHalf (BandBuffers& bands, std::size_t band, int i,
                                                                           typename Wide<C>::Float v, int from) noexcept
    {
        const auto n = static_cast<std::size_t> (i);
        for (int c = 0; c < C; ++c)
            bands[band][static_cast<std::size_t> (c)][n] = v[from + c];
    }

    // One step of K splits run skewed: split k takes sample i - k. Later splits go first, so that each reads its
    // feed before the split below replaces it.
    template <int C, int K, bool Checked>
    __attribute__ ((always_inline, target ("avx"))) inline void
    skewedStep (const std::array<WideSection<C>, K>& sections, std::array<WideState<C>, K>& first,
                std::array<WideState<C>, K>& second, std::array<typename Wide<C>::Double, K>& feed, std::size_t j,
                const float* const* source, BandBuffers& bands, int i, int numSamples) noexcept
    {
#pragma GCC unroll 8
        for (int k = K - 1; k >= 0; --k)
        {
            const int at = i - k;
            if constexpr (Checked)
                if (at < 0 || at >= numSamples)
                    continue;
            const auto ks = static_cast<std::size_t> (k);
            const typename Wide<C>::Double x = k == 0 ? twice<C> (source, at) : feed[ks];
            const auto y = tickWide<C> (sections[ks], second[ks], widen<C> (tickWide<C> (sections[ks], first[ks], x)));
            storeHalf<C> (bands, j + ks, at, y, 0);
            if (k + 1 < K)
            {
                if constexpr (C == 2)
                    feed[ks + 1] = typename Wide<C>::Double{ y[2], y[3], y[2], y[3] };
                else
                    feed[ks + 1] = typename Wide<C>::Double{ y[1], y[1] };
            }
            else
                storeHalf<C> (bands, j + K, at, y, C);
        }
    }

    // K consecutive splits from split j on, in one pass over the chunk: each split's high half feeds the next
    // split one step later, so within a step the K splits' recursions are independent of each other and the
    // processor overlaps them, where one split per pass would leave each waiting on its own recursion.
    template <int C, int K>
    __attribute__ ((always_inline, target ("avx"))) inline void
    splitWide (const std::array<Crossover, numSplits>& crossovers, CrossoverState& state, std::size_t j,
               const float* const* source, BandBuffers& bands, int numSamples) noexcept
    {
        std::array<WideSection<C>, K> sections;
        std::array<WideState<C>, K> first, second;
        for (std::size_t k = 0; k < K; ++k)
        {
            sections[k] = sideBySide<C> (crossovers[j + k].lowPass, crossovers[j + k].highPass);
            first[k] = gatherSideBySide<C> (state.lowPass[j + k][0], state.highPass[j + k][0]);
            second[k] = gatherSideBySide<C> (state.lowPass[j + k][1], state.highPass[j + k][1]);
        }
        // Split k runs one sample behind split k - 1: its input is the high half that split k - 1 gave in the
        // previous step, so no split waits on another within a step.
        std::array<typename Wide<C>::Double, K> feed{};
        const int steps = numSamples + K - 1;
        const int settled = std::min (K - 1, steps);
        int i = 0;
        for (; i < settled; ++i)
            skewedStep<C, K, true> (sections, first, second, feed, j, source, bands, i, numSamples);
        for (; i < numSamples; ++i)
            skewedStep<C, K, false> (sections, first, second, feed, j, source, bands, i, numSamples);
        for (; i < steps; ++i)
            skewedStep<C, K, true> (sections, first, second, feed, j, source, bands, i, numSamples);
        for (std::size_t k = 0; k < K; ++k)
        {
            scatterSideBySide<C> (first[k], state.lowPass[j + k][0], state.highPass[j + k][0]);
            scatterSideBySide<C> (second[k], state.lowPass[j + k][1], state.highPass[j + k][1]);
        }
    }

    // Phase alignment, two bands at a time: bands 0 and 1 climb the all-passes of splits 1 to 4 side by side
    // (band 1 one split ahead), bands 2 and 3 take splits 3 and 4, and the last steps of bands 0 and 2 pair up.
    template <int C>
    __attribute__ ((always_inline, target ("avx"))) inline void
    alignWide (const std::array<Crossover, numSplits>& crossovers, CrossoverState& state, BandBuffers& bands,
               int numSamples) noexcept
    {
        const auto& ap = state.allPass; // band 0: 0 to 3, band 1: 4 to 6, band 2: 7 and 8, band 3: 9
        const auto one = sideBySide<C> (crossovers[1].allPass, crossovers[2].allPass);
        const auto two = sideBySide<C> (crossovers[2].allPass, crossovers[3].allPass);
        const auto three = sideBySide<C> (crossovers[3].allPass, crossovers[4].allPass);
        const auto low = sideBySide<C> (crossovers[3].allPass, crossovers[4].allPass);
        const auto last = sideBySide<C> (crossovers[4].allPass, crossovers[4].allPass);
        auto s1 = gatherSideBySide<C> (ap[0], ap[4]);
        auto s2 = gatherSideBySide<C> (ap[1], ap[5]);
        auto s3 = gatherSideBySide<C> (ap[2], ap[6]);
        auto s4 = gatherSideBySide<C> (ap[7], ap[9]);
        auto s5 = gatherSideBySide<C> (ap[3], ap[8]);
        for (int i = 0; i < numSamples; ++i)
        {
            const auto y3 = tickWide<C> (
                three, s3,
                widen<C> (tickWide<C> (two, s2, widen<C> (tickWide<C> (one, s1, pairOf<C> (bands, 0, 1, i))))));
            const auto y4 = tickWide<C> (low, s4, pairOf<C> (bands, 2, 3, i));
            storeHalf<C> (bands, 1, i, y3, C);
            storeHalf<C> (bands, 3, i, y4, C);
            typename Wide<C>::Float both;
            for (int c = 0; c < C; ++c)
            {
                both[c] = y3[c];
                both[C + c] = y4[c];
            }
            const auto y5 = tickWide<C> (last, s5, widen<C> (both));
            storeHalf<C> (bands, 0, i, y5, 0);
            storeHalf<C> (bands, 2, i, y5, C);
        }
        scatterSideBySide<C> (s1, state.allPass[0], state.allPass[4]);
        scatterSideBySide<C> (s2, state.allPass[1], state.allPass[5]);
        scatterSideBySide<C> (s3, state.allPass[2], state.allPass[6]);
        scatterSideBySide<C> (s4, state.allPass[7], state.allPass[9]);
        scatterSideBySide<C> (s5, state.allPass[3], state.allPass[8]);
    }

    template <int C>
    __attribute__ ((target ("avx"))) void splitAvx (const std::array<Crossover, numSplits>& crossovers,
                                                    CrossoverState& state, const float* const* in, BandBuffers& bands,
                                                    int numSamples) noexcept
    {
        splitWide<C, numSplits> (crossovers, state, 0, in, bands, numSamples);
        alignWide<C> (crossovers, state, bands, numSamples);
    }
} // namespace
#endif

// The split runs stage by stage over the chunk rather than sample by sample through all thirty sections: each
// section sees the same samples in the same order, but the short loops let the processor overlap the sections'
// recursions instead of waiting on one long chain per sample.
template <int C>
void MultibandEngine::splitBands (float* const* in, int numSamples) noexcept
{
#if QMZ_SIMD_X86
    if (path == Path::avx || path == Path::avx2)
    {
        splitAvx<C> (crossovers, crossoverState, in, bandBuffers, numSamples);
        return;
    }
#endif

    auto bandPtrs = [this] (std::size_t b)
    {
        std::array<float*, 2> p{ bandBuffers[b][0].data(), bandBuffers[b][1].data() };
        return p;
    };

    for (std::size_t j = 0; j < numSplits; ++j)
    {
        const LaneBiquad<C> lp (crossovers[j].lowPass), hp (crossovers[j].highPass);
        auto lp0 = gather<C> (crossoverState.lowPass[j][0]), lp1 = gather<C> (crossoverState.lowPass[j][1]);
        auto hp0 = gather<C> (crossoverState.highPass[j][0]), hp1 = gather<C> (crossoverState.highPass[j][1]);
        const auto band = bandPtrs (j);
        const auto next = bandPtrs (j + 1);
        float* const* source = j == 0 ? in : band.data();
        for (int i = 0; i < numSamples; ++i)
        {
            const Lane<C> x = load<C> (source, i);
            store<C> (band.data(), i, tick<C> (lp, lp1, tick<C> (lp, lp0, x)));
            store<C> (next.data(), i, tick<C> (hp, hp1, tick<C> (hp, hp0, x)));
        }
        scatter<C> (lp0, crossoverState.lowPass[j][0]);
        scatter<C> (lp1, crossoverState.lowPass[j][1]);
        scatter<C> (hp0, crossoverState.highPass[j][0]);
        scatter<C> (hp1, crossoverState.highPass[j][1]);
    }

    // Phase alignment: each band below the top two runs through the all-pass of every split above its own, so
    // that all bands share the same phase and sum to a flat magnitude.
    std::array<LaneState<C>, 10> ap;
    for (std::size_t a = 0; a < ap.size(); ++a)
        ap[a] = gather<C> (crossoverState.allPass[a]);
    const LaneBiquad<C> ap1 (crossovers[1].allPass), ap2 (crossovers[2].allPass), ap3 (crossovers[3].allPass),
        ap4 (crossovers[4].allPass);
    const auto b0 = bandPtrs (0), b1 = bandPtrs (1), b2 = bandPtrs (2), b3 = bandPtrs (3);
    for (int i = 0; i < numSamples; ++i)
    {
        store<C> (b0.data(), i,
                  tick<C> (ap4, ap[3],
                           tick<C> (ap3, ap[2], tick<C> (ap2, ap[1], tick<C> (ap1, ap[0], load<C> (b0.data(), i))))));
        store<C> (b1.data(), i,
                  tick<C> (ap4, ap[6], tick<C> (ap3, ap[5], tick<C> (ap2, ap[4], load<C> (b1.data(), i)))));
        store<C> (b2.data(), i, tick<C> (ap4, ap[8], tick<C> (ap3, ap[7], load<C> (b2.data(), i))));
        store<C> (b3.data(), i, tick<C> (ap4, ap[9], load<C> (b3.data(), i)));
    }
    for (std::size_t a = 0; a < ap.size(); ++a)
        scatter<C> (ap[a], crossoverState.allPass[a]);
}

// The detectors of all six bands run in one loop: each is a short recursion, and running them side by side,
// each in a register of its own, lets them overlap. The loop keeps every mean square; the levels that the knee
// reads follow in a second pass, band by band, where the square roots no longer sit between the recursions and
// the compiler can take several samples at once.
template <int C>
void MultibandEngine::detect (int numSamples) noexcept
{
    std::array<std::array<float, 2>, numBands> ms;
    std::array<float, numBands> det;
    for (std::size_t b = 0; b < numBands; ++b)
    {
        ms[b] = runtime[b].meanSquare;
        det[b] = runtime[b].detector;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        const auto n = static_cast<std::size_t> (i);
#pragma GCC unroll 6
        for (std::size_t b = 0; b < numBands; ++b)
        {
#pragma GCC unroll 2
            for (std::size_t c = 0; c < static_cast<std::size_t> (C); ++c)
            {
                const float x = bandBuffers[b][c][n];
                ms[b][c] += (x * x - ms[b][c]) * det[b];
                levels[b][c][n] = ms[b][c];
            }
        }
    }

    for (std::size_t b = 0; b < numBands; ++b)
    {
        runtime[b].meanSquare[0] = ms[b][0];
        if constexpr (C == 2)
            runtime[b].meanSquare[1] = ms[b][1];
    }

    const float k = std::clamp (linkPercent / 100.0f, 0.0f, 1.0f);
    for (std::size_t b = 0; b < numBands; ++b)
    {
        if (!runtime[b].compresses)
            continue;
        float* __restrict l0 = levels[b][0].data();
        float* __restrict l1 = levels[b][1].data();
        for (int i = 0; i < numSamples; ++i)
        {
            const float rms0 = std::sqrt (std::max (l0[i], 0.0f));
            const float rms1 = C == 2 ? std::sqrt (std::max (l1[i], 0.0f)) : 0.0f;
            const float linked = std::max (rms0, rms1);
            l0[i] = std::max (1e-6f, k * linked + (1.0f - k) * rms0);
            if constexpr (C == 2)
                l1[i] = std::max (1e-6f, k * linked + (1.0f - k) * rms1);
        }
    }
}

namespace
{
    // One band's share of one channel's output, with its static gain and solo factor held still: the same
    // arithmetic as a moving ramp's, sample by sample, without a gain where the band is not turned down.
    template <bool First>
    void addRestingBand (float* __restrict out, const float* __restrict x, const float* __restrict bandGain, float gs,
                         float go, int numSamples) noexcept
    {
        if (bandGain != nullptr)
            for (int i = 0; i < numSamples; ++i)
                out[i] = (First ? 0.0f : out[i]) + go * (bandGain[i] * x[i] * gs);
        else
            for (int i = 0; i < numSamples; ++i)
                out[i] = (First ? 0.0f : out[i]) + go * (1.0f * x[i] * gs);
    }
} // namespace

namespace
{
    // The largest reduction times the activity factor, from a running peak. Reductions are never negative
    // zeros or NaNs, so the largest value does not depend on the order in which the samples are compared:
    // several running maxima side by side give the one-at-a-time result without waiting on each other.
    float largestReduction (const float* reduction, float activity, int numSamples, float peak) noexcept
    {
        std::array<float, 8> lanes;
        lanes.fill (peak);
        int i = 0;
        for (; i + 8 <= numSamples; i += 8)
            for (std::size_t k = 0; k < 8; ++k)
                lanes[k] = std::max (lanes[k], reduction[static_cast<std::size_t> (i) + k] * activity);
        for (; i < numSamples; ++i)
            peak = std::max (peak, reduction[i] * activity);
        for (const float v : lanes)
            peak = std::max (peak, v);
        return peak;
    }
} // namespace

namespace
{
    // One reduction smoother over a chunk: r = (r - t) * (t > r ? attack : release) + t.
    struct Smoother
    {
        const float* target;
        float* reduction;
        float* state;
        float attack, release;
    };

    // N smoothers side by side, each in registers of its own, so that their recursions overlap.
    template <std::size_t N>
    void smoothSideBySide (const Smoother* s, int numSamples) noexcept
    {
        std::array<float, N> r, attack, release;
        for (std::size_t k = 0; k < N; ++k)
        {
            r[k] = *s[k].state;
            attack[k] = s[k].attack;
            release[k] = s[k].release;
        }
        for (int i = 0; i < numSamples; ++i)
        {
            std::array<float, N> t;
            for (std::size_t k = 0; k < N; ++k)
                t[k] = s[k].target[i];
            for (std::size_t k = 0; k < N; ++k)
            {
                r[k] = (r[k] - t[k]) * (t[k] > r[k] ? attack[k] : release[k]) + t[k];
                s[k].reduction[i] = r[k];
            }
        }
        for (std::size_t k = 0; k < N; ++k)
            *s[k].state = r[k];
    }

    void smoothAll (const Smoother* s, std::size_t count, int numSamples) noexcept
    {
        for (; count >= 4; count -= 4, s += 4)
            smoothSideBySide<4> (s, numSamples);
        if (count == 3)
            smoothSideBySide<3> (s, numSamples);
        else if (count == 2)
            smoothSideBySide<2> (s, numSamples);
        else if (count == 1)
            smoothSideBySide<1> (s, numSamples);
    }
} // namespace

// The dynamics run in passes over the chunk (detector, reduction target, smoothing, gain, output) so that the
// independent per-sample work - logarithms and powers, several samples at a time - is not stalled behind the
// recursions, and the smoothing recursions of all bands run side by side. Every sample gets the arithmetic of
// the per-sample description, with levelDb and gainOf for the logarithm and the power.
template <int C>
void MultibandEngine::reduce (int numSamples) noexcept
{
    const float k = std::clamp (linkPercent / 100.0f, 0.0f, 1.0f);
    const bool sharedTarget = C == 1 || k == 1.0f;

    // Reduction targets, in place over the levels, several levels at a time.
    for (std::size_t b = 0; b < numBands; ++b)
    {
        const auto& band = bands[b];
        const auto& rt = runtime[b];
        if (!rt.compresses)
            continue;
        const TargetOp op{ { band.thresholdDb, band.kneeDb, band.kneeDb / 2.0f, 2.0f * band.kneeDb,
                             1.0f - 1.0f / rt.ratio, rt.rangeLimit, rt.quietBelow, rt.loudAbove } };
        for (std::size_t c = 0; c < (sharedTarget ? 1 : static_cast<std::size_t> (C)); ++c)
            onLanes (path, op, levels[b][c].data(), levels[b][c].data(), numSamples);
    }

    // Smoothing, each channel in place over its own targets (a channel that shares the first channel's targets
    // but not its reduction takes a copy). A channel whose reduction rests at 0 and cannot rise has none; a
    // channel of a band that cannot compress releases toward 0.
    std::array<Smoother, numBands * maxChannels> smoothers;
    std::size_t count = 0;
    const float* zeros = nullptr;
    for (std::size_t b = 0; b < numBands; ++b)
    {
        auto& rt = runtime[b];
        follows[b] = C == 2 && sharedTarget && rt.reduction[0] == rt.reduction[1];
        reducing[b] = { false, false };
        for (std::size_t c = 0; c < static_cast<std::size_t> (C); ++c)
        {
            if (c == 1 && follows[b])
            {
                reducing[b][1] = reducing[b][0];
                continue;
            }
            if (!rt.compresses && rt.reduction[c] == 0.0f)
                continue;
            reducing[b][c] = true;
            const float* target = levels[b][c].data();
            if (rt.compresses && c == 1 && sharedTarget)
                std::copy_n (levels[b][0].begin(), numSamples, levels[b][1].begin());
            if (!rt.compresses)
            {
                if (zeros == nullptr)
                {
                    std::fill_n (scratch[2].begin(), numSamples, 0.0f);
                    zeros = scratch[2].data();
                }
                target = zeros;
            }
            smoothers[count++] = { target, levels[b][c].data(), &rt.reduction[c], rt.attack, rt.release };
        }
    }
    smoothAll (smoothers.data(), count, numSamples);

    for (std::size_t b = 0; b < numBands; ++b)
        if (follows[b])
            runtime[b].reduction[1] = runtime[b].reduction[0];
}

template <int C>
float MultibandEngine::runBand (int bandIndex, int numSamples, float* const* out) noexcept
{
    const auto b = static_cast<std::size_t> (bandIndex);
    auto& rt = runtime[b];
    const float* x0 = bandBuffers[b][0].data();
    const float* x1 = bandBuffers[b][1].data();
    const float* r0 = levels[b][0].data();
    const float* r1 = follows[b] ? r0 : levels[b][1].data();
    float* g0 = scratch[0].data();
    float* g1 = follows[b] ? g0 : scratch[1].data();
    const bool active0 = reducing[b][0];
    const bool active1 = C == 2 && reducing[b][1];

    if (active0)
        onLanes (path, GainOp{}, r0, g0, numSamples);
    if (active1 && !follows[b])
        onLanes (path, GainOp{}, r1, g1, numSamples);

    // Output: the band times its gain and static gain, weighted by the solo factor, summed over the bands. The
    // ramps run on local copies so that the output stores cannot force them through memory.
    const bool first = bandIndex == 0;
    float peak = 0.0f;
    Ramp gain = rt.gain, solo = rt.solo, activity = rt.activity;
    if (gain.remaining <= 0 && solo.remaining <= 0 && activity.remaining <= 0)
    {
        // Ramps at rest give their targets at every step, so the factors hold still over the chunk and the
        // samples can be taken several at a time.
        gain.value = gain.target;
        solo.value = solo.target;
        activity.value = activity.target;
        for (int c = 0; c < C; ++c)
        {
            const float* bandGain = c == 0 ? (active0 ? g0 : nullptr) : (active1 ? g1 : nullptr);
            if (first)
                addRestingBand<true> (out[c], c == 0 ? x0 : x1, bandGain, gain.value, solo.value, numSamples);
            else
                addRestingBand<false> (out[c], c == 0 ? x0 : x1, bandGain, gain.value, solo.value, numSamples);
        }
        // A channel that follows the other exactly adds nothing to the peak.
        if (active0)
            peak = largestReduction (r0, activity.value, numSamples, peak);
        if (C == 2 && active1 && r1 != r0)
            peak = largestReduction (r1, activity.value, numSamples, peak);
    }
    else
        for (int i = 0; i < numSamples; ++i)
        {
            const float gs = gain.next();
            const float go = solo.next();
            const float ga = activity.next();
            const float ga0 = active0 ? g0[i] : 1.0f;
            const float v0 = go * (ga0 * x0[i] * gs);
            out[0][i] = (first ? 0.0f : out[0][i]) + v0;
            if (active0)
                peak = std::max (peak, r0[i] * ga);
            if constexpr (C == 2)
            {
                const float ga1 = active1 ? g1[i] : 1.0f;
                const float v1 = go * (ga1 * x1[i] * gs);
                out[1][i] = (first ? 0.0f : out[1][i]) + v1;
                if (active1)
                    peak = std::max (peak, r1[i] * ga);
            }
        }
    rt.gain = gain;
    rt.solo = solo;
    rt.activity = activity;
    return peak;
}
} // namespace span
