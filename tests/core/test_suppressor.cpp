#include "analysis/LayerSettings.h"
#include "dsp/Suppressor.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr int delay = 2048;

using Signal = std::vector<float>;

using testing_support::gaussianNoise;

/** Amplitude of the component at freq over s[from, from + length). */
double amplitudeAt (const Signal& s, size_t from, size_t length, double freq)
{
    double re = 0.0, im = 0.0;
    for (size_t i = from; i < from + length; ++i)
    {
        const double phase = twoPi * freq * static_cast<double> (i) / rate;
        re += s[i] * std::cos (phase);
        im += s[i] * std::sin (phase);
    }
    return 2.0 * std::hypot (re, im) / static_cast<double> (length);
}

shape::SuppressorSettings watching (float sensitivityDb, float depth = 0.63f)
{
    shape::SuppressorSettings s;
    s.depth = depth;
    s.sensitivityDb.fill (sensitivityDb);
    return s;
}

/** Runs signals (one per channel) through a fresh suppressor in blocks of
    blockSize, setting the settings before every block as the processor does. */
std::vector<Signal> run (const std::vector<Signal>& in, const shape::SuppressorSettings& settings, int blockSize)
{
    auto sup = std::make_unique<shape::Suppressor>();
    sup->prepare (rate);
    std::vector<Signal> out = in;
    const int channels = static_cast<int> (in.size());
    const int length = static_cast<int> (in[0].size());
    for (int start = 0; start < length; start += blockSize)
    {
        const int n = std::min (blockSize, length - start);
        float* ptrs[2] = { out[0].data() + start, channels > 1 ? out[1].data() + start : nullptr };
        sup->setSettings (settings);
        sup->process (ptrs, channels, n);
    }
    return out;
}
} // namespace

// With every sensitivity at -24 nothing is reduced: once the first frames have
// overlapped, the output is the input 2048 samples late; before the delay it is silent.
TEST (Suppressor, AllSensitivitiesOffIsAPureDelay)
{
    for (int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        std::vector<Signal> in;
        for (int c = 0; c < channels; ++c)
        {
            in.push_back (gaussianNoise (30000, 0.2f, 7u + static_cast<unsigned> (c)));
            testing_support::addSine (in.back(), 1000.0, rate, 0.5f);
        }
        const auto out = run (in, watching (-24.0f, 1.0f), 512);

        // Only frames ending at 2048 or later are processed, so input sample j is
        // complete (all eight frames over it) from j = 2048 - 256 on.
        constexpr int settled = delay + delay - 256;
        for (int c = 0; c < channels; ++c)
        {
            for (int t = 0; t < delay; ++t)
                ASSERT_EQ (out[static_cast<size_t> (c)][static_cast<size_t> (t)], 0.0f) << t;
            float worst = 0.0f;
            for (size_t t = settled; t < in[0].size(); ++t)
                worst = std::max (worst, std::abs (out[static_cast<size_t> (c)][t] -
                                                   in[static_cast<size_t> (c)][t - static_cast<size_t> (delay)]));
            EXPECT_LT (worst, 2.0e-6f);
        }
    }
}

TEST (Suppressor, ResetGivesSilenceForTheDelayThenSound)
{
    shape::Suppressor sup;
    sup.prepare (rate);
    sup.setSettings (watching (-24.0f));
    auto in = gaussianNoise (10000, 0.3f, 3u);
    Signal out = in;
    float* p = out.data();
    sup.process (&p, 1, 6000);

    sup.reset();
    EXPECT_EQ (sup.samplesPushed(), 0);
    for (int k = 0; k < shape::Suppressor::numBins; ++k)
        ASSERT_EQ (sup.shownGainDb (k), 0.0f);

    p = out.data() + 6000;
    sup.process (&p, 1, 4000);
    for (int t = 6000; t < 6000 + delay; ++t)
        ASSERT_EQ (out[static_cast<size_t> (t)], 0.0f) << t;
    // Right after the silence, the freshly pushed input comes out again, not what
    // was in the rings before the reset.
    const size_t t = 6000 + delay + 1500;
    EXPECT_NEAR (out[t], in[t - delay], 0.05f);
}

TEST (Suppressor, NoBinIsTurnedDownByMoreThan24Db)
{
    // Sensitivity +12 drops the threshold below zero, so with a huge depth every
    // watched bin asks for far more than the limit.
    for (float depth : { 0.63f, 5.0f, 1.0e6f, -3.0f })
    {
        SCOPED_TRACE (depth);
        shape::Suppressor sup;
        sup.prepare (rate);
        auto s = watching (12.0f, depth);
        s.thresholdDb = 0.5f;
        sup.setSettings (s);

        auto in = gaussianNoise (48000, 0.05f, 11u);
        testing_support::addSine (in, 2000.0, rate, 0.5f);
        float deepest = 0.0f;
        for (size_t start = 0; start < in.size(); start += 256)
        {
            float* p = in.data() + start;
            sup.process (&p, 1, static_cast<int> (std::min<size_t> (256, in.size() - start)));
            for (int k = 0; k < shape::Suppressor::numBins; ++k)
            {
                const float g = sup.shownGainDb (k);
                ASSERT_GE (g, -24.0f) << k;
                ASSERT_LE (g, 0.0f) << k;
                deepest = std::min (deepest, g);
            }
        }
        if (depth > 1.0f)
        {
            EXPECT_LT (deepest, -23.5f); // the limit is reached, not just respected
        }
        if (depth < 0.0f)
        {
            EXPECT_EQ (deepest, 0.0f); // a negative depth never boosts
        }
    }
}

// A steady sine poking out of a noise floor is turned down inside the watched range
// and left alone outside lowHz / sqrt 2 .. highHz * sqrt 2.
TEST (Suppressor, TurnsDownAPeakOnlyInsideTheWatchedRange)
{
    struct Case
    {
        double sineHz;
        float lowHz, highHz;
        bool reduced;
    };
    const Case cases[] = {
        { 1000.0, 150.0f, 20000.0f, true },
        { 5000.0, 150.0f, 20000.0f, true },
        { 100.0, 400.0f, 20000.0f, false },  // below 400 / sqrt 2
        { 12000.0, 150.0f, 4000.0f, false }, // above 4000 * sqrt 2
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sineHz);
        auto in = gaussianNoise (96000, 0.003f, 5u);
        testing_support::addSine (in, c.sineHz, rate, 0.3f);
        auto s = watching (0.0f);
        s.lowHz = c.lowHz;
        s.highHz = c.highHz;
        const auto out = run ({ in }, s, 512)[0];

        const size_t from = 48000, length = 24000;
        const double before = amplitudeAt (in, from - delay, length, c.sineHz);
        const double after = amplitudeAt (out, from, length, c.sineHz);
        const double changeDb = 20.0 * std::log10 (after / before);
        if (c.reduced)
            EXPECT_LT (changeDb, -3.0);
        else
            EXPECT_NEAR (changeDb, 0.0, 0.05);
    }
}

TEST (Suppressor, ShownGainsMarkWhereItWorks)
{
    shape::Suppressor sup;
    sup.prepare (rate);
    sup.setSettings (watching (0.0f));
    auto in = gaussianNoise (48000, 0.003f, 9u);
    testing_support::addSine (in, 3000.0, rate, 0.3f);
    float* p = in.data();
    sup.process (&p, 1, static_cast<int> (in.size()));

    std::vector<float> gains (shape::Suppressor::numBins);
    sup.copyShownGainDb (gains.data());
    const int sineBin = static_cast<int> (std::lround (3000.0 / (rate / 2048.0)));
    EXPECT_LT (gains[static_cast<size_t> (sineBin)], -3.0f);
    EXPECT_FLOAT_EQ (gains[static_cast<size_t> (sineBin)], sup.shownGainDb (sineBin));
    EXPECT_GT (gains[static_cast<size_t> (sineBin * 3)], -0.5f); // far from the peak
    EXPECT_GT (gains[3], -0.01f);                                // below the working range
}

TEST (Suppressor, SensitivityCurvePassesThroughItsPointsSmoothly)
{
    std::array<float, 10> q{ -24.0f, -18.0f, -12.0f, -6.0f, 0.0f, 6.0f, 12.0f, 0.0f, -24.0f, 3.0f };
    for (size_t i = 0; i < q.size(); ++i)
        EXPECT_NEAR (shape::suppressor_detail::sensitivityAt (q, shape::sensitivityFreqs[i]), q[i], 1e-9);
    EXPECT_EQ (shape::suppressor_detail::sensitivityAt (q, 10.0), -24.0);
    EXPECT_EQ (shape::suppressor_detail::sensitivityAt (q, 20000.0), 3.0);
    // Halfway in log frequency between two points lies halfway in value.
    EXPECT_NEAR (shape::suppressor_detail::sensitivityAt (q, std::sqrt (7000.0 * 12000.0)), -10.5, 1e-9);
    EXPECT_NEAR (shape::suppressor_detail::sensitivityAt (q, std::sqrt (500.0 * 1000.0)), 3.0, 1e-9);
}

TEST (Suppressor, BlockSizesDoNotChangeTheOutput)
{
    std::vector<Signal> in{ gaussianNoise (20000, 0.05f, 21u), gaussianNoise (20000, 0.05f, 22u) };
    testing_support::addSine (in[0], 1500.0, rate, 0.4f);
    testing_support::addSine (in[1], 700.0, rate, 0.4f);
    const auto settings = watching (0.0f);
    const auto reference = run (in, settings, 20000);
    for (int blockSize : testing_support::awkwardBlockSizes)
    {
        SCOPED_TRACE (blockSize);
        const auto out = run (in, settings, blockSize);
        for (size_t c = 0; c < 2; ++c)
            for (size_t t = 0; t < in[0].size(); ++t)
                ASSERT_EQ (out[c][t], reference[c][t]) << c << " " << t;
    }
}

TEST (Suppressor, StereoOfTwoEqualChannelsMatchesMono)
{
    auto mono = gaussianNoise (16000, 0.02f, 31u);
    testing_support::addSine (mono, 2500.0, rate, 0.3f);
    const auto single = run ({ mono }, watching (0.0f), 512);
    const auto both = run ({ mono, mono }, watching (0.0f), 512);
    for (size_t t = 0; t < mono.size(); ++t)
    {
        ASSERT_EQ (both[0][t], single[0][t]) << t;
        ASSERT_EQ (both[1][t], single[0][t]) << t;
    }
}

TEST (Suppressor, ProcessingAllocatesNothing)
{
    shape::Suppressor sup;
    sup.prepare (rate);
    std::vector<Signal> in{ gaussianNoise (8192, 0.1f, 41u), gaussianNoise (8192, 0.1f, 42u) };
    float* ptrs[2] = { in[0].data(), in[1].data() };
    const auto settings = watching (0.0f);

    testing_support::AllocationCounter counter;
    sup.reset();
    for (int start = 0; start < 8192; start += 512)
    {
        float* block[2] = { ptrs[0] + start, ptrs[1] + start };
        sup.setSettings (settings);
        sup.process (block, 2, 512);
    }
    float shown[shape::Suppressor::numBins];
    sup.copyShownGainDb (shown);
    EXPECT_EQ (counter.count(), 0u);
}

TEST (Suppressor, RecoversFromANonFiniteInput)
{
    shape::Suppressor sup;
    sup.prepare (rate);
    sup.setSettings (watching (0.0f));
    auto in = gaussianNoise (40000, 0.1f, 51u);
    in[5000] = std::numeric_limits<float>::quiet_NaN();
    in[5001] = std::numeric_limits<float>::infinity();
    float* p = in.data();
    sup.process (&p, 1, static_cast<int> (in.size()));
    // Two ring lengths after the bad samples everything is finite again.
    for (size_t t = 5001 + 2 * 4096 + delay; t < in.size(); ++t)
        ASSERT_TRUE (std::isfinite (in[t])) << t;
    for (int k = 0; k < shape::Suppressor::numBins; ++k)
        ASSERT_TRUE (std::isfinite (sup.shownGainDb (k))) << k;
}

// How the processor fills the layer from a plan at a strength.
TEST (SuppressorSettings, FollowThePlanAndTheStrength)
{
    corvanel::Plan plan;
    plan.supOn = true;
    plan.supDepth = 0.8f;
    plan.supThresholdDb = 3.0f;
    plan.supLowHz = 100.0f;
    plan.supSensitivityDb = { -24.0f, -24.0f, 0.0f, -8.0f, 0.0f, 0.0f, -24.0f, 0.0f, 0.0f, 12.0f };

    const auto s = corvanel::suppressorSettings (plan, 0.7f);
    EXPECT_TRUE (s.enabled);
    EXPECT_FLOAT_EQ (s.depth, 0.56f);
    EXPECT_EQ (s.thresholdDb, 3.0f);
    EXPECT_EQ (s.lowHz, 100.0f);
    EXPECT_EQ (s.highHz, 20000.0f);
    EXPECT_EQ (s.widthOctaves, 0.35f);
    EXPECT_EQ (s.attackMs, 8.0f);
    EXPECT_EQ (s.releaseMs, 120.0f);
    EXPECT_EQ (s.mix, 1.0f);
    EXPECT_FALSE (s.deltaOut);
    EXPECT_EQ (s.sensitivityDb, plan.supSensitivityDb);
    EXPECT_EQ (corvanel::suppressorSettings (plan, 0.0f).depth, 0.0f);

    struct Case
    {
        bool supOn, useSup;
        int latency;
    };
    for (const auto& c : { Case{ true, true, 2048 }, Case{ true, false, 0 }, Case{ false, true, 0 } })
    {
        plan.supOn = c.supOn;
        EXPECT_EQ (corvanel::suppressorRuns (plan, c.useSup), c.latency > 0);
        EXPECT_EQ (corvanel::suppressorLatency (plan, c.useSup), c.latency);
    }
}

// Above 0 dB a sensitivity lowers the threshold by six tenths of itself, below
// 0 dB by all of it: a sensitivity Q behaves exactly as sensitivity 0 with the
// threshold moved by that much, and not as with the threshold moved by Q.
TEST (Suppressor, SensitivityMovesTheThresholdBySixTenthsAboveZero)
{
    auto in = gaussianNoise (48000, 0.01f, 61u);
    testing_support::addSine (in, 2000.0, rate, 0.2f);
    testing_support::addSine (in, 5000.0, rate, 0.1f);

    auto render = [&] (float thresholdDb, float sensitivityDb)
    {
        auto s = watching (sensitivityDb);
        s.thresholdDb = thresholdDb;
        return run ({ in }, s, 512)[0];
    };
    auto largestDifference = [] (const Signal& a, const Signal& b)
    {
        float largest = 0.0f;
        for (size_t t = 0; t < a.size(); ++t)
            largest = std::max (largest, std::abs (a[t] - b[t]));
        return largest;
    };

    struct Case
    {
        float sensitivityDb;
        float thresholdShiftDb; // the threshold at sensitivity 0 that acts the same
    };
    const float base = 6.0f;
    for (const auto& c : { Case{ 10.0f, -6.0f }, Case{ 5.0f, -3.0f }, Case{ -6.0f, 6.0f }, Case{ -12.0f, 12.0f } })
    {
        SCOPED_TRACE (c.sensitivityDb);
        const auto out = render (base, c.sensitivityDb);
        EXPECT_LT (largestDifference (out, render (base + c.thresholdShiftDb, 0.0f)), 1.0e-6f);
        // The stimulus tells thresholds apart: the whole sensitivity as the shift is clearly another sound.
        if (c.sensitivityDb > 0.0f)
        {
            EXPECT_GT (largestDifference (out, render (base - c.sensitivityDb, 0.0f)), 1.0e-3f);
        }
    }
}

// The reduction deepens with an 8 ms attack: while a burst builds up, the
// reduction follows, one frame (256 samples) at a time, what an instant attack
// would give through a one-pole smoother of 8 ms. The instant run shows the
// target itself for as long as it keeps deepening.
TEST (Suppressor, ReductionDeepensWithAnEightMillisecondAttack)
{
    corvanel::Plan plan;
    plan.supOn = true;
    plan.supSensitivityDb.fill (0.0f);
    const auto product = corvanel::suppressorSettings (plan, corvanel::layerScale (100.0f));
    auto instant = product;
    instant.attackMs = 0.5f; // the shortest the suppressor takes: 2e-5 of the old value left per frame

    const int burstStart = 24000;
    Signal in = gaussianNoise (256 * 192, 0.003f, 71u);
    Signal burst (in.size(), 0.0f);
    testing_support::addSine (burst, 3000.0, rate, 0.3f);
    for (size_t t = burstStart; t < in.size(); ++t)
        in[t] += burst[t];

    const int bin = static_cast<int> (std::lround (3000.0 / (rate / 2048.0)));
    auto gainsPerFrame = [&] (const shape::SuppressorSettings& settings)
    {
        shape::Suppressor sup;
        sup.prepare (rate);
        sup.setSettings (settings);
        Signal x = in;
        std::vector<double> gains;
        for (size_t start = 0; start < x.size(); start += 256)
        {
            float* p = x.data() + start;
            sup.process (&p, 1, 256);
            gains.push_back (sup.shownGainDb (bin));
        }
        return gains;
    };
    const auto target = gainsPerFrame (instant);
    const auto heard = gainsPerFrame (product);

    const double hop = 256.0 / rate;
    const double attack = std::exp (-hop / 0.008);
    const size_t first = burstStart / 256;
    double expected = heard[first - 1];
    size_t frames = 0;
    for (size_t n = first; n < target.size() && target[n] < target[n - 1]; ++n, ++frames)
    {
        ASSERT_LT (target[n], expected) << "frame " << n; // still deepening: the attack applies
        expected += (target[n] - expected) * (1.0 - attack);
        ASSERT_NEAR (heard[n], expected, 0.02) << "frame " << n;
    }
    EXPECT_GE (frames, 8u); // the burst took a whole frame length to build up
    EXPECT_LT (target[first + frames - 1], -6.0);
}
