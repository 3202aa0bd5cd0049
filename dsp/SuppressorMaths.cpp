#include "dsp/SuppressorMaths.h"

#include "dsp/Suppressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// The vector helpers below are written once for both paths and built without
// AVX, as the portable path needs them. Four doubles or eight floats would pass
// by value in a register with AVX and through memory without it, so the
// helpers and lambdas take and give vectors by reference, whose passing is the
// same on every path. They are always inlined, so that each path runs them with
// its own instructions.

namespace shape
{
namespace suppressor_detail
{
    namespace
    {
        constexpr double dbPerLn = 4.3429448190325182765112891891661; // 10 / ln(10)

        // a = std::max (a, b) and a = std::min (a, b), written out for
        // doubles and vectors of them alike: the same comparison picks the
        // same value, NaN included, and compiles to one instruction where
        // std::clamp's comparisons would become branches that a busy
        // spectrum mispredicts.
        template <typename D>
        QMZ_SIMD_INLINE void raiseTo (D& a, const D& b) noexcept
        {
            a = a < b ? b : a;
        }

        template <typename D>
        QMZ_SIMD_INLINE void lowerTo (D& a, const D& b) noexcept
        {
            a = b < a ? b : a;
        }

        /** Into target, the gain target of the bins from k on: -r times
            the fade weight, with
            r = min (24, 2 depth max (0, local - base - threshold)) and the
            baseline raised to either flank, so that a narrow peak cannot
            pull its own baseline up to itself and hide. D is a double or a
            vector of them; gather (values, indices, out) and
            load (values, out) read one or several bins, so that every lane
            does the scalar form's operations in its order. */
        template <typename D, typename Gather, typename Load>
        QMZ_SIMD_INLINE void targetAt (const TargetInputs& in, size_t k, Gather gather, Load load, D& target) noexcept
        {
            const double* sums = in.levelSums;
            D baseFrom, baseTo, localFrom, localTo, leftTo, rightFrom;
            gather (sums, in.baseFrom + k, baseFrom);
            gather (sums, in.baseTo + k, baseTo);
            gather (sums, in.localFrom + k, localFrom);
            gather (sums, in.localTo + k, localTo);
            gather (sums, in.leftTo + k, leftTo);
            gather (sums, in.rightFrom + k, rightFrom);
            D localScale, baseScale, leftScale, rightScale, threshold, weight;
            load (in.localScale + k, localScale);
            load (in.baseScale + k, baseScale);
            load (in.leftScale + k, leftScale);
            load (in.rightScale + k, rightScale);
            load (in.threshold + k, threshold);
            load (in.weight + k, weight);

            const D local = (localTo - localFrom) * localScale;
            D base = (baseTo - baseFrom) * baseScale;
            raiseTo (base, (leftTo - baseFrom) * leftScale);
            raiseTo (base, (baseTo - rightFrom) * rightScale);
            const D zero{};
            D excess = zero;
            raiseTo (excess, local - base - threshold);
            D r = in.twiceDepth * excess;
            raiseTo (r, zero);
            lowerTo (r, zero + 24.0);
            target = -r * weight;
        }

        /** The running sums of the targets over the bins first to end - 1,
            W at a time, added one by one in bin order: sums[k] is the sum
            before bin k. Returns the sum after the last bin. */
        template <typename D, int W>
        QMZ_SIMD_INLINE double targetSumsOf (const TargetInputs& in, size_t first, size_t end, double running,
                                             double* sums) noexcept
        {
            const auto gatherOne = [] (const double* values, const std::int32_t* index, double& v)
            { v = values[*index]; };
            const auto loadOne = [] (const double* values, double& v) { v = *values; };
            size_t k = first;
            if constexpr (W > 1)
            {
                const auto gather = [] (const double* values, const std::int32_t* index, D& v) QMZ_SIMD_ALWAYS_INLINE
                {
                    v = D{};
                    for (int i = 0; i < W; ++i)
                        v[i] = values[index[i]];
                };
                const auto load = [] (const double* values, D& v) QMZ_SIMD_ALWAYS_INLINE
                { std::memcpy (&v, values, sizeof (v)); };
                for (; k + W <= end; k += W)
                {
                    D targets;
                    targetAt (in, k, gather, load, targets);
                    for (int i = 0; i < W; ++i)
                    {
                        sums[k + static_cast<size_t> (i)] = running;
                        running += targets[i];
                    }
                }
            }
            for (; k < end; ++k)
            {
                sums[k] = running;
                double target;
                targetAt (in, k, gatherOne, loadOne, target);
                running += target;
            }
            return running;
        }

#if QMZ_SIMD_VECTORS
        template <int W>
        using LaneTypes = qmz::simd::FloatLanes<W>;
#endif

        /** Each bin's gain in dB one step toward its target smoothed across
            frequency, W bins at a time: the same operations in every lane
            as in the scalar form of the last few bins. */
        template <typename D, int W>
        QMZ_SIMD_INLINE void smoothGainsOf (const SmoothingInputs& in, float* gainDb, size_t n) noexcept
        {
            size_t k = 0;
            if constexpr (W > 1)
            {
                using Float = typename LaneTypes<W>::Float;
                for (; k + W <= n; k += W)
                {
                    D sumTo{}, sumFrom{}, scale;
                    for (int i = 0; i < W; ++i)
                    {
                        sumTo[i] = in.targetSums[in.to[k + static_cast<size_t> (i)]];
                        sumFrom[i] = in.targetSums[in.from[k + static_cast<size_t> (i)]];
                    }
                    std::memcpy (&scale, in.scale + k, sizeof (scale));
                    Float oldGain;
                    std::memcpy (&oldGain, gainDb + k, sizeof (oldGain));
                    const D gs = (sumTo - sumFrom) * scale;
                    const D old = __builtin_convertvector(oldGain, D);
                    const D step = gs < old ? D{} + in.attackStep : D{} + in.releaseStep;
                    const Float next = __builtin_convertvector(old + (gs - old) * step, Float);
                    std::memcpy (gainDb + k, &next, sizeof (next));
                }
            }
            for (; k < n; ++k)
            {
                const double gs = (in.targetSums[in.to[k]] - in.targetSums[in.from[k]]) * in.scale[k];
                const double old = gainDb[k];
                gainDb[k] = static_cast<float> (old + (gs - old) * (gs < old ? in.attackStep : in.releaseStep));
            }
        }

        /** The linear gain of a gain in dB, 10^(db / 20) = 2^t with
            t = db log2(10) / 20, in single precision: 2^t = 2^n 2^r with n
            the integer nearest t and |r| <= 1/2, 2^r by its Taylor series to
            the seventh power (the first term left out is below 3e-9), 2^n
            added to the exponent. Within 4 units of the last float place of
            the exact value for every gain from 0 to -30 dB (the suppressor's
            lie between 0 and -24), about 4e-6 dB. t is held to [-8, 1], so
            that NaN and gains beyond the range give a finite, normal value.
            F is a float or a vector of them, B the integers of the same
            width; every lane does the scalar form's operations in its
            order. The result goes to gain. */
        template <typename F, typename B>
        QMZ_SIMD_INLINE void gainFromDb (const F& db, F& gain) noexcept
        {
            constexpr float perDb = 0.16609640474436811739f; // log2(10) / 20
            constexpr float shifter = 0x1.8p23f;             // adding it rounds to an integer, kept in the low bits
            constexpr float c1 = 0.69314718055994530942f, c2 = 0.24022650695910071233f, c3 = 0.055504108664821579953f,
                            c4 = 0.0096181291076284771620f, c5 = 0.0013333558146428443423f,
                            c6 = 0.00015403530393381609955f,
                            c7 = 1.5252733804059840280e-5f; // ln(2)^i / i!
            const F lowest = F{} - 8.0f, highest = F{} + 1.0f;
            F t = db * perDb;
            t = lowest < t ? t : lowest; // NaN gives the lowest
            t = t < highest ? t : highest;
            const F shifted = t + shifter;
            const F n = shifted - shifter;
            const F r = t - n; // exact
            const F p = 1.0f + r * (c1 + r * (c2 + r * (c3 + r * (c4 + r * (c5 + r * (c6 + r * c7))))));
            B shiftedBits, shifterBits, bits;
            const F shifters = F{} + shifter;
            std::memcpy (&shiftedBits, &shifted, sizeof (shiftedBits));
            std::memcpy (&shifterBits, &shifters, sizeof (shifterBits));
            std::memcpy (&bits, &p, sizeof (bits));
            bits += (shiftedBits - shifterBits) << 23; // n, in the exponent
            std::memcpy (&gain, &bits, sizeof (gain));
        }

#if QMZ_SIMD_VECTORS
        // W gains at a time, each written twice: for the real and the
        // imaginary part of its bin.
        template <int W>
        QMZ_SIMD_INLINE void gainsOf (const float* gainDb, float* pairs, int n) noexcept
        {
            using Float = typename LaneTypes<W>::Float;
            int k = 0;
            for (; k + W <= n; k += W)
            {
                Float db;
                std::memcpy (&db, gainDb + k, sizeof (db));
                Float g;
                gainFromDb<Float, typename LaneTypes<W>::Bits> (db, g);
                Float first, second;
                if constexpr (W == 8)
                {
                    first = __builtin_shufflevector (g, g, 0, 0, 1, 1, 2, 2, 3, 3);
                    second = __builtin_shufflevector (g, g, 4, 4, 5, 5, 6, 6, 7, 7);
                }
                else
                {
                    first = __builtin_shufflevector (g, g, 0, 0, 1, 1);
                    second = __builtin_shufflevector (g, g, 2, 2, 3, 3);
                }
                std::memcpy (pairs + 2 * k, &first, sizeof (first));
                std::memcpy (pairs + 2 * k + W, &second, sizeof (second));
            }
            for (; k < n; ++k)
            {
                float g;
                gainFromDb<float, std::uint32_t> (gainDb[k], g);
                pairs[2 * k] = pairs[2 * k + 1] = g;
            }
        }

        /** W natural logarithms side by side, of positive normal doubles:
            x = 2^k (1 + f) with sqrt(2) / 2 <= 1 + f < sqrt(2), and
            log (1 + f) = 2 atanh (s) with s = f / (2 + f), whose series in
            s is replaced by the well-known minimax polynomial in s^2 of the
            freely distributable math library; k ln(2) comes in two parts,
            the first exact in a product with any k a double has. Within one
            unit of the last double place of the exact logarithm, so within
            two of std::log. A lane that holds no positive normal number
            comes out wrong: the callers redo it with std::log. */
        template <int W>
        struct LogLanes
        {
            using Double = typename qmz::simd::DoubleLanes<W>::Double;
            using Bits = typename qmz::simd::DoubleLanes<W>::Bits;

            QMZ_SIMD_INLINE static void log (const Double& x, Double& ln) noexcept
            {
                constexpr double ln2Hi = 0x1.62e42fee00000p-1, ln2Lo = 0x1.a39ef35793c76p-33;
                constexpr double lg1 = 0x1.5555555555593p-1, lg2 = 0x1.999999997fa04p-2, lg3 = 0x1.2492494229359p-2,
                                 lg4 = 0x1.c71c51d8e78afp-3, lg5 = 0x1.7466496cb03dep-3, lg6 = 0x1.39a09d078c69fp-3,
                                 lg7 = 0x1.2f112df3e5244p-3;
                constexpr std::uint64_t fractionBits = (std::uint64_t{ 1 } << 52) - 1;
                constexpr std::uint64_t exponentOne = std::uint64_t{ 1 } << 52;
                constexpr std::uint64_t one = 0x3ff0000000000000; // the bits of 1.0
                // Adding it carries into the exponent for a fraction of
                // 0x6a09c / 2^20 (just under sqrt(2) - 1) and above.
                constexpr std::uint64_t carryAtRootTwo = std::uint64_t{ 0x95f64 } << 32;

                Bits bits;
                std::memcpy (&bits, &x, sizeof (bits));
                // 1 + f takes the fraction with the exponent of 1, or of 1/2
                // where the fraction reaches sqrt(2) - 1; then k is one more.
                const Bits fraction = bits & fractionBits;
                const Bits up = (fraction + carryAtRootTwo) & exponentOne;
                const Bits scaledBits = fraction | (up ^ one);
                // k + 2^52 + 1023 in the bits of a double in [2^52, 2^53),
                // so that one subtraction gives k exactly without a
                // conversion from integers that the vectors lack.
                const Bits kBits = ((bits >> 52) + (up >> 52)) | (std::uint64_t{ 0x433 } << 52);
                Double scaled, kShifted;
                std::memcpy (&scaled, &scaledBits, sizeof (scaled));
                std::memcpy (&kShifted, &kBits, sizeof (kShifted));
                const Double k = kShifted - (0x1p52 + 1023.0);

                const Double f = scaled - 1.0; // exact
                const Double halfSquare = 0.5 * f * f;
                const Double s = f / (2.0 + f);
                const Double z = s * s, w = z * z;
                const Double even = w * (lg2 + w * (lg4 + w * lg6));
                const Double odd = z * (lg1 + w * (lg3 + w * (lg5 + w * lg7)));
                const Double r = odd + even;
                ln = k * ln2Hi - ((halfSquare - (s * (halfSquare + r) + k * ln2Lo)) - f);
            }
        };

        /** W levels in dB into levels: dbPerLn * log (power[i] + 1e-12). A
            lane that holds no positive normal number (NaN, infinity, zero
            or below, subnormal) is wrong, and marked in outside. */
        template <int W>
        QMZ_SIMD_INLINE void levelsOfLanes (const float* power, typename LogLanes<W>::Bits& outside,
                                            typename LogLanes<W>::Double& levels) noexcept
        {
            using L = LogLanes<W>;
            typename LaneTypes<W>::Float p;
            std::memcpy (&p, power, sizeof (p));
            const auto x = __builtin_convertvector(p, typename L::Double) + 1.0e-12;
            const auto normal = (x >= std::numeric_limits<double>::min()) & (x <= std::numeric_limits<double>::max());
            outside |= (typename L::Bits) ~normal;
            typename L::Double ln;
            L::log (x, ln);
            levels = ln * dbPerLn;
        }

        /** The running sums of the levels, summed one by one in bin order
            as they come out of the vectors: the chain of additions then
            overlaps with the logarithms of the next vectors. The measured
            powers are finite and not negative; should anything else come,
            all the levels are taken again one by one, where the vector log
            does not hold through std::log as the levels always were. */
        template <int W>
        QMZ_SIMD_INLINE void levelSumsOf (const float* power, double* sums, int n) noexcept
        {
            double running = 0.0;
            sums[0] = running;
            const auto add = [&running, sums] (const typename LogLanes<W>::Double& levels, int k, int count)
                                 QMZ_SIMD_ALWAYS_INLINE
            {
                for (int i = 0; i < count; ++i)
                {
                    running += levels[i];
                    sums[k + i + 1] = running;
                }
            };
            typename LogLanes<W>::Bits outside{};
            typename LogLanes<W>::Double levels;
            int k = 0;
            for (; k + W <= n; k += W)
            {
                levelsOfLanes<W> (power + k, outside, levels);
                add (levels, k, W);
            }
            if (k < n)
            {
                // The last few through the same lanes, so that no bin's level
                // depends on where the vectors end.
                float rest[W];
                std::fill (rest, rest + W, 1.0f);
                std::copy (power + k, power + n, rest);
                levelsOfLanes<W> (rest, outside, levels);
                add (levels, k, n - k);
            }

            std::uint64_t any = 0;
            for (int i = 0; i < W; ++i)
                any |= outside[i];
            if (any != 0)
            {
                running = 0.0;
                for (k = 0; k < n; ++k)
                {
                    running += dbPerLn * vectorLog (static_cast<double> (power[k]) + 1.0e-12);
                    sums[k + 1] = running;
                }
            }
        }
#endif
    } // namespace

    double sensitivityAt (const std::array<float, corvanel::numSensitivities>& values, double f) noexcept
    {
        if (f <= sensitivityFreqs.front())
            return values.front();
        if (f >= sensitivityFreqs.back())
            return values.back();

        size_t i = 0;
        while (i + 2 < sensitivityFreqs.size() && f >= sensitivityFreqs[i + 1])
            ++i;

        const double fLo = sensitivityFreqs[i], fHi = sensitivityFreqs[i + 1];
        const double t = std::log (f / fLo) / std::log (fHi / fLo);
        return values[i] + t * t * (3.0 - 2.0 * t) * (static_cast<double> (values[i + 1]) - values[i]);
    }

    namespace
    {
        using qmz::simd::VectorPath;

        // The suppressor has code of its own for the AVX2 path only: wide stands for it.
        VectorPath pathOf (bool wide) noexcept
        {
            return wide ? VectorPath::avx2 : VectorPath::portable;
        }

        template <typename OnPath>
        constexpr bool isWide = OnPath::value == VectorPath::avx2;
    } // namespace

    void levelSums (const float* power, double* sums, int n, bool wide) noexcept
    {
#if QMZ_SIMD_VECTORS
        qmz::simd::onPath<VectorPath::avx2> (pathOf (wide),
                                             [&] (auto onPath) QMZ_SIMD_ALWAYS_INLINE
                                             {
                                                 if constexpr (isWide<decltype (onPath)>)
                                                     levelSumsOf<4> (power, sums, n);
                                                 else
                                                     levelSumsOf<2> (power, sums, n);
                                             });
#else
        (void) wide;
        double running = 0.0;
        sums[0] = running;
        for (int k = 0; k < n; ++k)
        {
            running += dbPerLn * std::log (static_cast<double> (power[k]) + 1.0e-12);
            sums[k + 1] = running;
        }
#endif
    }

    void linearGainPairs (const float* gainDb, float* pairs, int n, bool wide) noexcept
    {
#if QMZ_SIMD_VECTORS
        qmz::simd::onPath<VectorPath::avx2> (pathOf (wide),
                                             [&] (auto onPath) QMZ_SIMD_ALWAYS_INLINE
                                             {
                                                 if constexpr (isWide<decltype (onPath)>)
                                                     gainsOf<8> (gainDb, pairs, n);
                                                 else
                                                     gainsOf<4> (gainDb, pairs, n);
                                             });
#else
        (void) wide;
        for (int k = 0; k < n; ++k)
            pairs[2 * k] = pairs[2 * k + 1] = linearGain (gainDb[k]);
#endif
    }

    float linearGain (float gainDb) noexcept
    {
        float gain;
        gainFromDb<float, std::uint32_t> (gainDb, gain);
        return gain;
    }

    double targetSums (const TargetInputs& in, size_t first, size_t end, double running, double* sums,
                       bool wide) noexcept
    {
#if QMZ_SIMD_VECTORS
        return qmz::simd::onPath<VectorPath::avx2> (
            pathOf (wide),
            [&] (auto onPath) QMZ_SIMD_ALWAYS_INLINE
            {
                if constexpr (isWide<decltype (onPath)>)
                    return targetSumsOf<LogLanes<4>::Double, 4> (in, first, end, running, sums);
                else
                    return targetSumsOf<LogLanes<2>::Double, 2> (in, first, end, running, sums);
            });
#else
        (void) wide;
        return targetSumsOf<double, 1> (in, first, end, running, sums);
#endif
    }

    void smoothGains (const SmoothingInputs& in, float* gainDb, size_t n, bool wide) noexcept
    {
#if QMZ_SIMD_VECTORS
        qmz::simd::onPath<VectorPath::avx2> (pathOf (wide),
                                             [&] (auto onPath) QMZ_SIMD_ALWAYS_INLINE
                                             {
                                                 if constexpr (isWide<decltype (onPath)>)
                                                     smoothGainsOf<LogLanes<4>::Double, 4> (in, gainDb, n);
                                                 else
                                                     smoothGainsOf<LogLanes<2>::Double, 2> (in, gainDb, n);
                                             });
#else
        (void) wide;
        smoothGainsOf<double, 1> (in, gainDb, n);
#endif
    }

    double vectorLog (double x) noexcept
    {
#if QMZ_SIMD_VECTORS
        if (!(x >= std::numeric_limits<double>::min() && x <= std::numeric_limits<double>::max()))
            return std::log (x);
        const typename LogLanes<2>::Double v{ x, x };
        typename LogLanes<2>::Double ln;
        LogLanes<2>::log (v, ln);
        return ln[0];
#else
        return std::log (x);
#endif
    }

} // namespace suppressor_detail
} // namespace shape
