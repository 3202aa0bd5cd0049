#include "dsp/Suppressor.h"

#include "dsp/SampleRing.h"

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

        float finiteOr (float value, float fallback) noexcept
        {
            return std::isfinite (value) ? value : fallback;
        }

        double smoothstep (double v) noexcept
        {
            return v * v * (3.0 - 2.0 * v);
        }

        // a = std::max (a, b) and a = std::min (a, b), written out for
        // doubles and vectors of them alike: the same comparison picks the
        // same value, NaN included, and compiles to one instruction where
        // std::clamp's comparisons would become branches that a busy
        // spectrum mispredicts.
        template <typename D>
        __attribute__ ((always_inline)) inline void raiseTo (D& a, const D& b) noexcept
        {
            a = a < b ? b : a;
        }

        template <typename D>
        __attribute__ ((always_inline)) inline void lowerTo (D& a, const D& b) noexcept
        {
            a = b < a ? b : a;
        }

        /** What the gain targets of a frame are made of, per bin: the
            windows of the local level and of the baseline over the levels'
            running sums, the flanks beside the bin, its threshold and the
            weight of its fades. The left flank starts where the baseline's
            window starts and the right one ends where it ends, so those
            two sums serve both. */
        struct TargetInputs
        {
            const double* levelSums;
            const std::int32_t *localFrom, *localTo, *baseFrom, *baseTo, *leftTo, *rightFrom;
            const double *localScale, *baseScale, *leftScale, *rightScale, *threshold, *weight;
            double twiceDepth;
        };

        /** Into target, the gain target of the bins from k on: -r times
            the fade weight, with
            r = min (24, 2 depth max (0, local - base - threshold)) and the
            baseline raised to either flank, so that a narrow peak cannot
            pull its own baseline up to itself and hide. D is a double or a
            vector of them; gather (values, indices, out) and
            load (values, out) read one or several bins, so that every lane
            does the scalar form's operations in its order. */
        template <typename D, typename Gather, typename Load>
        __attribute__ ((always_inline)) inline void targetAt (const TargetInputs& in, size_t k, Gather gather,
                                                              Load load, D& target) noexcept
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
        __attribute__ ((always_inline)) inline double targetSumsOf (const TargetInputs& in, size_t first, size_t end,
                                                                    double running, double* sums) noexcept
        {
            const auto gatherOne = [] (const double* values, const std::int32_t* index, double& v)
            { v = values[*index]; };
            const auto loadOne = [] (const double* values, double& v) { v = *values; };
            size_t k = first;
            if constexpr (W > 1)
            {
                const auto gather =
                    [](const double* values, const std::int32_t* index, D& v) __attribute__ ((always_inline))
                {
                    v = D{};
                    for (int i = 0; i < W; ++i)
                        v[i] = values[index[i]];
                };
                const auto load = [](const double* values, D& v) __attribute__ ((always_inline))
                {
                    std::memcpy (&v, values, sizeof (v));
                };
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

        /** What the gains of a frame follow: the window of each bin's
            smoothing across frequency over the targets' running sums, and
            the steps toward a deeper and toward a lighter target. */
        struct SmoothingInputs
        {
            const double* targetSums;
            const std::int32_t *from, *to;
            const double* scale;
            double attackStep, releaseStep;
        };

        /** Each bin's gain in dB one step toward its target smoothed across
            frequency, W bins at a time: the same operations in every lane
            as in the scalar form of the last few bins. */
        template <typename D, int W>
        __attribute__ ((always_inline)) inline void smoothGainsOf (const SmoothingInputs& in, float* gainDb,
                                                                   size_t n) noexcept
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
        __attribute__ ((always_inline)) inline void gainFromDb (const F& db, F& gain) noexcept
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
        __attribute__ ((always_inline)) inline void gainsOf (const float* gainDb, float* pairs, int n) noexcept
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

            __attribute__ ((always_inline)) static void log (const Double& x, Double& ln) noexcept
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
        __attribute__ ((always_inline)) inline void levelsOfLanes (const float* power,
                                                                   typename LogLanes<W>::Bits& outside,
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
        __attribute__ ((always_inline)) inline void levelSumsOf (const float* power, double* sums, int n) noexcept
        {
            double running = 0.0;
            sums[0] = running;
            const auto add = [&running, sums ](const typename LogLanes<W>::Double& levels, int k, int count)
                __attribute__ ((always_inline))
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

#if QMZ_SIMD_X86
    namespace
    {
        __attribute__ ((target ("avx2"))) void gainsWide (const float* gainDb, float* pairs, int n) noexcept
        {
            gainsOf<8> (gainDb, pairs, n);
        }

        __attribute__ ((target ("avx2"))) void levelSumsWide (const float* power, double* sums, int n) noexcept
        {
            levelSumsOf<4> (power, sums, n);
        }

        __attribute__ ((target ("avx2"))) void smoothGainsWide (const SmoothingInputs& in, float* gainDb,
                                                                size_t n) noexcept
        {
            smoothGainsOf<LogLanes<4>::Double, 4> (in, gainDb, n);
        }

        __attribute__ ((target ("avx2"))) double targetSumsWide (const TargetInputs& in, size_t first, size_t end,
                                                                 double running, double* sums) noexcept
        {
            return targetSumsOf<LogLanes<4>::Double, 4> (in, first, end, running, sums);
        }
    } // namespace
#endif

    void levelSums (const float* power, double* sums, int n, bool wide) noexcept
    {
#if QMZ_SIMD_X86
        if (wide)
        {
            levelSumsWide (power, sums, n);
            return;
        }
#else
        (void) wide;
#endif
#if QMZ_SIMD_VECTORS
        levelSumsOf<2> (power, sums, n);
#else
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
#if QMZ_SIMD_X86
        if (wide)
        {
            gainsWide (gainDb, pairs, n);
            return;
        }
#else
        (void) wide;
#endif
#if QMZ_SIMD_VECTORS
        gainsOf<4> (gainDb, pairs, n);
#else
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

#if QMZ_SIMD_X86
    namespace
    {
        template <typename Work>
        __attribute__ ((target ("avx2"))) void runWide (const Work& work) noexcept
        {
            work();
        }
    } // namespace
#endif

    /** Runs work, always inlined into the path that wide picks, so that its
        loops are built for that path's instructions. Plain IEEE arithmetic
        without contraction gives the same values on either path. */
    template <typename Work>
    void onPath (bool wide, const Work& work) noexcept
    {
#if QMZ_SIMD_X86
        if (wide)
        {
            runWide (work);
            return;
        }
#else
        (void) wide;
#endif
        work();
    }

    namespace
    {
        /** targetSumsOf on the path that wide picks. */
        double targetSums (const TargetInputs& in, size_t first, size_t end, double running, double* sums,
                           bool wide) noexcept
        {
#if QMZ_SIMD_X86
            if (wide)
                return targetSumsWide (in, first, end, running, sums);
#else
            (void) wide;
#endif
#if QMZ_SIMD_VECTORS
            return targetSumsOf<LogLanes<2>::Double, 2> (in, first, end, running, sums);
#else
            return targetSumsOf<double, 1> (in, first, end, running, sums);
#endif
        }

        /** smoothGainsOf on the path that wide picks. */
        void smoothGains (const SmoothingInputs& in, float* gainDb, size_t n, bool wide) noexcept
        {
#if QMZ_SIMD_X86
            if (wide)
            {
                smoothGainsWide (in, gainDb, n);
                return;
            }
#else
            (void) wide;
#endif
#if QMZ_SIMD_VECTORS
            smoothGainsOf<LogLanes<2>::Double, 2> (in, gainDb, n);
#else
            smoothGainsOf<double, 1> (in, gainDb, n);
#endif
        }
    } // namespace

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

template <int Order, int Overlap>
BasicSuppressor<Order, Overlap>::BasicSuppressor()
    : fft (Order)
    , window (static_cast<size_t> (fftSize))
    , smoothedPower (static_cast<size_t> (numBins))
    , binGainDb (static_cast<size_t> (numBins))
    , shown (static_cast<size_t> (numBins))
    , linearGain (static_cast<size_t> (2 * numBins))
    , levelPrefix (static_cast<size_t> (numBins + 1))
    , targetPrefix (static_cast<size_t> (numBins + 1))
    , synthesis (static_cast<size_t> (fftSize))
    , binThresholdDb (static_cast<size_t> (numBins))
    , binWeight (static_cast<size_t> (numBins))
    , activeRuns (static_cast<size_t> (numBins / 2 + 1))
{
    constexpr double twoPi = 6.283185307179586476925286766559;
    for (int i = 0; i < fftSize; ++i)
        window[static_cast<size_t> (i)] =
            static_cast<float> (std::sqrt (0.5 - 0.5 * std::cos (twoPi * i / static_cast<double> (fftSize))));

    for (auto* table : { &localMean, &baseMean, &leftMean, &rightMean, &gainMean })
        table->resize (static_cast<size_t> (numBins));
    wideVectors = qmz::simd::fastest() == Path::avx2;

    for (int c = 0; c < maxChannels; ++c)
    {
        inputRing[c].assign (static_cast<size_t> (ringSize), 0.0f);
        outputRing[c].assign (static_cast<size_t> (ringSize), 0.0f);
        spectrum[c].assign (static_cast<size_t> (2 * fftSize), 0.0f);
    }

    reset();
}

template <int Order, int Overlap>
void BasicSuppressor<Order, Overlap>::prepare (double newSampleRate) noexcept
{
    if (std::isfinite (newSampleRate) && newSampleRate > 0.0)
        sampleRate = newSampleRate;
    tablesDirty = true;
    reset();
}

template <int Order, int Overlap>
void BasicSuppressor<Order, Overlap>::reset() noexcept
{
    for (int c = 0; c < maxChannels; ++c)
    {
        std::fill (inputRing[c].begin(), inputRing[c].end(), 0.0f);
        std::fill (outputRing[c].begin(), outputRing[c].end(), 0.0f);
    }
    count = 0;
    std::fill (smoothedPower.begin(), smoothedPower.end(), 1.0e-6f);
    std::fill (binGainDb.begin(), binGainDb.end(), 0.0f);
    for (auto& g : shown)
        g.store (0.0f, std::memory_order_relaxed);
}

template <int Order, int Overlap>
void BasicSuppressor<Order, Overlap>::resetToSilence() noexcept
{
    reset();
    count = fftSize;
    std::fill (smoothedPower.begin(), smoothedPower.end(), 0.0f);
}

template <int Order, int Overlap>
void BasicSuppressor<Order, Overlap>::setSettings (const SuppressorSettings& newSettings) noexcept
{
    using suppressor_detail::finiteOr;
    const SuppressorSettings defaults;
    SuppressorSettings s = newSettings;

    // Non-finite values would turn every later frame into NaN, so they
    // fall back to the defaults; the width is bounded so that window
    // half-widths stay finite.
    s.depth = finiteOr (s.depth, 0.0f);
    s.thresholdDb = finiteOr (s.thresholdDb, defaults.thresholdDb);
    s.widthOctaves = std::clamp (finiteOr (s.widthOctaves, defaults.widthOctaves), 0.0f, 8.0f);
    s.attackMs = finiteOr (s.attackMs, defaults.attackMs);
    s.releaseMs = finiteOr (s.releaseMs, defaults.releaseMs);
    s.lowHz = finiteOr (s.lowHz, defaults.lowHz);
    s.highHz = finiteOr (s.highHz, defaults.highHz);
    s.mix = finiteOr (s.mix, defaults.mix);
    for (auto& q : s.sensitivityDb)
        q = finiteOr (q, -24.0f);

    if (s.lowHz != settings.lowHz || s.highHz != settings.highHz || s.thresholdDb != settings.thresholdDb ||
        s.widthOctaves != settings.widthOctaves || s.sensitivityDb != settings.sensitivityDb)
        tablesDirty = true;

    settings = s;
}

template <int Order, int Overlap>
void BasicSuppressor<Order, Overlap>::pushSample (const float* in, float* out) noexcept
{
    const auto n = count;
    const auto writeIndex = static_cast<size_t> (n & (ringSize - 1));
    for (int c = 0; c < channels; ++c)
        inputRing[c][writeIndex] = in[c];
    count = n + 1;

    if (count % hopSize == 0 && count >= fftSize)
        processSlice();

    if (count <= fftSize)
    {
        for (int c = 0; c < channels; ++c)
            out[c] = 0.0f;
        return;
    }

    const auto readIndex = static_cast<size_t> ((count - fftSize - 1) & (ringSize - 1));
    const float mix = settings.mix;
    for (int c = 0; c < channels; ++c)
    {
        const float wet = outputRing[c][readIndex];
        const float dry = inputRing[c][readIndex];
        outputRing[c][readIndex] = 0.0f;
        float y = mix == 1.0f ? wet : dry + mix * (wet - dry);
        if (settings.deltaOut)
            y = dry - y;
        out[c] = y;
    }
}

template <int Order, int Overlap>
void BasicSuppressor<Order, Overlap>::process (float* const* channelData, int numChannels, int numSamples) noexcept
{
    if (numChannels <= 0 || numSamples <= 0)
        return;
    setChannels (numChannels);

    // Gives exactly what pushSample gives sample by sample, one stretch
    // up to the next frame at a time so that the ring work runs as plain
    // copies. Inside such a stretch nothing depends on the order: each
    // output reads the rings fftSize samples behind its input, and the
    // frame at the end of the stretch writes only from count - fftSize
    // on, ahead of every index the stretch reads or clears.
    for (int done = 0; done < numSamples;)
    {
        const int toFrame = hopSize - static_cast<int> (count % hopSize);
        const int n = std::min (numSamples - done, toFrame);
        const std::int64_t first = count;

        for (int c = 0; c < channels; ++c)
            shape::writeRing (inputRing[c].data(), static_cast<std::uint32_t> (ringSize - 1),
                              static_cast<std::uint32_t> (first), channelData[c] + done,
                              static_cast<std::uint32_t> (n));
        count = first + n;

        if (count % hopSize == 0 && count >= fftSize)
            processSlice();

        // Samples up to the fftSize-th are silent while the rings fill.
        const int silent = static_cast<int> (std::clamp<std::int64_t> (fftSize - first, 0, n));
        for (int c = 0; c < channels; ++c)
        {
            float* out = channelData[c] + done;
            std::fill (out, out + silent, 0.0f);
            readOutput (c, first + silent - fftSize, out + silent, n - silent);
        }
        done += n;
    }
}

template <int Order, int Overlap>
void BasicSuppressor<Order, Overlap>::processSlice() noexcept
{
    if (tablesDirty)
        rebuildTables();

    const double hopSeconds = hopSize / sampleRate;
    const auto start = static_cast<size_t> ((count - fftSize) & (ringSize - 1));
    // The frame lies in the ring in at most two pieces: from start to the
    // ring's end, then from the ring's beginning.
    const size_t firstPiece = std::min<size_t> (fftSize, ringSize - start);

    // Analysis: the channel average of the unnormalised power.
    for (int c = 0; c < channels; ++c)
    {
        float* data = spectrum[c].data();
        const float* ring = inputRing[c].data();
        const float* w = window.data();
        suppressor_detail::onPath (
            wideVectors, [=]() __attribute__ ((always_inline)) {
                for (size_t i = 0; i < firstPiece; ++i)
                    data[i] = ring[start + i] * w[i];
                for (size_t i = firstPiece; i < fftSize; ++i)
                    data[i] = ring[i - firstPiece] * w[i];
            });
        fft.performRealOnlyForwardTransform (data, true);
    }

    const double tauMs = std::min (40.0, std::max (6.0, 0.3 * static_cast<double> (settings.releaseMs)));
    const double a = std::exp (-hopSeconds / (tauMs * 0.001));
    // One loop per channel count keeps the branch out of the loop, which
    // then vectorises. 1 / channels is exact for one or two channels, so
    // multiplying by it is the same as dividing; a non-finite input must
    // not poison the measured spectrum for good (the comparison is false
    // for NaN and infinity alike).
    float* power = smoothedPower.data();
    const float* x0 = spectrum[0].data();
    const float* x1 = spectrum[channels > 1 ? 1 : 0].data();
    const bool stereo = channels > 1;
    suppressor_detail::onPath (
        wideVectors, [=]() __attribute__ ((always_inline)) {
            const auto smooth = [a, power] (size_t k, double p) noexcept
            {
                const auto next = static_cast<float> (a * power[k] + (1.0 - a) * p);
                power[k] = std::abs (next) <= std::numeric_limits<float>::max() ? next : 1.0e-6f;
            };
            if (stereo)
            {
                for (size_t k = 0; k < numBins; ++k)
                {
                    const double re0 = x0[2 * k], im0 = x0[2 * k + 1], re1 = x1[2 * k], im1 = x1[2 * k + 1];
                    smooth (k, (re0 * re0 + im0 * im0 + (re1 * re1 + im1 * im1)) * 0.5);
                }
            }
            else
            {
                for (size_t k = 0; k < numBins; ++k)
                {
                    const double re0 = x0[2 * k], im0 = x0[2 * k + 1];
                    smooth (k, re0 * re0 + im0 * im0);
                }
            }
        });

    // The levels in dB go straight into their running sums. 10 log10 is
    // taken through a vector natural log: the same within a few rounding
    // steps, at a fraction of the cost of log10.
    double* levelSums = levelPrefix.data();
    suppressor_detail::levelSums (power, levelSums, numBins, wideVectors);

    // Local level, baseline (raised to either flank beside the bin) and
    // the gain target per bin; bin 0 is never reduced. The windows of
    // every mean come from tables that follow the width and the rate.
    // The running sums of the targets build up the same way, for the
    // smoothing across frequency. A bin whose fades are closed has the
    // target 0 (-r times a weight of 0), which leaves the running sum as
    // it is, so only the runs of open bins are worked out.
    const suppressor_detail::TargetInputs inputs{ levelSums,
                                                  localMean.from.data(),
                                                  localMean.to.data(),
                                                  baseMean.from.data(),
                                                  baseMean.to.data(),
                                                  leftMean.to.data(),
                                                  rightMean.from.data(),
                                                  localMean.scale.data(),
                                                  baseMean.scale.data(),
                                                  leftMean.scale.data(),
                                                  rightMean.scale.data(),
                                                  binThresholdDb.data(),
                                                  binWeight.data(),
                                                  2.0 * settings.depth };
    double* targetSums = targetPrefix.data();
    double runningTarget = 0.0; // bin 0's target is 0
    targetSums[0] = 0.0;
    size_t k = 1;
    for (size_t run = 0; run < numActiveRuns; ++run)
    {
        const auto first = static_cast<size_t> (activeRuns[run].first);
        const auto end = static_cast<size_t> (activeRuns[run].end);
        for (; k < first; ++k)
            targetSums[k] = runningTarget;
        runningTarget = suppressor_detail::targetSums (inputs, first, end, runningTarget, targetSums, wideVectors);
        k = end;
    }
    for (; k <= numBins; ++k)
        targetSums[k] = runningTarget;

    // Smoothing across frequency, then in time.
    const double attackCoeff =
        std::exp (-hopSeconds / (std::max (static_cast<double> (settings.attackMs), 0.5) * 0.001));
    const double releaseCoeff =
        std::exp (-hopSeconds / (std::max (static_cast<double> (settings.releaseMs), 5.0) * 0.001));
    const suppressor_detail::SmoothingInputs smoothing{ targetSums,         gainMean.from.data(),
                                                        gainMean.to.data(), gainMean.scale.data(),
                                                        1.0 - attackCoeff,  1.0 - releaseCoeff };
    float* gainDb = binGainDb.data();
    suppressor_detail::smoothGains (smoothing, gainDb, numBins, wideVectors);

    // The linear gain of each bin, twice over so that it lines up with
    // the interleaved real and imaginary parts.
    suppressor_detail::linearGainPairs (gainDb, linearGain.data(), numBins, wideVectors);

    // Synthesis: the window again and 2 / Overlap (0.25 for eight frames)
    // give unity gain wherever no bin is turned down. The transform's own
    // scaling by 1 / fftSize is taken in the same pass, in the same order.
    constexpr float olaScale = 2.0f / static_cast<float> (Overlap);
    constexpr float inverseScale = 1.0f / static_cast<float> (fftSize);
    for (int c = 0; c < channels; ++c)
    {
        float* data = spectrum[c].data();
        float* frame = synthesis.data();
        float* ring = outputRing[c].data();
        const float* gains = linearGain.data();
        const float* w = window.data();
        suppressor_detail::onPath (
            wideVectors, [=]() __attribute__ ((always_inline)) {
                for (size_t j = 0; j < 2 * numBins; ++j)
                    data[j] *= gains[j];
            });
        fft.performRealOnlyInverseTransformUnscaled (data, frame);
        suppressor_detail::onPath (
            wideVectors, [=]() __attribute__ ((always_inline)) {
                for (size_t i = 0; i < firstPiece; ++i)
                    ring[start + i] += frame[i] * inverseScale * w[i] * olaScale;
                for (size_t i = firstPiece; i < fftSize; ++i)
                    ring[i - firstPiece] += frame[i] * inverseScale * w[i] * olaScale;
            });
    }

    // Through local pointers: the atomic stores would otherwise make the
    // compiler read the vectors' data pointers again for every bin.
    std::atomic<float>* shownGains = shown.data();
    for (size_t bin = 0; bin < numBins; ++bin)
        shownGains[bin].store (gainDb[bin], std::memory_order_relaxed);
}

template <int Order, int Overlap>
float BasicSuppressor<Order, Overlap>::shownGainDb (int bin) const noexcept
{
    return shown[static_cast<size_t> (std::clamp (bin, 0, numBins - 1))].load (std::memory_order_relaxed);
}

template <int Order, int Overlap>
void BasicSuppressor<Order, Overlap>::copyShownGainDb (float* dest) const noexcept
{
    for (int k = 0; k < numBins; ++k)
        dest[k] = shown[static_cast<size_t> (k)].load (std::memory_order_relaxed);
}

template <int Order, int Overlap>
void BasicSuppressor<Order, Overlap>::MeanTable::resize (size_t n)
{
    from.assign (n, 0);
    to.assign (n, 1);
    scale.assign (n, 1.0);
}

template <int Order, int Overlap>
void BasicSuppressor<Order, Overlap>::MeanTable::set (size_t k, int lo, int hi) noexcept
{
    from[k] = lo;
    to[k] = hi + 1;
    scale[k] = 1.0 / static_cast<double> (hi - lo + 1);
}

template <int Order, int Overlap>
int BasicSuppressor<Order, Overlap>::lowerBin (double x) noexcept
{
    return static_cast<int> (std::max (0.0, std::floor (x)));
}

template <int Order, int Overlap>
int BasicSuppressor<Order, Overlap>::upperBin (double x) noexcept
{
    return static_cast<int> (std::min (static_cast<double> (numBins - 1), std::ceil (x)));
}

template <int Order, int Overlap>
void BasicSuppressor<Order, Overlap>::readOutput (int c, std::int64_t at, float* dest, int n) noexcept
{
    float* wetRing = outputRing[c].data();
    const float* dryRing = inputRing[c].data();
    const float mix = settings.mix;
    const bool deltaOut = settings.deltaOut;
    auto position = static_cast<size_t> (at & (ringSize - 1));

    while (n > 0)
    {
        const int piece = static_cast<int> (std::min (static_cast<size_t> (n), ringSize - position));
        float* wet = wetRing + position;
        const float* dry = dryRing + position;
        if (mix == 1.0f && !deltaOut)
        {
            std::memcpy (dest, wet, static_cast<size_t> (piece) * sizeof (float));
        }
        else
        {
            for (int i = 0; i < piece; ++i)
            {
                float y = mix == 1.0f ? wet[i] : dry[i] + mix * (wet[i] - dry[i]);
                if (deltaOut)
                    y = dry[i] - y;
                dest[i] = y;
            }
        }
        std::fill (wet, wet + piece, 0.0f);
        dest += piece;
        n -= piece;
        position = 0;
    }
}

template <int Order, int Overlap>
void BasicSuppressor<Order, Overlap>::rebuildTables() noexcept
{
    using suppressor_detail::smoothstep;
    const double binHz = sampleRate / fftSize;
    const double lowHz = settings.lowHz, highHz = settings.highHz;

    binThresholdDb[0] = 0.0;
    binWeight[0] = 0.0;
    for (int k = 1; k < numBins; ++k)
    {
        const double f = k * binHz;
        const double q = suppressor_detail::sensitivityAt (settings.sensitivityDb, f);
        const auto i = static_cast<size_t> (k);
        binThresholdDb[i] = settings.thresholdDb - (q > 0.0 ? 0.6 * q : q);

        // A limit at or below 0 Hz acts as 0 Hz would: the low fade
        // fully open, the high fade fully closed.
        const double x = lowHz > 0.0 ? std::clamp (std::log2 (f / lowHz) + 0.5, 0.0, 1.0) : 1.0;
        const double y = highHz > 0.0 ? std::clamp (std::log2 (highHz / f) + 0.5, 0.0, 1.0) : 0.0;
        const double e = std::clamp ((q + 24.0) / 6.0, 0.0, 1.0);
        binWeight[i] = smoothstep (x) * smoothstep (y) * e;
    }

    // Half-widths grow with the bin; the minimum width follows the
    // smoothing width and is at least 1.5 bins.
    constexpr int lastBin = numBins - 1;
    const double width = settings.widthOctaves;
    const double u = (width - 0.03) / 0.27;
    const double minHz = u < 0.0 ? 35.0 : 35.0 + 65.0 * std::min (u, 1.0);
    const double minBins = std::max (1.5, minHz / binHz);
    const double localFactor = std::exp2 (std::max (width, 0.01) / 2.0) - 1.0;
    const double baseFactor = std::exp2 (std::max (3.0 * width, 1.0) / 2.0) - 1.0;
    const double gainFactor = std::exp2 (std::max (width / 2.0, 0.02) / 2.0) - 1.0;
    const double inner = std::max (minBins, 1.0);

    for (int k = 0; k < numBins; ++k)
    {
        const auto i = static_cast<size_t> (k);
        const double kd = k;
        const double hLocal = std::max (localFactor * kd, minBins);
        const double hBase = std::max (baseFactor * kd, 3.0 * minBins);
        const double hGain = std::max (gainFactor * kd, 1.5);
        const int baseLo = lowerBin (kd - hBase), baseHi = upperBin (kd + hBase);
        localMean.set (i, lowerBin (kd - hLocal), upperBin (kd + hLocal));
        baseMean.set (i, baseLo, baseHi);
        gainMean.set (i, lowerBin (kd - hGain), upperBin (kd + hGain));

        // The flanks: from the baseline's outer edge to the inner width
        // on either side; a flank that would be empty leaves the bin alone,
        // which the baseline's own window in place of both flanks does.
        // Either way the left flank starts where the baseline's window
        // starts and the right one ends where it ends (the frame reads
        // those sums once for both).
        const auto fa = static_cast<std::int64_t> (std::floor (kd - hBase));
        const auto fb = std::max<std::int64_t> (0, static_cast<std::int64_t> (std::floor (kd - inner)));
        const auto fc = std::min<std::int64_t> (lastBin, static_cast<std::int64_t> (std::ceil (kd + inner)));
        const auto fd = static_cast<std::int64_t> (std::ceil (kd + hBase));
        const bool flanks = k >= 1 && !(fb < fa || fc > fd);
        leftMean.set (i, baseLo, flanks ? static_cast<int> (fb) : baseHi);
        rightMean.set (i, flanks ? static_cast<int> (fc) : baseLo, baseHi);
    }

    // The runs of bins that can be turned down at all.
    numActiveRuns = 0;
    for (int k = 1; k < numBins; ++k)
    {
        if (binWeight[static_cast<size_t> (k)] == 0.0)
            continue;
        if (numActiveRuns > 0 && activeRuns[numActiveRuns - 1].end == k)
            activeRuns[numActiveRuns - 1].end = k + 1;
        else
            activeRuns[numActiveRuns++] = { k, k + 1 };
    }
    tablesDirty = false;
}

template class BasicSuppressor<11, 8>;

} // namespace shape
