#include "analysis/LayerSettings.h"
#include "dsp/Fft.h"
#include "dsp/Suppressor.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

// The suppressor's frame work is laid out for speed (tables kept across
// frames, bins that cannot be reduced skipped, vector paths). This file holds
// it, bit for bit, to the frame work written out plainly: one sample at a
// time, every window worked out afresh in every frame, every bin visited.
// The arithmetic is the engine's own: levels through the natural log, means
// as a difference of double running sums times the reciprocal of the count.
// The engine's natural log is its own vector one, held here to std::log
// within a stated bound, and so are the gains it leads to.
namespace
{
constexpr double rate = 48000.0;
constexpr int size = 2048;
constexpr int hop = 256;
constexpr int ring = 4096;
constexpr int bins = size / 2 + 1;
constexpr int last = bins - 1;

using Signal = std::vector<float>;

/** The logarithm and the exponential the plain frame work takes its levels
    and gains with: the engine's own (a vector log and a single-precision
    exponential), for the comparison bit for bit, or std::log and std::exp,
    for the bounds. */
enum class Maths
{
    engine,
    standard
};

class PlainSuppressor
{
public:
    explicit PlainSuppressor (int numChannels, Maths mathsToUse = Maths::engine)
        : channels (numChannels), maths (mathsToUse), fft (11)
    {
        constexpr double twoPi = 6.283185307179586476925286766559;
        for (int i = 0; i < size; ++i)
            window[static_cast<size_t> (i)] =
                static_cast<float> (std::sqrt (0.5 - 0.5 * std::cos (twoPi * i / static_cast<double> (size))));
        for (int c = 0; c < 2; ++c)
        {
            input[c].assign (ring, 0.0f);
            output[c].assign (ring, 0.0f);
            spectrum[c].assign (2 * size, 0.0f);
        }
    }

    shape::SuppressorSettings settings;
    std::vector<float> shown = std::vector<float> (bins, 0.0f);

    void push (float* samples)
    {
        for (int c = 0; c < channels; ++c)
            input[c][static_cast<size_t> (count % ring)] = samples[c];
        ++count;
        if (count % hop == 0 && count >= size)
            frame();
        for (int c = 0; c < channels; ++c)
        {
            if (count <= size)
            {
                samples[c] = 0.0f;
                continue;
            }
            const auto k = static_cast<size_t> ((count - size - 1) % ring);
            samples[c] = output[c][k]; // mix 1, no delta: the wet signal
            output[c][k] = 0.0f;
        }
    }

private:
    static double mean (const std::vector<double>& sums, double lo, double hi)
    {
        const auto l = static_cast<size_t> (lo), h = static_cast<size_t> (hi);
        return (sums[h + 1] - sums[l]) * (1.0 / static_cast<double> (h - l + 1));
    }
    static double from (double x) { return std::max (0.0, std::floor (x)); }
    static double to (double x) { return std::min (static_cast<double> (last), std::ceil (x)); }
    static double smoothstep (double v) { return v * v * (3.0 - 2.0 * v); }

    void frame()
    {
        const double hopSeconds = hop / rate, binHz = rate / size;
        const auto start = count - size;
        for (int c = 0; c < channels; ++c)
        {
            for (int i = 0; i < size; ++i)
                spectrum[c][static_cast<size_t> (i)] =
                    input[c][static_cast<size_t> ((start + i) % ring)] * window[static_cast<size_t> (i)];
            fft.performRealOnlyForwardTransform (spectrum[c].data(), true);
        }

        const double tauMs = std::min (40.0, std::max (6.0, 0.3 * static_cast<double> (settings.releaseMs)));
        const double a = std::exp (-hopSeconds / (tauMs * 0.001));
        std::vector<double> levelSums (bins + 1, 0.0);
        for (size_t k = 0; k < bins; ++k)
        {
            double p = 0.0;
            for (int c = 0; c < channels; ++c)
            {
                const double re = spectrum[c][2 * k], im = spectrum[c][2 * k + 1];
                p = c == 0 ? re * re + im * im : p + (re * re + im * im);
            }
            p /= channels;
            const auto next = static_cast<float> (a * power[k] + (1.0 - a) * p);
            power[k] = std::isfinite (next) ? next : 1.0e-6f;
            const double x = power[k] + 1.0e-12;
            const double ln = maths == Maths::engine ? shape::suppressor_detail::vectorLog (x) : std::log (x);
            const double level = 4.3429448190325182765112891891661 * ln;
            levelSums[k + 1] = levelSums[k] + level;
        }

        const double width = settings.widthOctaves;
        const double u = (width - 0.03) / 0.27;
        const double minBins = std::max (1.5, (u < 0.0 ? 35.0 : 35.0 + 65.0 * std::min (u, 1.0)) / binHz);
        std::vector<double> targetSums (bins + 1, 0.0);
        for (size_t k = 1; k < bins; ++k)
        {
            const double kd = static_cast<double> (k), f = kd * binHz;
            const double hLocal = std::max ((std::exp2 (std::max (width, 0.01) / 2.0) - 1.0) * kd, minBins);
            const double outer = std::max ((std::exp2 (std::max (3.0 * width, 1.0) / 2.0) - 1.0) * kd, 3.0 * minBins);
            const double local = mean (levelSums, from (kd - hLocal), to (kd + hLocal));
            double base = mean (levelSums, from (kd - outer), to (kd + outer));

            const double inner = std::max (minBins, 1.0);
            const double fa = std::floor (kd - outer), fb = std::max (0.0, std::floor (kd - inner));
            const double fc = std::min (static_cast<double> (last), std::ceil (kd + inner)),
                         fd = std::ceil (kd + outer);
            if (!(fb < fa || fc > fd))
                base = std::max ({ base, mean (levelSums, std::max (0.0, fa), fb),
                                   mean (levelSums, fc, std::min (static_cast<double> (last), fd)) });

            const double q = shape::suppressor_detail::sensitivityAt (settings.sensitivityDb, f);
            const double threshold = settings.thresholdDb - (q > 0.0 ? 0.6 * q : q);
            const double r = std::clamp (2.0 * settings.depth * std::max (0.0, local - base - threshold), 0.0, 24.0);
            const double x = std::clamp (std::log2 (f / settings.lowHz) + 0.5, 0.0, 1.0);
            const double y = std::clamp (std::log2 (settings.highHz / f) + 0.5, 0.0, 1.0);
            const double e = std::clamp ((q + 24.0) / 6.0, 0.0, 1.0);
            targetSums[k + 1] = targetSums[k] + -r * (smoothstep (x) * smoothstep (y) * e);
        }

        const double attack =
            std::exp (-hopSeconds / (std::max (static_cast<double> (settings.attackMs), 0.5) * 0.001));
        const double release =
            std::exp (-hopSeconds / (std::max (static_cast<double> (settings.releaseMs), 5.0) * 0.001));
        std::vector<float> gain (bins);
        for (size_t k = 0; k < bins; ++k)
        {
            const double kd = static_cast<double> (k);
            const double h = std::max ((std::exp2 (std::max (width / 2.0, 0.02) / 2.0) - 1.0) * kd, 1.5);
            const double gs = mean (targetSums, from (kd - h), to (kd + h));
            const double old = gainDb[k];
            gainDb[k] = static_cast<float> (old + (gs - old) * (1.0 - (gs < old ? attack : release)));
            gain[k] = maths == Maths::engine
                          ? shape::suppressor_detail::linearGain (gainDb[k])
                          : static_cast<float> (std::exp (gainDb[k] * 0.11512925464970228420089957273422));
            shown[k] = gainDb[k];
        }

        for (int c = 0; c < channels; ++c)
        {
            auto& data = spectrum[c];
            for (size_t j = 0; j < 2 * bins; ++j)
                data[j] *= gain[j / 2];
            fft.performRealOnlyInverseTransform (data.data());
            for (int i = 0; i < size; ++i)
                output[c][static_cast<size_t> ((start + i) % ring)] +=
                    data[static_cast<size_t> (i)] * window[static_cast<size_t> (i)] * 0.25f;
        }
    }

    int channels;
    Maths maths;
    shape::Fft fft;
    std::vector<float> window = std::vector<float> (size);
    std::vector<float> input[2], output[2], spectrum[2];
    std::vector<float> power = std::vector<float> (bins, 1.0e-6f);
    std::vector<float> gainDb = std::vector<float> (bins, 0.0f);
    std::int64_t count = 0;
};

using testing_support::gaussianNoise;

/** Noise under a steady tone, a tone that swells in and out (the reduction
    deepens and lets go) and a stretch of silence (the measured spectrum
    decays toward nothing). */
std::vector<Signal> material (int channels)
{
    constexpr int length = 24000;
    constexpr double twoPi = 6.283185307179586476925286766559;
    std::vector<Signal> out;
    for (int c = 0; c < channels; ++c)
    {
        auto s = gaussianNoise (length, 0.02f, 91u + static_cast<unsigned> (c));
        for (int t = 0; t < length; ++t)
        {
            const double swell = 0.5 - 0.5 * std::cos (twoPi * t / 9000.0);
            s[static_cast<size_t> (t)] += static_cast<float> (0.25 * std::sin (twoPi * (900.0 + 300 * c) * t / rate) +
                                                              0.4 * swell * std::sin (twoPi * 3100.0 * t / rate));
        }
        std::fill (s.begin() + 15000, s.begin() + 17500, 0.0f);
        out.push_back (std::move (s));
    }
    return out;
}

struct Run
{
    std::vector<Signal> out;
    std::vector<float> shown;
};

/** Both suppressors in blocks of blockSize, the settings handed over before
    every block; halfway through the first settings give way to the second. */
std::pair<Run, Run> runBoth (const std::vector<Signal>& in, int blockSize, const shape::SuppressorSettings& first,
                             const shape::SuppressorSettings& second, bool wide)
{
    const int channels = static_cast<int> (in.size());
    const int length = static_cast<int> (in[0].size());
    auto engine = std::make_unique<shape::Suppressor>();
    engine->prepare (rate);
    engine->usePath (wide ? shape::Suppressor::Path::avx2 : shape::Suppressor::Path::portable);
    auto plain = std::make_unique<PlainSuppressor> (channels);
    Run fast{ in, {} }, slow{ in, {} };

    for (int startAt = 0; startAt < length; startAt += blockSize)
    {
        const int n = std::min (blockSize, length - startAt);
        const auto& settings = startAt < length / 2 ? first : second;
        float* ptrs[2] = { fast.out[0].data() + startAt, channels > 1 ? fast.out[1].data() + startAt : nullptr };
        engine->setSettings (settings);
        engine->process (ptrs, channels, n);

        plain->settings = settings;
        for (int t = startAt; t < startAt + n; ++t)
        {
            float frame[2] = { slow.out[0][static_cast<size_t> (t)],
                               channels > 1 ? slow.out[1][static_cast<size_t> (t)] : 0.0f };
            plain->push (frame);
            for (int c = 0; c < channels; ++c)
                slow.out[static_cast<size_t> (c)][static_cast<size_t> (t)] = frame[c];
        }
    }
    fast.shown.resize (bins);
    engine->copyShownGainDb (fast.shown.data());
    slow.shown = plain->shown;
    return { fast, slow };
}

shape::SuppressorSettings fromPlan (float lowHz, float depth, float thresholdDb, std::array<float, 10> sensitivity)
{
    corvanel::Plan plan;
    plan.supOn = true;
    plan.supLowHz = lowHz;
    plan.supDepth = depth;
    plan.supThresholdDb = thresholdDb;
    plan.supSensitivityDb = sensitivity;
    return corvanel::suppressorSettings (plan, 0.7f);
}
} // namespace

TEST (SuppressorReference, EveryBlockSizeGivesThePlainFrameWorkBitForBit)
{
    // A voice's plan (some points off, so whole stretches of bins cannot be
    // reduced), then everything watched closely; a narrow and a wide
    // smoothing width; both channel counts.
    const auto speech = fromPlan (100.0f, 0.9f, 1.5f, { -24, -24, 0, -24, -8, 0, -24, 0, -24, -24 });
    const auto busy = fromPlan (60.0f, 1.0f, 0.5f, { 12, 12, 12, 12, 12, 12, 12, 12, 12, 12 });
    auto narrow = fromPlan (250.0f, 1.0f, 3.0f, { -24, -20, -12, 6, 12, 3, -24, -18, 0, 12 });
    narrow.widthOctaves = 0.1f;
    narrow.highHz = 9000.0f;
    auto broad = busy;
    broad.widthOctaves = 1.2f;
    broad.attackMs = 2.0f;
    broad.releaseMs = 40.0f;

    struct Case
    {
        const char* name;
        shape::SuppressorSettings first, second;
    };
    const Case cases[] = { { "speech, then busy", speech, busy }, { "narrow, then broad", narrow, broad } };

    // Both vector paths where the processor has AVX2; the portable one
    // everywhere.
    std::vector<bool> paths{ false };
    if (shape::Suppressor::available (shape::Suppressor::Path::avx2))
        paths.push_back (true);

    for (int channels : { 2, 1 })
    {
        const auto in = material (channels);
        for (const auto& c : cases)
        {
            for (int blockSize : testing_support::awkwardBlockSizes)
                for (bool wide : paths)
                {
                    SCOPED_TRACE (testing::Message() << c.name << ", " << channels << " channels, blocks of "
                                                     << blockSize << (wide ? ", AVX2" : ", portable"));
                    const auto [fast, slow] = runBoth (in, blockSize, c.first, c.second, wide);
                    for (size_t ch = 0; ch < in.size(); ++ch)
                        for (size_t t = 0; t < in[0].size(); ++t)
                            ASSERT_EQ (fast.out[ch][t], slow.out[ch][t]) << "channel " << ch << ", sample " << t;
                    for (size_t k = 0; k < bins; ++k)
                        ASSERT_EQ (fast.shown[k], slow.shown[k]) << "bin " << k;
                    // The material is turned down somewhere, or the comparison
                    // would hold for an engine that reduces nothing.
                    EXPECT_LT (*std::min_element (slow.shown.begin(), slow.shown.end()), -1.0f);
                }
        }
    }
}

// The gains' exponential: within 4 units of the last float place of the
// exact 10^(dB / 20) (std::exp in double, rounded) over the whole range the
// gains use (0 to -24 dB) and a margin beyond, densely and at the edges;
// both paths give the same bits, wherever a bin falls in the vectors.
TEST (SuppressorReference, GainsAreWithinFourFloatUnitsOfStdExp)
{
    constexpr double dbToLog = 0.11512925464970228420089957273422;
    std::vector<float> db;
    for (float g = -30.0f; g < 0.0f; g = std::nextafter (g, 0.0f) + 1.0e-4f * -g)
        db.push_back (g);
    // Every 997th float from -30 dB up, and the tiny gains beside 0.
    std::uint32_t top;
    const float lowest = -30.0f;
    std::memcpy (&top, &lowest, sizeof (top));
    for (std::uint32_t bits = 0x80000000u; bits < top; bits += 997)
    {
        float g;
        std::memcpy (&g, &bits, sizeof (g));
        db.push_back (g);
    }
    for (float g : { 0.0f, -0.0f, -1.0e-30f, -1.0e-7f, -24.0f, -6.0205999f, -12.041200f, -30.0f })
        db.push_back (g);

    double worstUnits = 0.0;
    float worstAt = 0.0f;
    for (float g : db)
    {
        const double exact = std::exp (g * dbToLog);
        const float rounded = static_cast<float> (exact);
        const double unit = std::nextafter (rounded, 2.0f) - rounded;
        const double units = std::abs (shape::suppressor_detail::linearGain (g) - exact) / unit;
        if (!(units <= worstUnits))
        {
            worstUnits = units;
            worstAt = g;
        }
    }
    EXPECT_LE (worstUnits, 4.0) << "at " << worstAt << " dB";
    RecordProperty ("worstFloatUnits", testing::PrintToString (worstUnits));
    EXPECT_EQ (shape::suppressor_detail::linearGain (0.0f), 1.0f);
    // NaN and depths far beyond the suppressor's give a finite gain.
    EXPECT_EQ (shape::suppressor_detail::linearGain (std::numeric_limits<float>::quiet_NaN()), 0x1p-8f);
    EXPECT_EQ (shape::suppressor_detail::linearGain (-1000.0f), 0x1p-8f);

    std::vector<float> pairs (2 * db.size());
    for (bool wide : { false, true })
    {
        if (wide && !shape::Suppressor::available (shape::Suppressor::Path::avx2))
            continue;
        SCOPED_TRACE (wide ? "eight lanes" : "four lanes");
        for (int offset : { 0, 1, 3, 5 }) // the leftovers after the last full vector, too
        {
            const int n = static_cast<int> (db.size()) - offset;
            shape::suppressor_detail::linearGainPairs (db.data() + offset, pairs.data(), n, wide);
            for (int k = 0; k < n; ++k)
            {
                const float g = db[static_cast<size_t> (k + offset)];
                const float expected = shape::suppressor_detail::linearGain (g);
                ASSERT_EQ (pairs[2 * static_cast<size_t> (k)], expected) << g << " dB";
                ASSERT_EQ (pairs[2 * static_cast<size_t> (k) + 1], expected) << g << " dB";
            }
        }
    }
}

// The levels' logarithm: within two units of the last double place of
// std::log over everything a level can be taken of (a float power plus
// 1e-12: from 1e-12 up to the largest float), densely and at the edges, and
// std::log's own value for whatever is no positive normal double.
TEST (SuppressorReference, VectorLogIsWithinTwoUnitsOfStdLog)
{
    double worstUlps = 0.0, worstAt = 0.0;
    const auto check = [&] (double x)
    {
        const double expected = std::log (x);
        const double ulp = std::nextafter (std::abs (expected), 1.0e300) - std::abs (expected);
        const double ulps = std::abs (shape::suppressor_detail::vectorLog (x) - expected) / ulp;
        if (!(ulps <= worstUlps)) // NaN counts as worst
        {
            worstUlps = ulps;
            worstAt = x;
        }
    };

    for (double x = 1.0e-12; x < 3.5e38; x *= 1.00002)
        check (x);
    // Every 251st float as a measured power.
    for (std::uint32_t bits = 0; bits < 0x7f800000u; bits += 251)
    {
        float p;
        std::memcpy (&p, &bits, sizeof (p));
        check (static_cast<double> (p) + 1.0e-12);
    }
    // Either side of 1, where the result is smallest against its argument,
    // and of sqrt(2), where the reduction changes its exponent.
    for (int i = -4000; i <= 4000; ++i)
    {
        check (1.0 + i * std::numeric_limits<double>::epsilon() / 2.0);
        check (1.0 + i * 1.0e-9);
        check (std::sqrt (2.0) + i * std::numeric_limits<double>::epsilon());
        check (std::sqrt (0.5) + i * std::numeric_limits<double>::epsilon());
    }
    for (int e = -1022; e <= 1023; ++e)
    {
        check (std::ldexp (1.0, e));
        check (std::nextafter (std::ldexp (1.0, e), 0.0));
        check (std::nextafter (std::ldexp (1.0, e), 1.0e300));
    }
    check (1.0e-12);
    check (std::numeric_limits<double>::min());
    check (std::numeric_limits<float>::max());
    check (static_cast<double> (std::numeric_limits<float>::max()) + 1.0e-12);
    check (std::numeric_limits<double>::max());
    EXPECT_LE (worstUlps, 2.0) << "at " << worstAt;
    RecordProperty ("worstUlps", testing::PrintToString (worstUlps));

    // Zero, subnormals, negatives, infinity and NaN: std::log's very bits.
    const double special[] = { 0.0,
                               -0.0,
                               std::numeric_limits<double>::denorm_min(),
                               std::numeric_limits<double>::min() / 3.0,
                               std::nextafter (std::numeric_limits<double>::min(), 0.0),
                               -1.0e-12,
                               -1.0,
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN() };
    for (double x : special)
    {
        const double expected = std::log (x), got = shape::suppressor_detail::vectorLog (x);
        EXPECT_TRUE (got == expected || (std::isnan (got) && std::isnan (expected))) << x;
    }
}

// The running sums of a frame's levels are the same bits on either path and
// wherever a bin falls in the vectors: each level is 10 / ln(10) times the
// vector log, added in bin order. What is no measured power (zero, NaN,
// infinity, below zero) passes through std::log as it always did.
TEST (SuppressorReference, LevelSumsAreTheSameOnEveryPath)
{
    std::vector<float> power;
    for (float p = 1.0e-30f; p < 1.0e30f; p *= 1.37f)
        power.push_back (p);
    for (float p : { 0.0f, -0.0f, 1.0e-40f, std::numeric_limits<float>::denorm_min(), 1.0e-6f, 1.0f,
                     std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity(), -1.0f,
                     std::numeric_limits<float>::quiet_NaN(), -1.0e-12f })
        power.push_back (p);

    std::vector<double> sums (power.size() + 1);
    for (bool wide : { false, true })
    {
        if (wide && !shape::Suppressor::available (shape::Suppressor::Path::avx2))
            continue;
        SCOPED_TRACE (wide ? "four lanes" : "two lanes");
        for (int offset : { 0, 1, 3 })
        {
            const int n = static_cast<int> (power.size()) - offset;
            shape::suppressor_detail::levelSums (power.data() + offset, sums.data(), n, wide);
            double want = 0.0;
            ASSERT_EQ (sums[0], 0.0);
            for (int k = 0; k < n; ++k)
            {
                const float p = power[static_cast<size_t> (k + offset)];
                want += 4.3429448190325182765112891891661 *
                        shape::suppressor_detail::vectorLog (static_cast<double> (p) + 1.0e-12);
                const double got = sums[static_cast<size_t> (k + 1)];
                ASSERT_TRUE (std::memcmp (&got, &want, sizeof (got)) == 0 || (std::isnan (got) && std::isnan (want)))
                    << "after " << p << ": " << got << " against " << want;
            }
        }
    }
}

namespace
{
/** About a second of something like a mix: a bass line and a chord of decaying
    harmonic notes, a kick, hi-hat noise bursts and a low noise floor,
    panned apart, ending in digital silence so that the measured spectrum
    decays toward nothing. */
std::vector<Signal> mixLike (int channels)
{
    constexpr int length = 188 * 256, silentFrom = 40000; // whole hops
    constexpr double twoPi = 6.283185307179586476925286766559;
    std::vector<Signal> out;
    for (int c = 0; c < channels; ++c)
    {
        auto s = gaussianNoise (length, 0.003f, 7u + static_cast<unsigned> (c));
        const auto hats = gaussianNoise (length, 0.3f, 17u + static_cast<unsigned> (c));
        const double pan = c == 0 ? 0.8 : 1.2;
        float previousHat = 0.0f;
        for (int t = 0; t < silentFrom; ++t)
        {
            const double time = t / rate;
            const int beat = t / 6000; // eighth notes at 240 beats a minute
            const double sinceBeat = (t % 6000) / rate;
            const double bassHz = (beat % 4 < 2 ? 55.0 : 73.4) * (beat % 8 < 4 ? 1.0 : 1.5);
            double v = 0.0;
            for (int h = 1; h <= 8; ++h)
                v += 0.2 / h * std::sin (twoPi * bassHz * h * time) * std::exp (-3.0 * sinceBeat);
            for (double noteHz : { 261.6, 329.6, 392.0, 523.3 })
                for (int h = 1; h <= 6; ++h)
                    v += pan * 0.05 / (h * h) * std::sin (twoPi * noteHz * h * time + h) *
                         std::exp (-1.5 * (t % 24000) / rate);
            if (beat % 2 == 0)
                v += 0.5 * std::sin (twoPi * (50.0 + 80.0 * std::exp (-30.0 * sinceBeat)) * time) *
                     std::exp (-12.0 * sinceBeat);
            // The hats: noise with a first difference as a crude high-pass.
            const float hat = hats[static_cast<size_t> (t)];
            v += (2.0 - pan) * (hat - previousHat) * std::exp (-60.0 * sinceBeat);
            previousHat = hat;
            s[static_cast<size_t> (t)] += static_cast<float> (v);
        }
        std::fill (s.begin() + silentFrom, s.end(), 0.0f);
        out.push_back (std::move (s));
    }
    return out;
}
} // namespace

// What the engine's own logarithm and exponential change where it counts:
// the gains and the output of the engine against the plain frame work with
// std::log and std::exp, frame by frame. The levels differ by a few
// rounding steps and are summed over at most 1025 bins, so every mean moves
// by far less than 1e-9 dB; the gains in dB are floats, whose rounding may
// come out one step apart and then decay in the smoothing. Bound: 1e-4 dB on
// every bin's gain in every frame. The linear gains differ by at most 4
// units of the last float place (5e-7 of themselves), so with the frames
// overlap-adding to unity no output sample moves by more than 1e-6 of the
// loudest input.
TEST (SuppressorReference, OwnLogAndExpMoveNoGainByATenThousandthOfADb)
{
    const auto busy = fromPlan (60.0f, 1.0f, 0.5f, { 12, 12, 12, 12, 12, 12, 12, 12, 12, 12 });
    const auto speech = fromPlan (100.0f, 0.9f, 1.5f, { -24, -24, 0, -24, -8, 0, -24, 0, -24, -24 });

    std::vector<bool> paths{ false };
    if (shape::Suppressor::available (shape::Suppressor::Path::avx2))
        paths.push_back (true);

    for (int channels : { 2, 1 })
    {
        const auto in = mixLike (channels);
        const int length = static_cast<int> (in[0].size());
        float peak = 0.0f;
        for (const auto& s : in)
            for (float x : s)
                peak = std::max (peak, std::abs (x));

        for (const auto* settings : { &busy, &speech })
            for (bool wide : paths)
            {
                SCOPED_TRACE (testing::Message() << channels << " channels, " << (settings == &busy ? "busy" : "speech")
                                                 << (wide ? ", AVX2" : ", portable"));
                auto engine = std::make_unique<shape::Suppressor>();
                engine->prepare (rate);
                engine->usePath (wide ? shape::Suppressor::Path::avx2 : shape::Suppressor::Path::portable);
                engine->setSettings (*settings);
                auto plain = std::make_unique<PlainSuppressor> (channels, Maths::standard);
                plain->settings = *settings;

                auto fast = in, slow = in;
                std::vector<float> shown (bins);
                double worstGainDb = 0.0, worstSample = 0.0;
                float deepest = 0.0f;
                // One hop at a time: every block ends with a frame.
                for (int startAt = 0; startAt < length; startAt += hop)
                {
                    float* ptrs[2] = { fast[0].data() + startAt, channels > 1 ? fast[1].data() + startAt : nullptr };
                    engine->process (ptrs, channels, hop);
                    for (int t = startAt; t < startAt + hop; ++t)
                    {
                        float frame[2] = { slow[0][static_cast<size_t> (t)],
                                           channels > 1 ? slow[1][static_cast<size_t> (t)] : 0.0f };
                        plain->push (frame);
                        for (int c = 0; c < channels; ++c)
                        {
                            const auto ch = static_cast<size_t> (c), at = static_cast<size_t> (t);
                            slow[ch][at] = frame[c];
                            worstSample =
                                std::max (worstSample, std::abs (static_cast<double> (fast[ch][at]) - frame[c]));
                        }
                    }
                    engine->copyShownGainDb (shown.data());
                    for (size_t k = 0; k < bins; ++k)
                    {
                        worstGainDb =
                            std::max (worstGainDb, std::abs (static_cast<double> (shown[k]) - plain->shown[k]));
                        deepest = std::min (deepest, plain->shown[k]);
                    }
                }
                EXPECT_LE (worstGainDb, 1.0e-4);
                EXPECT_LE (worstSample, 1.0e-6 * peak);
                EXPECT_LT (deepest, -3.0f); // the material is turned down somewhere
                RecordProperty ("worstGainDb", testing::PrintToString (worstGainDb));
                RecordProperty ("worstSampleOfPeak", testing::PrintToString (worstSample / peak));
            }
    }
}
