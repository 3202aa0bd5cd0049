/*
 * Checks the equaliser engine against the curve drawn for it, the filter designs and a plain
 * scalar model. Most tests turn a Plan into Settings with eqSettings(), hand these to
 * setSettings(), and then either call snap() to start at the targets or let process() glide there.
 * Levels are checked by passing a steady sine through and comparing dB before and after, while
 * ReferenceEq serves where samples must agree exactly. Coefficients, filter memories and the place
 * within a 32-sample chunk all carry over from block to block. The reference therefore has to see
 * the same settings and the same block boundaries as the engine it is compared with.
 */
#include "analysis/LayerSettings.h"
#include "dsp/EqEngine.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Signals.h"
#include "tests/support/VectorPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace
{
using testing_support::sine;

constexpr double rate = 48000.0;

// Evaluates the transfer function on the unit circle: z1 is one sample of delay and z2 two. The
// leading 1.0 in the denominator stands for a0, so the coefficients must already be normalised to
// it.
double magnitudeDb (const shape::Biquad& c, double freq, double sampleRate)
{
    const double w = 2.0 * std::numbers::pi * freq / sampleRate;
    const std::complex<double> z1 = std::polar (1.0, -w), z2 = std::polar (1.0, -2.0 * w);
    return 20.0 * std::log10 (std::abs (c.b0 + c.b1 * z1 + c.b2 * z2) / std::abs (1.0 + c.a1 * z1 + c.a2 * z2));
}

double rmsDb (const std::vector<float>& x, std::size_t from)
{
    double sum = 0.0;
    for (std::size_t i = from; i < x.size(); ++i)
        sum += static_cast<double> (x[i]) * x[i];
    return 10.0 * std::log10 (sum / static_cast<double> (x.size() - from));
}

// Runs a mono signal through an engine in blocks of the given size.
void run (shape::EqEngine& engine, std::vector<float>& x, int blockSize)
{
    // The last block takes what is left: 96000 samples in blocks of 813 make 118 full blocks and
    // one of 66.
    for (std::size_t i = 0; i < x.size(); i += static_cast<std::size_t> (blockSize))
    {
        float* ch[] = { x.data() + i };
        engine.process (ch, 1,
                        static_cast<int> (std::min<std::size_t> (static_cast<std::size_t> (blockSize), x.size() - i)));
    }
}

// Gain in dB that the engine applies to a steady sine, measured after the filters have settled.
double measuredGainDb (const shape::Settings& settings, double freq)
{
    shape::EqEngine engine;
    engine.prepare (rate);
    engine.setSettings (settings);
    // Without the snap the coefficients would still be gliding at the start; with it only the
    // filters' own ringing has to die away.
    engine.snap();
    const auto dry = sine (freq, rate, 96000, 0.5);
    auto wet = dry;
    // 813 is no multiple of 32, so chunks are split across block borders. The first 48000 samples,
    // one second, are then left out of both levels, and subtracting the dry level cancels the
    // sine's amplitude.
    run (engine, wet, 813);
    return rmsDb (wet, 48000) - rmsDb (dry, 48000);
}

corvanel::Plan bellPlan (float freq, float gain, float q)
{
    corvanel::Plan plan;
    plan.eq[0] = { true, freq, gain, q };
    return plan;
}

// A plain reference of the engine for one channel: glide once every 32 samples of the stream, however the
// blocks fall; a section found at the identity at a glide step is skipped until the next one; transposed direct
// form II with float samples between sections.
struct ReferenceEq
{
    // One biquad with its coefficients in use (cur), the ones it glides towards (tgt) and its two
    // delay values. It starts out skipped and silent, like a section that has never been switched
    // on.
    struct Sec
    {
        shape::Biquad cur, tgt;
        double s1 = 0, s2 = 0;
        bool skipped = true;
        // Remembers that the requested target was the identity. set() may then replace tgt with a
        // fade-out target that no longer looks like one, so tgt alone can't answer this later.
        bool flatTgt = true;
    };
    // Sections in signal order: 0 to 7 low cut, 8 to 13 the six bells, 14 to 21 high cut.
    std::vector<Sec> secs = std::vector<Sec> (22);
    // Share of the remaining distance covered per glide step, for a time constant of 15 ms: 32 /
    // 720 = 0.0444, and 1 - exp (-0.0444) is about 0.0435.
    double g = 1.0 - std::exp (-32.0 / (0.015 * rate));
    long long position = 0; // samples of the stream so far

    // Uses a tolerance because a glide only approaches its target exponentially and need not land
    // on it exactly.
    static bool ident (const shape::Biquad& c)
    {
        return std::abs (c.b0 - 1) < 1e-9 && std::abs (c.b1) < 1e-9 && std::abs (c.b2) < 1e-9 &&
               std::abs (c.a1) < 1e-9 && std::abs (c.a2) < 1e-9;
    }

    // Sets new targets and leaves cur and the delay values alone, so it can be called before every
    // block. Repeating it during a fade-out changes nothing, since the target poles are then the
    // current ones and don't move.
    void set (const shape::Settings& s)
    {
        const auto low =
            s.lowCutOn ? shape::design::lowCut (rate, s.lowCutHz, s.lowCutSlope) : std::array<shape::Biquad, 8>{};
        const auto high =
            s.highCutOn ? shape::design::highCut (rate, s.highCutHz, s.highCutSlope) : std::array<shape::Biquad, 8>{};
        for (int i = 0; i < 8; ++i)
        {
            secs[static_cast<std::size_t> (i)].tgt = low[static_cast<std::size_t> (i)];
            secs[static_cast<std::size_t> (14 + i)].tgt = high[static_cast<std::size_t> (i)];
        }
        for (int b = 0; b < 6; ++b)
            secs[static_cast<std::size_t> (8 + b)].tgt =
                shape::design::forBand (rate, s.bands[static_cast<std::size_t> (b)]);
        // A section on its way out keeps its poles and takes its numerator to them: a fade to the dry signal.
        for (auto& sec : secs)
        {
            // With the numerator equal to the denominator the section has a gain of 1 at all
            // frequencies, so it falls silent as an effect without its poles moving. A section
            // that is still skipped keeps the plain identity as its target, as it has nothing to
            // fade.
            sec.flatTgt = ident (sec.tgt);
            if (sec.flatTgt && !sec.skipped)
                sec.tgt = { 1.0, sec.cur.a1, sec.cur.a2, sec.cur.a1, sec.cur.a2 };
        }
    }

    // True when numerator and denominator agree, the end point of a fade-out. Such a section
    // passes its input through even though its poles are not zero, which ident() would miss.
    static bool flat (const shape::Biquad& c)
    {
        return std::abs (c.b0 - 1) < 1e-9 && std::abs (c.b1 - c.a1) < 1e-9 && std::abs (c.b2 - c.a2) < 1e-9;
    }

    // Filters n samples in place, cut at the stream's multiples of 32. Starting at position 20
    // with n = 100 gives pieces of 12, 32, 32 and 24 samples; the first finishes an open chunk
    // without a glide step, the other three begin with one.
    void block (float* x, int n)
    {
        for (int start = 0; start < n;)
        {
            const bool step = position % 32 == 0;
            const int len = std::min (static_cast<int> (32 - position % 32), n - start);
            // A section handles the whole piece before the next one starts. Coefficients are
            // constant within a piece, so this gives the same samples as passing them through the
            // chain one at a time.
            for (auto& s : secs)
            {
                if (step)
                {
                    s.cur.b0 += (s.tgt.b0 - s.cur.b0) * g;
                    s.cur.b1 += (s.tgt.b1 - s.cur.b1) * g;
                    s.cur.b2 += (s.tgt.b2 - s.cur.b2) * g;
                    s.cur.a1 += (s.tgt.a1 - s.cur.a1) * g;
                    s.cur.a2 += (s.tgt.a2 - s.cur.a2) * g;
                    // flatTgt has to hold as well: a bell gliding from boost to cut can pass
                    // through a flat response on its way and must keep running there.
                    s.skipped = s.flatTgt && (ident (s.cur) || flat (s.cur));
                    if (s.skipped)
                    {
                        // Drops the tiny remainder of the glide and the old poles, so a section
                        // that is switched on again starts from the default coefficients and
                        // silence.
                        s.cur = {};
                        s.s1 = s.s2 = 0;
                    }
                }
                // Holds until the next step, even if set() has given the section a new target in
                // the middle of a chunk.
                if (s.skipped)
                    continue;
                for (int i = start; i < start + len; ++i)
                {
                    const double in = x[i];
                    // The order matters: y needs the old s1, and s1 needs the old s2, so s2 is
                    // updated last. The state stays in double and only the output is rounded to
                    // float, which the next section then reads.
                    const double y = s.cur.b0 * in + s.s1;
                    s.s1 = s.cur.b1 * in - s.cur.a1 * y + s.s2;
                    s.s2 = s.cur.b2 * in - s.cur.a2 * y;
                    x[i] = static_cast<float> (y);
                }
                // The feedback terms would otherwise carry a NaN on for ever. The test runs once
                // per piece, so the rest of the piece is still spoilt, and later sections that
                // read it clear themselves in the same way.
                if (!std::isfinite (s.s1) || !std::isfinite (s.s2))
                    s.s1 = s.s2 = 0; // a non-finite state starts again from silence after its chunk
            }
            start += len;
            position += len;
        }
    }
};
} // namespace

TEST (EqEngine, BellAtFullStrengthIsAppliedAt70Percent)
{
    const auto plan = bellPlan (1000.0f, 4.0f, 1.0f);
    // A strength of 100 scales to 0.7, so the 4 dB bell becomes 2.8 dB.
    const float s = corvanel::layerScale (100.0f);
    const auto settings = corvanel::eqSettings (plan, true, s);
    ASSERT_TRUE (settings.bands[0].enabled);
    EXPECT_FLOAT_EQ (settings.bands[0].gainDb, 2.8f);

    // The measured level gets a wider tolerance than the computed curve, because it comes from
    // float samples passed through the filter.
    EXPECT_NEAR (measuredGainDb (settings, 1000.0), 2.8, 0.02);
    EXPECT_NEAR (corvanel::eqCurveDb (plan.eq, s, 1000.0f, rate), 2.8, 1e-5);
}

TEST (EqEngine, DrawnCurveMatchesWhatTheAudioGets)
{
    corvanel::Plan plan;
    plan.eq[0] = { true, 120.0f, -5.0f, 2.0f };
    plan.eq[1] = { true, 900.0f, 3.0f, 0.7f };
    plan.eq[2] = { true, 6000.0f, -6.5f, 4.0f };
    plan.eq[3] = { false, 3000.0f, 4.0f, 1.0f }; // off: not in the curve nor the sound
    plan.eq[4] = { true, 2000.0f, 0.01f, 1.0f }; // 0.007 dB after scaling: left out of both
    const float s = corvanel::layerScale (80.0f);
    const auto settings = corvanel::eqSettings (plan, true, s);
    EXPECT_FALSE (settings.bands[3].enabled);
    EXPECT_FALSE (settings.bands[4].enabled);
    // The frequencies include the bells' centres as well as points between and beyond them; 3000
    // Hz is the centre of the band that is off.
    for (double f : { 60.0, 120.0, 440.0, 900.0, 3000.0, 6000.0, 12000.0 })
    {
        SCOPED_TRACE (f);
        EXPECT_NEAR (measuredGainDb (settings, f), corvanel::eqCurveDb (plan.eq, s, static_cast<float> (f), rate),
                     0.03);
    }
    // At zero strength the curve must be exactly 0 dB, not merely close to it.
    EXPECT_EQ (corvanel::eqCurveDb (plan.eq, 0.0f, 900.0f, rate), 0.0);
}

TEST (EqEngine, BandFrequencyIsClampedToADesignableRange)
{
    shape::Band band;
    band.enabled = true;
    band.gainDb = 3.0f;
    auto designed = [&] (float hz)
    {
        band.freqHz = hz;
        return shape::design::forBand (rate, band);
    };
    // The upper limit is 0.45 of the sample rate: 0.45 * 48000 = 21600 Hz. A clamped frequency
    // enters the design as the limit itself, so the coefficients can be compared for equality.
    const auto high = designed (30000.0f), atLimit = designed (21600.0f);
    const auto low = designed (0.0f), atOne = designed (1.0f);
    EXPECT_EQ (high.b0, atLimit.b0);
    EXPECT_EQ (high.a1, atLimit.a1);
    EXPECT_EQ (low.b0, atOne.b0);
    EXPECT_EQ (low.a2, atOne.a2);
    EXPECT_NEAR (magnitudeDb (high, 21600.0, rate), 3.0, 1e-6);

    // The drawn curve has to clamp in the same way: 4 dB * 0.75 = 3 dB, found at 21600 Hz and not
    // at the 30000 Hz asked for.
    auto plan = bellPlan (30000.0f, 4.0f, 1.0f);
    EXPECT_NEAR (corvanel::eqCurveDb (plan.eq, 0.75f, 21600.0f, rate), 3.0, 1e-5);

    band.enabled = false;
    EXPECT_TRUE (shape::isIdentity (shape::design::forBand (rate, band)));
    band.enabled = true;
    // A NaN has no place in the range, so the band has to become the identity instead of spreading
    // NaN into the coefficients.
    band.freqHz = std::nanf ("");
    EXPECT_TRUE (shape::isIdentity (shape::design::forBand (rate, band)));
}

TEST (EqEngine, LowCutIsTwelveDbPerOctaveAndIgnoresStrength)
{
    corvanel::Plan plan = bellPlan (1000.0f, 4.0f, 1.0f);
    plan.lowCutHz = 100.0f;
    // A scale of 0 removes the bell but leaves the low cut, whose slope and corner don't depend on
    // strength.
    const auto settings = corvanel::eqSettings (plan, true, 0.0f);
    EXPECT_FALSE (settings.bands[0].enabled);
    ASSERT_TRUE (settings.lowCutOn);
    EXPECT_EQ (settings.lowCutSlope, 1);

    EXPECT_NEAR (measuredGainDb (settings, 100.0), -3.01, 0.05);
    // One octave below the corner a second-order cut gives 1 / sqrt (17), about -12.3 dB.
    EXPECT_NEAR (measuredGainDb (settings, 50.0), -10.0 * std::log10 (17.0), 0.1); // 1 / sqrt (1 + 2^4)
    EXPECT_NEAR (measuredGainDb (settings, 5000.0), 0.0, 0.01);

    // Switching the layer off, unlike a strength of 0, takes the low cut away too.
    EXPECT_FALSE (corvanel::eqSettings (plan, false, 0.7f).lowCutOn);
    EXPECT_FALSE (corvanel::eqSettings (plan, false, 0.7f).bands[0].enabled);
}

TEST (EqEngine, ButterworthCutsForEverySlope)
{
    // A Butterworth cut is 3 dB down at its corner and falls by its slope per octave far from it.
    for (int index = 0; index < 8; ++index)
    {
        SCOPED_TRACE (index);
        const double slope = shape::slopeDbPerOctave[static_cast<std::size_t> (index)];
        const auto low = shape::design::lowCut (rate, 1000.0f, index);
        const auto high = shape::design::highCut (rate, 1000.0f, index);
        // Sections run in series, so their gains in dB add up; unused identity sections add 0.
        auto total = [] (const std::array<shape::Biquad, 8>& secs, double f)
        {
            double db = 0.0;
            for (const auto& c : secs)
                db += magnitudeDb (c, f, rate);
            return db;
        };
        EXPECT_NEAR (total (low, 1000.0), -3.0103, 0.01);
        EXPECT_NEAR (total (high, 1000.0), -3.0103, 0.05); // frequency warping is small this far below Nyquist
        // 125 and 62.5 Hz lie three and four octaves below the corner, far enough down for the
        // difference over one octave to match the slope within half a percent.
        EXPECT_NEAR (total (low, 62.5) - total (low, 125.0), -slope, 0.005 * slope);
        EXPECT_NEAR (total (low, 20000.0), 0.0, 0.01);
        // Slope / 6 is the filter order and a biquad covers two orders, rounded up: 18 dB per
        // octave is order 3 and needs (3 + 1) / 2 = 2 sections. The rest must be the identity so
        // that they can be skipped.
        const int used = (static_cast<int> (slope) / 6 + 1) / 2;
        for (int i = used; i < 8; ++i)
            EXPECT_TRUE (shape::isIdentity (low[static_cast<std::size_t> (i)]));
    }
    // The slope index is clamped rather than read out of range.
    const auto beyond = shape::design::lowCut (rate, 1000.0f, 99);
    const auto steepest = shape::design::lowCut (rate, 1000.0f, 7);
    // The last section is compared because the steepest slope uses all eight.
    EXPECT_EQ (beyond[7].b0, steepest[7].b0);
}

TEST (EqEngine, MatchesPlainReferenceForAwkwardBlockSizes)
{
    corvanel::Plan plan;
    plan.eq[0] = { true, 200.0f, -4.0f, 1.5f };
    plan.eq[1] = { true, 3000.0f, 4.5f, 0.8f };
    plan.lowCutHz = 60.0f;
    // The second plan turns one bell from boost to cut and adds another, so one section glides
    // through flat while a new one comes in from the identity.
    corvanel::Plan later = plan;
    later.eq[1].gain = -2.0f;
    later.eq[5] = { true, 9000.0f, 2.0f, 3.0f };

    std::mt19937 gen (7);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<float> input (20000);
    for (auto& v : input)
        v = dist (gen);

    for (int blockSize : testing_support::awkwardBlockSizes)
    {
        SCOPED_TRACE (blockSize);
        shape::EqEngine engine;
        engine.prepare (rate);
        ReferenceEq ref;
        auto left = input, right = input, expected = input;
        // The filters are linear and rounding treats both signs alike, so the right channel must
        // be the exact negative of the left and one reference serves for both.
        for (auto& v : right)
            v = -v;
        for (std::size_t i = 0; i < input.size(); i += static_cast<std::size_t> (blockSize))
        {
            // Settings are chosen per block, so a change takes effect at the first block that
            // starts at or after the given sample. The reference gets the same calls and changes
            // at the same place.
            const auto& p = i < 9000 ? plan : later;
            const bool on = i < 15000; // the switch goes off near the end
            const auto settings = corvanel::eqSettings (p, on, 0.7f);
            engine.setSettings (settings);
            ref.set (settings);
            const int n =
                static_cast<int> (std::min<std::size_t> (static_cast<std::size_t> (blockSize), input.size() - i));
            float* ch[] = { left.data() + i, right.data() + i };
            engine.process (ch, 2, n);
            ref.block (expected.data() + i, n);
        }
        for (std::size_t i = 0; i < input.size(); ++i)
        {
            ASSERT_EQ (left[i], expected[i]) << "sample " << i;
            ASSERT_EQ (right[i], -expected[i]) << "sample " << i;
        }
    }
}

TEST (EqEngine, BlockOf100GlidesInFourSteps)
{
    shape::EqEngine engine;
    engine.prepare (rate);
    // 1 - exp (-32 / (0.015 * 48000)), the same value that ReferenceEq works out as g.
    EXPECT_NEAR (engine.getGlide(), 0.0435, 0.0001);
    const auto settings = corvanel::eqSettings (bellPlan (1000.0f, 4.0f, 1.0f), true, 0.7f);
    engine.setSettings (settings);
    const auto target = shape::design::forBand (rate, settings.bands[0]);

    std::vector<float> x (100, 0.1f);
    float* ch[] = { x.data() };
    engine.process (ch, 1, 100);

    // Four chunks (32, 32, 32, 4): the distance to the target shrinks by (1 - glide) four times.
    auto expectSteps = [&] (int steps)
    {
        // After four steps about 0.837 of the distance remains, after seven about 0.733. The glide
        // starts from the identity, so b0 moves away from 1 and the other coefficients from 0.
        const double remain = std::pow (1.0 - engine.getGlide(), steps);
        const auto& cur = engine.getSection (shape::EqEngine::bandSection (0)).current;
        EXPECT_NEAR (cur.b0, target.b0 + (1.0 - target.b0) * remain, 1e-12) << steps;
        EXPECT_NEAR (cur.a1, target.a1 * (1.0 - remain), 1e-12) << steps;
        EXPECT_NEAR (cur.b2, target.b2 * (1.0 - remain), 1e-12) << steps;
    };
    expectSteps (4);
    // 100 samples are three full chunks and 4 samples of a fourth.
    EXPECT_EQ (engine.getChunkPosition(), 4);

    // The next block finishes the open chunk first (28 samples), then steps at samples 128, 160 and 192 of the
    // stream: three steps, not another four.
    engine.process (ch, 1, 100);
    expectSteps (7);
    // 200 samples in, the last step was at 192, so the open chunk holds 8.
    EXPECT_EQ (engine.getChunkPosition(), 8);
}

// Glide steps fall every 32 samples of the stream, so after any number of samples the filters stand where they
// would after one long block, whatever the block size.
TEST (EqEngine, GlideFollowsTheStreamNotTheBlocks)
{
    const auto settings = corvanel::eqSettings (bellPlan (1000.0f, 4.0f, 1.0f), true, 0.7f);
    // Passes the same settings before every block, which also shows that repeating them doesn't
    // restart or disturb a glide under way.
    auto coefficientsAfter = [&] (int blockSize, int samples)
    {
        shape::EqEngine engine;
        engine.prepare (rate);
        std::vector<float> x (static_cast<std::size_t> (samples), 0.1f);
        for (int start = 0; start < samples; start += blockSize)
        {
            engine.setSettings (settings);
            float* ch[] = { x.data() + start };
            engine.process (ch, 1, std::min (blockSize, samples - start));
        }
        return engine.getSection (shape::EqEngine::bandSection (0)).current;
    };
    // 31, 32 and 33 lie around a step: the first two have seen only the step at sample 0, the
    // third also the one at sample 32.
    for (const int samples : { 31, 32, 33, 1000, 4800 })
    {
        const auto reference = coefficientsAfter (samples, samples);
        for (const int blockSize : { 1, 13, 16, 100, 512 })
        {
            const auto c = coefficientsAfter (blockSize, samples);
            EXPECT_EQ (c.b0, reference.b0) << samples << " samples in blocks of " << blockSize;
            EXPECT_EQ (c.a1, reference.a1) << samples << " samples in blocks of " << blockSize;
        }
    }
}

// A NaN or infinite sample costs the chunk it arrives in and no more; reset() clears every filter's state.
TEST (EqEngine, RecoversFromANonFiniteSampleAndResetClearsState)
{
    corvanel::Plan plan = bellPlan (800.0f, 4.0f, 2.0f);
    plan.lowCutHz = 60.0f;
    shape::EqEngine engine;
    engine.prepare (rate);
    engine.setSettings (corvanel::eqSettings (plan, true, 0.7f));
    engine.snap();

    auto left = sine (800.0, rate, 4800, 0.5), right = left;
    // Left gets a NaN and right an infinity one sample later, both inside one chunk, so the
    // recovery is checked in each channel's own state.
    left[1000] = std::numeric_limits<float>::quiet_NaN();
    right[1001] = -std::numeric_limits<float>::infinity();
    float* ch[] = { left.data(), right.data() };
    engine.process (ch, 2, 4800);
    for (std::size_t i = 1024; i < left.size(); ++i) // the chunk of samples 992 to 1023 is lost
    {
        ASSERT_TRUE (std::isfinite (left[i])) << i;
        ASSERT_TRUE (std::isfinite (right[i])) << i;
    }

    engine.reset();
    // Section 0 belongs to the low cut and the other is the bell, the two kinds active in this
    // plan.
    for (int s : { 0, shape::EqEngine::bandSection (0) })
        for (const auto& state : engine.getSection (s).state)
        {
            EXPECT_EQ (state.s1, 0.0);
            EXPECT_EQ (state.s2, 0.0);
        }
    EXPECT_EQ (engine.getChunkPosition(), 0);
    // The plan stays in place: a fresh engine snapped to it gives the same samples.
    shape::EqEngine fresh;
    fresh.prepare (rate);
    fresh.setSettings (corvanel::eqSettings (plan, true, 0.7f));
    fresh.snap();
    auto a = sine (800.0, rate, 480, 0.5), b = a;
    float* one[] = { a.data() };
    float* other[] = { b.data() };
    engine.process (one, 1, 480);
    fresh.process (other, 1, 480);
    // Equal samples need equal coefficients, cleared state and the same place in the chunk, so
    // this covers all that reset() must keep or clear.
    EXPECT_EQ (a, b);
}

TEST (EqEngine, SwitchingOffGlidesToIdentityThenSkipsWithClearedState)
{
    shape::EqEngine engine;
    engine.prepare (rate);
    corvanel::Plan plan = bellPlan (500.0f, -6.0f, 2.0f);
    plan.lowCutHz = 80.0f;
    engine.setSettings (corvanel::eqSettings (plan, true, 0.7f));
    engine.snap();
    auto x = sine (500.0, rate, 4800, 0.5);
    std::vector<float> y = x;
    float* ch[] = { x.data(), y.data() };
    engine.process (ch, 2, 4800);
    // Makes sure the right channel really holds something before the switch-off, or the check for
    // cleared state further down would prove nothing.
    EXPECT_NE (engine.getSection (shape::EqEngine::bandSection (0)).state[1].s1, 0.0);

    engine.setSettings (corvanel::eqSettings (plan, false, 0.7f));
    // 15 ms per step of 32 samples: after a second every section is back to the identity.
    auto signal = sine (500.0, rate, 48000, 0.5);
    // Only one channel is processed from here on, so the right channel's state can't decay by
    // itself and has to be cleared when the section goes idle.
    float* chans[] = { signal.data(), signal.data() };
    for (int i = 0; i < 48000; i += 480)
    {
        chans[0] = chans[1] = signal.data() + i;
        engine.process (chans, 1, 480);
    }
    for (int s : { 0, shape::EqEngine::bandSection (0) })
    {
        const auto& section = engine.getSection (s);
        // Exact values, because a section that becomes skipped is put back to the identity rather
        // than left a tiny distance away. One second holds 1500 glide steps, far more than the
        // fade needs.
        EXPECT_EQ (section.current.b0, 1.0);
        EXPECT_EQ (section.current.a1, 0.0);
        // Both channels, though the glide ended on one: the right channel must not keep its old state.
        for (const auto& state : section.state)
        {
            EXPECT_EQ (state.s1, 0.0);
            EXPECT_EQ (state.s2, 0.0);
        }
    }
    // Skipped sections leave the signal untouched, bit for bit.
    const auto dry = sine (500.0, rate, 1000, 0.5);
    auto wet = dry;
    float* one[] = { wet.data() };
    engine.process (one, 1, 1000);
    EXPECT_EQ (wet, dry);
}

TEST (EqEngine, SnapPutsThePlanInPlaceForTheFirstBlock)
{
    const auto settings = corvanel::eqSettings (bellPlan (1000.0f, 4.0f, 1.0f), true, 0.7f);
    shape::EqEngine engine;
    engine.prepare (rate);
    engine.setSettings (settings);
    engine.snap();
    const auto& section = engine.getSection (shape::EqEngine::bandSection (0));
    EXPECT_EQ (section.current.b0, section.target.b0);
    EXPECT_EQ (section.current.a2, section.target.a2);

    // A fresh reference that starts at the targets filters the first block identically.
    ReferenceEq ref;
    ref.set (settings);
    // skipped is still true from construction, but the step at position 0 works it out again
    // before a sample passes. With cur equal to tgt that step moves nothing.
    for (auto& s : ref.secs)
        s.cur = s.tgt;
    auto x = sine (1000.0, rate, 256, 0.5), expected = x;
    float* ch[] = { x.data() };
    engine.process (ch, 1, 256);
    ref.block (expected.data(), 256);
    EXPECT_EQ (x, expected);

    // Without the snap the first block is still mostly dry.
    shape::EqEngine gliding;
    gliding.prepare (rate);
    gliding.setSettings (settings);
    auto g = sine (1000.0, rate, 32, 0.5);
    float* gc[] = { g.data() };
    gliding.process (gc, 1, 32);
    // One step covers about 4.35 percent of the way, so b0 must have moved by less than a tenth of
    // its full change.
    EXPECT_LT (gliding.getSection (shape::EqEngine::bandSection (0)).current.b0 - 1.0, 0.1 * (section.target.b0 - 1.0));
}

TEST (EqEngine, MonoMatchesTheLeftChannelOfStereo)
{
    const auto settings = corvanel::eqSettings (bellPlan (2500.0f, -5.0f, 3.0f), true, 0.7f);
    shape::EqEngine mono, stereo;
    mono.setSettings (settings);
    stereo.setSettings (settings);
    // The second channel carries a different sine, so any leak between channels would show up in
    // the comparison.
    auto a = sine (2000.0, rate, 3000, 0.5), b = a, other = sine (300.0, rate, 3000, 0.5);
    float* m[] = { a.data() };
    float* st[] = { b.data(), other.data() };
    mono.process (m, 1, 3000);
    stereo.process (st, 2, 3000);
    EXPECT_EQ (a, b);
}

TEST (EqEngine, ProcessingAllocatesNothing)
{
    corvanel::Plan plan;
    for (int i = 0; i < 6; ++i)
        plan.eq[static_cast<std::size_t> (i)] = { true, 100.0f * (i + 1), 3.0f, 1.0f };
    plan.lowCutHz = 40.0f;
    shape::EqEngine engine;
    engine.prepare (rate);
    std::vector<float> l (4096, 0.25f), r (4096, -0.25f);
    float* ch[] = { l.data(), r.data() };

    // Starts counting after the engine and buffers exist, so their own allocations stay out of the
    // result.
    testing_support::AllocationCounter counter;
    // Falling strength makes the bells glide to new gains and then fade out at 0 while the low cut
    // stays, so retargeting, fading and snapping all run under the counter, in stereo and in mono.
    for (float strength : { 100.0f, 50.0f, 0.0f })
    {
        engine.setSettings (corvanel::eqSettings (plan, true, corvanel::layerScale (strength)));
        engine.process (ch, 2, 4096);
        engine.snap();
        engine.process (ch, 1, 100);
    }
    EXPECT_EQ (counter.count(), 0u);
}

// Every path the processor offers against the plain reference, bit for bit: from no active section to every one
// of the 22 (more than one wavefront's worth), one and two channels, coefficients gliding in, between two plans
// and out again, awkward block sizes, and a NaN and an infinity on the way.
TEST (EqEngine, EveryPathMatchesThePlainReferenceBitForBit)
{
    struct Chain
    {
        int bands;        // bells 0 to bands - 1
        int lowCutSlope;  // -1: off
        int highCutSlope; // -1: off
        int sections;     // how many sections that leaves active
    };
    // Sections add up from the bells and the cuts: slope index 1 takes one section, 2 takes two, 5
    // takes four and 7 takes eight. The last chain is 6 + 8 + 8 = 22.
    const Chain chains[] = { { 0, -1, -1, 0 }, { 1, -1, -1, 1 }, { 1, 1, -1, 2 }, { 2, 1, -1, 3 },
                             { 3, 1, -1, 4 },  { 4, 1, -1, 5 },  { 5, 1, -1, 6 }, { 6, 1, -1, 7 },
                             { 6, 2, -1, 8 },  { 6, 5, -1, 10 }, { 6, 7, 7, 22 } };
    // shift gives a second plan with the same active sections but different coefficients. For bell
    // 2 the first plan has 90 + 45 * 8 = 450 Hz and -4.5 dB, and a shift of 1.3 makes that 585 Hz
    // and -5.85 dB.
    auto settingsFor = [] (const Chain& chain, float shift)
    {
        shape::Settings s;
        for (int b = 0; b < chain.bands; ++b)
        {
            auto& band = s.bands[static_cast<std::size_t> (b)];
            band.enabled = true;
            band.freqHz = (90.0f + 45.0f * static_cast<float> (b * b * b)) * shift;
            band.gainDb = (b % 2 == 0 ? -4.5f : 3.5f) * shift;
            band.q = 0.7f + 0.6f * static_cast<float> (b);
        }
        s.lowCutOn = chain.lowCutSlope >= 0;
        // -1 marks a cut that is off and is no valid slope index; lowCutOn carries that meaning
        // and the index is held at 0.
        s.lowCutSlope = std::max (0, chain.lowCutSlope);
        s.lowCutHz = 50.0f * shift;
        s.highCutOn = chain.highCutSlope >= 0;
        s.highCutSlope = std::max (0, chain.highCutSlope);
        s.highCutHz = 15000.0f / shift;
        return s;
    };
    // Compares bits, so +0 and -0 count as different. Two NaNs count as equal whatever their bits,
    // since their payload may depend on how the arithmetic was carried out.
    auto same = [] (float a, float b) {
        return (std::isnan (a) && std::isnan (b)) ||
               std::bit_cast<std::uint32_t> (a) == std::bit_cast<std::uint32_t> (b);
    };

    std::mt19937 gen (19);
    std::uniform_real_distribution<float> dist (-0.7f, 0.7f);
    std::vector<float> input (30000);
    for (auto& v : input)
        v = dist (gen);
    auto other = input;
    std::reverse (other.begin(), other.end());
    // Placed after the reversal, so the NaN is not mirrored into the other channel. It falls under
    // the first plan and the infinity under the second.
    input[5000] = std::numeric_limits<float>::quiet_NaN();
    other[7001] = std::numeric_limits<float>::infinity();

    using Path = shape::EqEngine::Path;
    for (const Path path : testing_support::availablePaths())
    {
        for (const auto& chain : chains)
        {
            const auto first = settingsFor (chain, 1.0f), second = settingsFor (chain, 1.3f);
            {
                // Confirms the section count in the table before it is relied on. The snap makes
                // the idle flags reflect the plan at once instead of after a glide step.
                shape::EqEngine counted;
                counted.usePath (path);
                counted.setSettings (first);
                counted.snap();
                int active = 0;
                for (int k = 0; k < shape::EqEngine::numSections; ++k)
                    active += counted.getSection (k).idle ? 0 : 1;
                ASSERT_EQ (active, chain.sections);
            }
            for (const int numChannels : { 1, 2 })
                for (const int blockSize : testing_support::awkwardBlockSizes)
                {
                    SCOPED_TRACE (testing::Message()
                                  << "path " << static_cast<int> (path) << ", " << chain.sections << " sections, "
                                  << numChannels << " channels, blocks of " << blockSize);
                    auto engine = std::make_unique<shape::EqEngine>();
                    engine->usePath (path);
                    engine->prepare (rate);
                    // The reference has one channel only, so two of them keep separate state for
                    // left and right.
                    ReferenceEq refLeft, refRight;
                    auto left = input, right = other, expectedLeft = input, expectedRight = other;
                    for (std::size_t i = 0; i < input.size(); i += static_cast<std::size_t> (blockSize))
                    {
                        // The first plan glides in, the second takes over, then everything glides out.
                        const auto settings = i < 6000 ? first : i < 11000 ? second : shape::Settings{};
                        engine->setSettings (settings);
                        refLeft.set (settings);
                        refRight.set (settings);
                        const int n = static_cast<int> (
                            std::min<std::size_t> (static_cast<std::size_t> (blockSize), input.size() - i));
                        float* ch[] = { left.data() + i, right.data() + i };
                        engine->process (ch, numChannels, n);
                        refLeft.block (expectedLeft.data() + i, n);
                        refRight.block (expectedRight.data() + i, n);
                    }
                    for (std::size_t i = 0; i < input.size(); ++i)
                    {
                        ASSERT_TRUE (same (left[i], expectedLeft[i])) << "left sample " << i;
                        // In mono the engine is told of one channel only, so the right buffer is
                        // not compared with its filtered reference.
                        if (numChannels == 2)
                        {
                            ASSERT_TRUE (same (right[i], expectedRight[i])) << "right sample " << i;
                        }
                    }
                    // The bad samples cost their own chunk and no more.
                    EXPECT_TRUE (std::isfinite (left[5024]));
                    if (numChannels == 2)
                    {
                        // The infinity at 7001 lies in the chunk from 6976 to 7007, so 7040 is
                        // well past it.
                        EXPECT_TRUE (std::isfinite (right[7040]));
                    }
                }
        }
    }
}
