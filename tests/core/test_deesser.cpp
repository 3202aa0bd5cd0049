#include "analysis/LayerSettings.h"
#include "dsp/DeEsser.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr double twoPi = 6.283185307179586476925286766559;

float tone (double freq, float amplitude, int i)
{
    return amplitude * static_cast<float> (std::sin (twoPi * freq * i / rate));
}

/** Amplitude of the component at freq over the whole of s. */
double amplitudeAt (const std::vector<float>& s, double freq, int offset)
{
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < s.size(); ++i)
    {
        const double phase = twoPi * freq * static_cast<double> (static_cast<int> (i) + offset) / rate;
        re += s[i] * std::cos (phase);
        im += s[i] * std::sin (phase);
    }
    return 2.0 * std::hypot (re, im) / static_cast<double> (s.size());
}

shape::DeEsserSettings activeAt (float freqHz, float maxDepthDb, float thresholdDb)
{
    return { true, freqHz, maxDepthDb, thresholdDb };
}
} // namespace

TEST (DeEsser, ActiveOnlyWithSwitchPlanAndStrength)
{
    corvanel::Plan plan;
    plan.deEssOn = true;
    plan.deEssFreqHz = 7200.0f;
    plan.deEssDepthDb = 8.0f;
    plan.deEssThresholdDb = 4.0f;

    const auto on = corvanel::deEsserSettings (plan, true, 0.7f);
    EXPECT_TRUE (on.active);
    EXPECT_EQ (on.freqHz, 7200.0f);
    EXPECT_FLOAT_EQ (on.maxDepthDb, 5.6f);
    EXPECT_EQ (on.thresholdDb, 4.0f);

    EXPECT_FALSE (corvanel::deEsserSettings (plan, true, 0.0f).active);  // Strength 0
    EXPECT_FALSE (corvanel::deEsserSettings (plan, false, 0.7f).active); // switch off
    plan.deEssOn = false;
    EXPECT_FALSE (corvanel::deEsserSettings (plan, true, 0.7f).active);
    // The spectral suppressor need not be on for the de-esser to work.
    plan.deEssOn = true;
    plan.supOn = false;
    EXPECT_TRUE (corvanel::deEsserSettings (plan, true, 0.7f).active);
}

TEST (DeEsser, TargetReductionFollowsTheRiseAboveTheThreshold)
{
    const float slow = 0.01f;
    const float nineDbUp = slow * std::pow (10.0f, 9.0f / 20.0f);
    struct Case
    {
        float fast, slow, threshold, maxDepth, want;
    };
    const Case cases[] = {
        { nineDbUp, slow, 5.0f, 6.0f, 3.0f },    // 0.75 * (9 - 5)
        { nineDbUp, slow, 5.0f, 2.0f, 2.0f },    // held at the maximum depth
        { nineDbUp, slow, 10.0f, 6.0f, 0.0f },   // below the threshold
        { 5.0e-5f, 1.0e-7f, 1.0f, 12.0f, 0.0f }, // band all but silent
        { 1.0e-3f, 0.0f, 5.0f, 100.0f, 41.25f }, // slow envelope floored at 1e-6: 60 dB rise
        { nineDbUp, slow, 5.0f, -4.0f, 0.0f },   // never a boost
    };
    for (const auto& c : cases)
        EXPECT_NEAR (shape::DeEsser::targetReductionDb (c.fast, c.slow, c.threshold, c.maxDepth), c.want, 1e-4)
            << c.fast << " " << c.threshold << " " << c.maxDepth;
}

// A burst in the band after a quiet stretch is turned down by about the reduction
// the de-esser reports, while a low tone beside it passes.
TEST (DeEsser, TurnsDownOnlyTheBand)
{
    shape::DeEsser deEsser;
    deEsser.prepare (rate);
    deEsser.setSettings (activeAt (6500.0f, 6.0f, 5.0f));

    constexpr int block = 480; // whole cycles of both tones
    std::vector<float> buffer (block);
    int i0 = 0;
    auto runBlock = [&] (bool burst)
    {
        std::vector<float> in (block);
        for (int i = 0; i < block; ++i)
            in[static_cast<size_t> (i)] = tone (200.0, 0.3f, i0 + i) + (burst ? tone (6500.0, 0.3f, i0 + i) : 0.0f);
        buffer = in;
        float* p = buffer.data();
        deEsser.process (&p, 1, block);
        i0 += block;
        return in;
    };

    for (int b = 0; b < 100; ++b) // one second of the low tone alone
        runBlock (false);
    EXPECT_LT (deEsser.getReductionDb(), 0.1f);

    runBlock (true); // the envelopes and the reduction rise
    const float before = deEsser.getReductionDb();
    const auto in = runBlock (true);
    const float after = deEsser.getReductionDb();
    EXPECT_GT (after, 5.0f);
    EXPECT_LE (after, 6.0f);

    const double bandDb =
        20.0 * std::log10 (amplitudeAt (buffer, 6500.0, i0 - block) / amplitudeAt (in, 6500.0, i0 - block));
    const double lowDb =
        20.0 * std::log10 (amplitudeAt (buffer, 200.0, i0 - block) / amplitudeAt (in, 200.0, i0 - block));
    EXPECT_NEAR (bandDb, -0.5 * (before + after), 0.5);
    EXPECT_NEAR (lowDb, 0.0, 0.25);
}

TEST (DeEsser, InactivePassesUntouchedAndForgetsItsReduction)
{
    shape::DeEsser deEsser;
    deEsser.prepare (rate);
    deEsser.setSettings (activeAt (6500.0f, 6.0f, 5.0f));
    std::vector<float> left (4800), right (4800);
    for (int i = 0; i < 4800; ++i)
    {
        left[static_cast<size_t> (i)] = i < 2400 ? 0.0f : tone (6500.0, 0.5f, i);
        right[static_cast<size_t> (i)] = tone (6000.0, 0.2f, i);
    }
    float* ptrs[2] = { left.data(), right.data() };
    deEsser.process (ptrs, 2, 4800);
    EXPECT_GT (deEsser.getReductionDb(), 1.0f);

    deEsser.setSettings ({ false, 6500.0f, 6.0f, 5.0f });
    EXPECT_EQ (deEsser.getReductionDb(), 0.0f);
    const auto l = left, r = right;
    deEsser.process (ptrs, 2, 4800);
    EXPECT_EQ (left, l);
    EXPECT_EQ (right, r);
    EXPECT_EQ (deEsser.getReductionDb(), 0.0f);
}

TEST (DeEsser, StaysBoundedWithAFrequencyAboveNyquist)
{
    // A plan made at 48 kHz may meet a low session rate: the band must not turn into
    // an unstable filter.
    shape::DeEsser deEsser;
    deEsser.prepare (22050.0);
    deEsser.setSettings (activeAt (12000.0f, 6.0f, 5.0f));
    std::vector<float> x (22050);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.5f * static_cast<float> (std::sin (twoPi * 5000.0 * static_cast<double> (i) / 22050.0));
    float* p = x.data();
    deEsser.process (&p, 1, static_cast<int> (x.size()));
    for (float v : x)
        ASSERT_LT (std::abs (v), 2.0f);
}

TEST (DeEsser, BlockSizesDoNotChangeTheOutputAndNothingAllocates)
{
    std::vector<float> in (20000);
    for (int i = 0; i < 20000; ++i)
        in[static_cast<size_t> (i)] = tone (300.0, 0.2f, i) + ((i / 3000) % 2 ? tone (7000.0, 0.4f, i) : 0.0f);

    auto run = [&] (int blockSize)
    {
        shape::DeEsser deEsser;
        deEsser.prepare (rate);
        std::vector<float> out = in;
        testing_support::AllocationCounter counter;
        for (int start = 0; start < 20000; start += blockSize)
        {
            float* p = out.data() + start;
            deEsser.setSettings (activeAt (7000.0f, 6.0f, 3.0f));
            deEsser.process (&p, 1, std::min (blockSize, 20000 - start));
        }
        EXPECT_EQ (counter.count(), 0u);
        return out;
    };

    const auto reference = run (20000);
    EXPECT_NE (reference, in);
    for (int blockSize : testing_support::awkwardBlockSizes)
        EXPECT_EQ (run (blockSize), reference) << blockSize;
}

// The fast envelope takes a jump in the band with a 1.5 ms attack. A tone at
// the band's centre, in quadrature on the two channels, keeps the band's level
// (the larger of the two) between 0.71 and 1 times the tone's amplitude, 0.90
// on average, so while the envelope is still below 0.71 of the new amplitude it
// rises as a plain exponential toward that average: half way there after
// 1.5 ms x ln 2.
// The reduction follows the envelope within a few milliseconds.
TEST (DeEsser, BurstIsTakenWithAOnePointFiveMillisecondAttack)
{
    shape::DeEsser deEsser;
    deEsser.prepare (rate);
    deEsser.setSettings (activeAt (6500.0f, 12.0f, 5.0f));

    const float quiet = 0.05f, loud = 0.2f; // 12 dB up
    int i0 = 0;
    auto play = [&] (float amplitude, int samples, const std::function<void (int)>& afterSample)
    {
        for (int i = 0; i < samples; ++i, ++i0)
        {
            const double phase = twoPi * 6500.0 * i0 / rate;
            float left = amplitude * static_cast<float> (std::sin (phase));
            float right = amplitude * static_cast<float> (std::cos (phase));
            float* channels[2] = { &left, &right };
            deEsser.process (channels, 2, 1);
            afterSample (i);
        }
    };

    // A second of the quiet tone: both envelopes settle, the fast one near the
    // crests, where its attack and its release balance.
    play (quiet, static_cast<int> (rate), [] (int) {});
    const double before = deEsser.getFastEnv();
    EXPECT_GT (before, 0.9 * quiet);
    EXPECT_LE (before, quiet);
    EXPECT_LT (deEsser.getReductionDb(), 0.1f);

    const double halfWay = before + 0.5 * (0.9003 * loud - before);
    int halfWayAt = -1, reducedAt = -1;
    play (loud, static_cast<int> (0.05 * rate),
          [&] (int i)
          {
              if (halfWayAt < 0 && deEsser.getFastEnv() >= halfWay)
                  halfWayAt = i + 1;
              if (reducedAt < 0 && deEsser.getReductionDb() >= 4.0f)
                  reducedAt = i + 1;
          });

    const double halfWayMs = halfWayAt / rate * 1000.0;
    EXPECT_NEAR (halfWayMs, 1.5 * std::log (2.0), 0.15);
    // 4 dB of the 5.25 dB this jump calls for (0.75 x (12 - 5)) needs the fast
    // envelope three quarters of the way up, about 1.4 attack time constants,
    // plus the reduction's own smoothing.
    const double reducedMs = reducedAt / rate * 1000.0;
    EXPECT_GT (reducedMs, 1.5);
    EXPECT_LT (reducedMs, 5.0);
}

namespace
{
/** The de-esser as plain arithmetic, sample by sample: a logarithm and an
    exponential on every sample, whatever the level. */
std::vector<float> plainDeEsser (std::vector<float> x, const shape::DeEsserSettings& s)
{
    const double w = twoPi * std::clamp (static_cast<double> (s.freqHz), 10.0, 0.95 * 0.5 * rate) / rate;
    const double alpha = std::sin (w) / 2.2;
    const double a0 = 1.0 + alpha;
    const double b0 = static_cast<float> (alpha / a0), a1 = static_cast<float> (-2.0 * std::cos (w) / a0),
                 a2 = static_cast<float> ((1.0 - alpha) / a0);
    const double fastAttack = std::exp (-1.0 / (rate * 0.0015)), fastRelease = std::exp (-1.0 / (rate * 0.03)),
                 slowCoeff = std::exp (-1.0 / (rate * 0.6));
    double z1 = 0.0, z2 = 0.0;
    float fast = 0.0f, slow = 1.0e-6f, reduction = 0.0f;
    for (auto& v : x)
    {
        const double in = v;
        const double y = b0 * in + z1;
        z1 = z2 - a1 * y;
        z2 = -b0 * in - a2 * y;
        const double level = std::abs (y);
        fast = static_cast<float> ((level > fast ? fastAttack : fastRelease) * (fast - level) + level);
        slow = static_cast<float> ((1.0 - slowCoeff) * fast + slowCoeff * slow);
        float want = 0.0f;
        if (fast >= 1.0e-4f)
        {
            const double rise = 20.0 * std::log10 (std::max (static_cast<double> (fast), 1.0e-6) /
                                                   std::max (static_cast<double> (slow), 1.0e-6));
            want = static_cast<float> (std::max (
                0.0, std::min (static_cast<double> (s.maxDepthDb), 0.75 * std::max (0.0, rise - s.thresholdDb))));
        }
        reduction += (want - reduction) * (want > reduction ? 0.05f : 0.002f);
        const double g = std::exp (-reduction * 0.11512925464970228420089957273422);
        v = static_cast<float> (in - y * (1.0 - g));
    }
    return x;
}
} // namespace

// The de-esser skips the logarithm below its threshold and the exponential
// while the reduction rests; neither may move a single sample. Bursts that
// come and go, and a threshold the rise keeps crossing, exercise both.
TEST (DeEsser, ShortCutsGiveThePlainArithmeticBitForBit)
{
    std::vector<float> in (60000);
    for (int i = 0; i < 60000; ++i)
    {
        const float burst = 0.05f + 0.4f * static_cast<float> (0.5 + 0.5 * std::sin (twoPi * 3.0 * i / rate));
        in[static_cast<size_t> (i)] = tone (250.0, 0.3f, i) + ((i / 5000) % 3 == 1 ? tone (6800.0, burst, i) : 0.0f);
    }

    const shape::DeEsserSettings cases[] = {
        activeAt (6800.0f, 6.0f, 3.0f),  activeAt (6800.0f, 12.0f, 0.0f), activeAt (6000.0f, 6.0f, -4.0f),
        activeAt (7500.0f, 6.0f, 30.0f), activeAt (6800.0f, 0.0f, 3.0f),  activeAt (6800.0f, -3.0f, 3.0f),
    };
    for (const auto& settings : cases)
    {
        const auto expected = plainDeEsser (in, settings);
        for (int blockSize : testing_support::awkwardBlockSizes)
        {
            shape::DeEsser deEsser;
            deEsser.prepare (rate);
            auto out = in;
            for (int start = 0; start < 60000; start += blockSize)
            {
                float* p = out.data() + start;
                deEsser.setSettings (settings);
                deEsser.process (&p, 1, std::min (blockSize, 60000 - start));
            }
            ASSERT_EQ (out, expected) << "threshold " << settings.thresholdDb << " depth " << settings.maxDepthDb
                                      << " block " << blockSize;
        }
    }
}
