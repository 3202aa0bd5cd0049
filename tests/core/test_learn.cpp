/*
 * Checks how a measured mix becomes a correction plan. Each planning test shapes an artificial
 * spectrum in dB per band, wraps it with steadyInput as if it had been heard unchanged for a
 * number of ticks, runs makeLearnPlan and compares the plan's EQ, multiband and speech settings,
 * and often its message, with hand-worked figures. Other tests cover the steps around planning:
 * the length checks, gathering frames from the analyser, the message wording and building a target
 * curve from the mix. The tests share only constants and pure helpers, so their order does not
 * matter.
 */
#include "analysis/LayerPlanning.h"
#include "analysis/LearnCore.h"
#include "tests/support/CommaLocale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using corvanel::LearnInput;
using corvanel::Mode;
using corvanel::Plan;
using corvanel::Spectrum;

// Indexed like a Spectrum: c[m] is the frequency in Hz of band m. Twelve bands make an octave, so
// band 12 is 40 Hz and band 60 is 640 Hz, which is how the band numbers in the tests are chosen.
const float* c = corvanel::centres().data();

// Level at 0 dB from end to end, so against this target any bump put on flat() is itself the
// deviation, apart from the shift it causes in the mean level.
const corvanel::Curve pink{ "Pink", { { 20.0f, 0.0f }, { 20000.0f, 0.0f } } };

Spectrum flat (float level = -30.0f)
{
    Spectrum s;
    s.fill (level);
    return s;
}

// A steady mix: every frame the same spectrum, every broad band steady.
LearnInput steadyInput (const Spectrum& spectrum, Mode mode, float tolerance = 3.0f, int ticks = 300,
                        const corvanel::Curve& target = pink)
{
    LearnInput in;
    in.mode = mode;
    in.tolerance = tolerance;
    in.learnTicks = ticks;
    in.before = spectrum;
    in.target = target;
    // Ticks run at 30 a second, so the stored history stops at 11 s while learnTicks keeps the
    // full length. A request for 400 ticks gives 330 frames.
    in.frames.assign ((size_t) std::min (ticks, 330), spectrum);
    corvanel::BroadBands bands;
    bands.fill (1e-3f);
    // Must have one entry per frame. The constant level means no band ever jumps, so a dynamic
    // move appears only if a test raises some entries itself.
    in.bandFrames.assign (in.frames.size(), bands);
    return in;
}

int eqCount (const Plan& p)
{
    return (int) std::count_if (p.eq.begin(), p.eq.end(), [] (const corvanel::EqBand& b) { return b.on; });
}

// What the EQ bands and the multiband layer together do at f, with the same models the planner uses.
double combinedDb (const Plan& p, double f)
{
    corvanel::BroadBands gains;
    // Takes the gain whether or not the band is on, so a band that is off has to carry 0 dB to
    // leave the sum right.
    for (size_t b = 0; b < gains.size(); ++b)
        gains[b] = p.mb[b].gain;
    double sum = corvanel::multibandResponseDb (gains, (float) f);
    for (const auto& band : p.eq)
        if (band.on)
        {
            // Distance from the band's centre in octaves, scaled by q, feeds a bell-shaped curve.
            // With q = 0.72, one octave away gives x = 1 and about 61 % of the band's gain; at the
            // centre x = 0 and the full gain counts.
            const double x = std::log2 (f / band.freq) * band.q / 0.72;
            sum += band.gain * std::exp (-0.5 * x * x);
        }
    return sum;
}

TEST (LearnCore, TooShortBelowNinetyTicks)
{
    // 89 and 90 pin the boundary: 90 ticks at 30 a second are exactly three seconds, and that
    // already counts as long enough.
    for (int ticks : { 0, 60, 89 })
        EXPECT_TRUE (corvanel::learnTooShort (ticks)) << ticks;
    for (int ticks : { 90, 300, 400 })
        EXPECT_FALSE (corvanel::learnTooShort (ticks)) << ticks;
    EXPECT_STREQ (corvanel::learnTooShortMessage, "Play a little longer (at least three seconds of music).");
}

TEST (LearnCore, MusicWithinToleranceIsAlreadyOnTarget)
{
    // A gentle ripple of +-1.5 dB around the target, with t = 3.
    Spectrum s = flat();
    for (size_t m = 0; m < s.size(); ++m)
        s[m] += 1.5f * std::sin ((float) m * 0.26f);
    const auto out = corvanel::makeLearnPlan (steadyInput (s, Mode::Music));
    EXPECT_TRUE (corvanel::isEmptyPlan (out.plan)) << corvanel::planToString (out.plan);
    // The literal is split after the plus-minus sign because a hex escape takes in every hex digit
    // that follows, so a 3 directly behind \xB1 would become part of it.
    EXPECT_EQ (out.message, "Already on target, within \xC2\xB1"
                            "3.0 dB. Nothing to do.");
}

TEST (LearnCore, SpeechAlwaysGetsLowCutAndDeEsser)
{
    const auto out = corvanel::makeLearnPlan (steadyInput (flat(), Mode::Speech));
    const Plan& p = out.plan;
    EXPECT_FALSE (corvanel::isEmptyPlan (p));
    EXPECT_FLOAT_EQ (p.lowCutHz, 80.0f);
    EXPECT_TRUE (p.deEssOn);
    // A steady voice has no sibilance bursts: the shallowest depth, at the first band from 4.5 kHz.
    EXPECT_FLOAT_EQ (p.deEssDepthDb, 3.0f);
    EXPECT_FLOAT_EQ (p.deEssFreqHz, c[94]);
    EXPECT_EQ (eqCount (p), 0);
    EXPECT_FALSE (p.supOn);
    // The low cut and de-esser are set on every speech plan, so the message does not count them as
    // corrections and still reports a mix on target.
    EXPECT_EQ (out.message, "Already on target, within \xC2\xB1"
                            "3.0 dB. Nothing to do.");
}

TEST (LearnCore, SpeechLowCutFollowsTheRumble)
{
    struct Case
    {
        float rumble;
        float tolerance;
        float lowCut;
    };
    // The steps scale with the tolerance. At t = 3 the cut moves to 100 Hz somewhere between 1.4
    // and 2 dB of rumble and to 120 Hz between 6 and 7 dB; at t = 6 the same 7 dB only reaches 100
    // Hz.
    for (Case k : { Case{ 0.0f, 3.0f, 80.0f }, Case{ 1.4f, 3.0f, 80.0f }, Case{ 2.0f, 3.0f, 100.0f },
                    Case{ 6.0f, 3.0f, 100.0f }, Case{ 7.0f, 3.0f, 120.0f }, Case{ 7.0f, 6.0f, 100.0f } })
    {
        Spectrum s = flat();
        // These bands lie well below 200 Hz, so the rumble does not move the mid level it is
        // measured against.
        for (size_t m = 12; m <= 21; ++m) // 40 to 70 Hz
            s[m] += k.rumble;
        const Plan p = corvanel::makeLearnPlan (steadyInput (s, Mode::Speech, k.tolerance)).plan;
        EXPECT_FLOAT_EQ (p.lowCutHz, k.lowCut) << k.rumble << " dB at t = " << k.tolerance;
        // The low cut handles that range: no EQ band below 90 Hz.
        for (const auto& band : p.eq)
            EXPECT_FALSE (band.on && band.freq < 90.0f);
    }
}

TEST (LearnCore, MusicKeepsItsLowEnd)
{
    // 8 dB too much from 50 to 107 Hz: a narrow enough build-up for an EQ cut on top of the multiband trim.
    Spectrum s = flat();
    for (size_t m = 16; m <= 29; ++m)
        s[m] += 8.0f;
    const Plan p = corvanel::makeLearnPlan (steadyInput (s, Mode::Music)).plan;

    ASSERT_LT (p.mb[0].gain, 0.0f);
    // EQ and multiband cuts add up in dB, so with an EQ cut on top neither can keep a full -1 dB;
    // both have to shrink for the sum to stay at the limit.
    EXPECT_GT (p.mb[0].gain, -1.0f); // trimmed to -1, then shrunk by the protection
    bool lowCut = false;
    for (const auto& band : p.eq)
        if (band.on && band.freq < 140.0f)
        {
            lowCut = true;
            EXPECT_LT (band.gain, 0.0f);
            EXPECT_GT (band.gain, -1.0f);
        }
    EXPECT_TRUE (lowCut);

    double lowest = 0.0;
    for (double f : { 45.0, 55.0, 70.0, 85.0, 100.0, 120.0 })
        lowest = std::min (lowest, combinedDb (p, f));
    // Checked from both sides: the combined cut must not pass -1 dB, yet the protection must not
    // shrink it further than needed.
    EXPECT_NEAR (lowest, -1.0, 0.05);

    // Speech has no such protection: the same excess is cut in earnest.
    const Plan speech = corvanel::makeLearnPlan (steadyInput (s, Mode::Speech)).plan;
    double speechLowest = 0.0;
    for (double f : { 55.0, 70.0, 85.0, 100.0 })
        speechLowest = std::min (speechLowest, combinedDb (speech, f));
    // combinedDb leaves out the low cut, so this depth comes from the EQ and multiband bands
    // alone.
    EXPECT_LT (speechLowest, -4.0);
}

TEST (LearnCore, MusicBroadLowExcessIsTrimmedByOneDecibel)
{
    Spectrum s = flat();
    for (size_t m = 0; m < s.size(); ++m)
        if (c[m] < 250.0f)
            s[m] += 8.0f;
    const Plan p = corvanel::makeLearnPlan (steadyInput (s, Mode::Music)).plan;
    // Exactly -1 here, unlike the narrow build-up: the trim uses up the whole allowance, and the
    // loop below leaves only 0.05 dB for anything the EQ adds.
    EXPECT_FLOAT_EQ (p.mb[0].gain, -1.0f);
    EXPECT_FLOAT_EQ (p.mb[1].gain, -1.0f);
    for (const auto& band : p.eq)
        if (band.on && band.freq < 140.0f)
        {
            EXPECT_GE (band.gain, -1.0f);
        }
    for (double f : { 45.0, 55.0, 70.0, 85.0, 100.0, 120.0 })
        EXPECT_GE (combinedDb (p, f), -1.05) << f;
}

TEST (LearnCore, BandsFarBelowTheMidLevelAreNeverCorrected)
{
    struct Case
    {
        float below; // dB under the 200 Hz to 4 kHz level, from band 100 (6.5 kHz) up
        bool corrected;
    };
    // The limit lies between 41.5 and 42.5 dB under the mid level. Content further down is treated
    // as absent, since boosting it would only raise noise; just above the limit the boost applies
    // in full.
    for (Case k : { Case{ 50.0f, false }, Case{ 42.5f, false }, Case{ 41.5f, true }, Case{ 30.0f, true } })
    {
        Spectrum s = flat();
        // Starts above 4 kHz, so the mid level stays at -30 dB and k.below is the exact distance
        // from it.
        for (size_t m = 100; m < s.size(); ++m)
            s[m] -= k.below;
        const Plan p = corvanel::makeLearnPlan (steadyInput (s, Mode::Music)).plan;
        SCOPED_TRACE (k.below);
        if (k.corrected)
        {
            EXPECT_FLOAT_EQ (p.mb[5].gain, 5.0f); // the Music limit for the top band
        }
        else
        {
            EXPECT_FALSE (p.mb[5].on);
            EXPECT_FLOAT_EQ (p.mb[5].gain, 0.0f);
            for (const auto& band : p.eq)
                EXPECT_FALSE (band.on && band.freq > 6000.0f) << band.freq;
        }
    }
}

TEST (LearnCore, MessageCountsTable)
{
    // Sets only the switches, since the wording depends on which moves are on and not on their
    // gains.
    auto planWith = [] (int eq, bool sup, int mb, bool speechExtras)
    {
        Plan p;
        for (int i = 0; i < eq; ++i)
            p.eq[(size_t) i].on = true;
        p.supOn = sup;
        for (int i = 0; i < mb; ++i)
            p.mb[(size_t) i].on = true;
        if (speechExtras)
        {
            p.lowCutHz = 100.0f;
            p.deEssOn = true;
        }
        return p;
    };
    struct Case
    {
        Plan plan;
        float tolerance;
        int ticks;
        const char* message;
    };
    // Seconds are whole ticks / 30 rounded down, so 299 ticks read as 9 s. One move takes the
    // singular, parts with a count of zero drop out, and speech extras alone still give the
    // on-target text, the only one that shows the tolerance.
    const Case cases[]{
        { planWith (3, true, 2, false), 3.0f, 300,
          "Learned from 10 s and applied: 3 EQ moves, the suppressor, 2 multiband bands. Undo takes it back." },
        { planWith (1, false, 1, true), 3.0f, 90,
          "Learned from 3 s and applied: 1 EQ move, 1 multiband band. Undo takes it back." },
        { planWith (0, true, 0, false), 1.5f, 299,
          "Learned from 9 s and applied: the suppressor. Undo takes it back." },
        { planWith (6, false, 6, false), 6.0f, 150,
          "Learned from 5 s and applied: 6 EQ moves, 6 multiband bands. Undo takes it back." },
        { planWith (0, false, 0, false), 3.0f, 300,
          "Already on target, within \xC2\xB1"
          "3.0 dB. Nothing to do." },
        { planWith (0, false, 0, true), 4.5f, 120,
          "Already on target, within \xC2\xB1"
          "4.5 dB. Nothing to do." },
        { planWith (0, false, 0, false), 1.5f, 90,
          "Already on target, within \xC2\xB1"
          "1.5 dB. Nothing to do." },
    };
    for (const Case& k : cases)
        EXPECT_EQ (corvanel::learnMessage (k.plan, k.tolerance, k.ticks), k.message);

    // The same words in a process whose locale writes decimals with a comma, as a host may have set it.
    const testing_support::ScopedCommaLocale commaLocale;
    // Stops the test if the locale is missing, because the second pass would otherwise repeat the
    // first and prove nothing.
    ASSERT_TRUE (commaLocale.ok()) << "no locale with a decimal comma could be installed or built";
    for (const Case& k : cases)
        EXPECT_EQ (corvanel::learnMessage (k.plan, k.tolerance, k.ticks), k.message);
}

TEST (LearnCore, EndToEndMessageMatchesThePlan)
{
    // A 6 dB resonance at 640 Hz and a broad 5 dB lack of air above 7 kHz, heard for 4 s.
    Spectrum s = flat();
    s[60] += 6.0f;
    for (size_t m = 0; m < s.size(); ++m)
        if (c[m] >= 7000.0f)
            s[m] -= 5.0f;
    const auto out = corvanel::makeLearnPlan (steadyInput (s, Mode::Music, 3.0f, 120));
    EXPECT_EQ (eqCount (out.plan), 1);
    EXPECT_FLOAT_EQ (out.plan.eq[0].freq, c[60]);
    // The 6 dB spike is one of the 52 bands from 200 Hz to 4 kHz, so it raises their mean by 6 /
    // 52 = 0.115 dB and stands out by only 5.885 dB. The missing air lies outside that range and
    // does not shift the mean.
    EXPECT_NEAR (out.plan.eq[0].gain, -6.0f + 6.0f / 52.0f, 1e-3f); // the spike lifts the anchoring mean a little
    EXPECT_TRUE (out.plan.supOn);
    EXPECT_TRUE (out.plan.mb[5].on);
    EXPECT_GT (out.plan.mb[5].gain, 4.0f);
    // Counted from the plan, so the test ties the message to the plan without fixing how many
    // multiband bands join in.
    const int mbOn = (int) std::count_if (out.plan.mb.begin(), out.plan.mb.end(), [] (auto& b) { return b.on; });
    EXPECT_EQ (out.message, "Learned from 4 s and applied: 1 EQ move, the suppressor, " + std::to_string (mbOn) +
                                (mbOn == 1 ? " multiband band" : " multiband bands") + ". Undo takes it back.");
}

TEST (LearnCore, OccasionalLoudnessGetsADynamicMove)
{
    // 2.5-7 kHz jumps by 12 dB in one frame of ten: a dynamic multiband move, no static one.
    LearnInput in = steadyInput (flat(), Mode::Music);
    // Band levels are linear power, so a factor of 15.85 is 10 * log10 (15.85) = 12 dB. Only
    // bandFrames change; the spectrum stays flat and gives no reason for a static gain.
    for (size_t i = 0; i < in.bandFrames.size(); i += 10)
        in.bandFrames[i][4] *= 15.85f;
    const Plan p = corvanel::makeLearnPlan (in).plan;
    EXPECT_TRUE (p.mb[4].dynamic);
    EXPECT_TRUE (p.mb[4].on);
    EXPECT_FLOAT_EQ (p.mb[4].gain, 0.0f);
}

TEST (LearnCore, NonFiniteMeasurementStillGivesAFinitePlan)
{
    LearnInput in = steadyInput (flat(), Mode::Speech);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each of the three measurement inputs gets a bad value. Band 50 is near 360 Hz, inside the
    // range that sets the mean level, where an unfiltered NaN would spread to every band's
    // deviation.
    in.before[50] = nan;
    in.frames[3][70] = nan;
    in.frames[4][100] = std::numeric_limits<float>::infinity();
    in.bandFrames[5][2] = nan;
    const auto out = corvanel::makeLearnPlan (in);
    const std::string text = corvanel::planToString (out.plan);
    EXPECT_EQ (text.find ("nan"), std::string::npos) << text;
    EXPECT_EQ (text.find ("inf"), std::string::npos) << text;
}

TEST (LearnCore, GathersTheNewestFramesOfTheLearnPeriod)
{
    corvanel::MixSpectrum analyser;
    for (int i = 0; i < 40; ++i)
    {
        Spectrum frame;
        frame.fill (std::pow (10.0f, (float) i / 10.0f) * 1e-6f); // frame i reads -60 + i dB
        // Oldest first, newest at the back, in linear power: frame 10 holds 1e-5, which reads -50
        // dB.
        analyser.history.push_back (frame);
        corvanel::BroadBands bands;
        bands.fill ((float) i);
        analyser.bandHistory.push_back (bands);
    }

    const LearnInput part = corvanel::gatherLearnInput (analyser, pink, Mode::Speech, 4.5f, 30);
    EXPECT_EQ (part.mode, Mode::Speech);
    EXPECT_FLOAT_EQ (part.tolerance, 4.5f);
    EXPECT_EQ (part.learnTicks, 30);
    ASSERT_EQ (part.frames.size(), 30u);
    ASSERT_EQ (part.bandFrames.size(), 30u);
    // The last 30 of 40 frames are 10 to 39, so the spectra run from -50 to -21 dB. They are
    // converted to dB, while the band levels below come through unchanged as 10 and 39.
    EXPECT_NEAR (part.frames.front()[0], -50.0f, 1e-3f);
    EXPECT_NEAR (part.frames.back()[119], -21.0f, 1e-3f);
    EXPECT_FLOAT_EQ (part.bandFrames.front()[0], 10.0f);
    EXPECT_FLOAT_EQ (part.bandFrames.back()[5], 39.0f);
    EXPECT_EQ (part.before, analyser.averageDb (30));
    EXPECT_EQ (part.target.name, "Pink");

    // Asking for more than the history holds gives what is there, 40 frames, with no padding.
    const LearnInput all = corvanel::gatherLearnInput (analyser, pink, Mode::Music, 3.0f, 300);
    EXPECT_EQ (all.frames.size(), 40u);
    EXPECT_EQ (all.bandFrames.size(), 40u);
    EXPECT_NEAR (all.frames.front()[0], -60.0f, 1e-3f);
}

TEST (LearnCore, MinePreconditionAndAverageLength)
{
    EXPECT_TRUE (corvanel::canLearnMine (true, 30));
    EXPECT_FALSE (corvanel::canLearnMine (true, 29));
    EXPECT_FALSE (corvanel::canLearnMine (false, 300));
    EXPECT_STREQ (corvanel::learnMineNoSignalMessage, "Play the mix you want to learn from first.");

    // Settings below 3, including -1, average 150 frames or 5 s; from 3 up it is 300 frames or 10
    // s.
    const int expected[][2]{ { -1, 150 }, { 0, 150 }, { 1, 150 }, { 2, 150 }, { 3, 300 }, { 9, 300 } };
    for (const auto& e : expected)
        EXPECT_EQ (corvanel::mineAverageFrames (e[0]), e[1]) << e[0];
}

TEST (LearnCore, MineCurveIsSmoothedLevelledAndHasSixtyPoints)
{
    Spectrum s;
    for (size_t m = 0; m < s.size(); ++m)
        s[m] = -20.0f - 0.1f * (float) m;
    const corvanel::Curve tilt = corvanel::mineCurveFrom (s);
    EXPECT_EQ (tilt.name, "Mine");
    ASSERT_EQ (tilt.points.size(), 60u);
    EXPECT_FLOAT_EQ (tilt.points.front().first, 20.0f);
    EXPECT_NEAR (tilt.points.back().first, 18245.0f, 1.0f);
    double sum = 0.0;
    int n = 0;
    for (const auto& [f, level] : tilt.points)
        if (corvanel::inAnchorRange (f))
        {
            sum += level;
            ++n;
        }
    // Levelling uses all 52 bands of the range, but the curve keeps every second one. Their
    // average sits half a band lower, which on a 0.1 dB slope leaves about 0.05 dB, hence the wide
    // margin.
    EXPECT_NEAR (sum / n, 0.0, 0.1);
    // Neighbouring points are two bands apart, a ratio of 2^(1/6) = 1.122, so a skipped point
    // would exceed 1.13.
    for (size_t i = 1; i < tilt.points.size(); ++i)
        EXPECT_LT (tilt.points[i].first, tilt.points[i - 1].first * 1.13f);

    // A one-band spike spreads over three bands; the end band averages two.
    Spectrum spike{};
    spike[60] = 3.0f;
    spike[0] = 3.0f;
    const corvanel::Curve spread = corvanel::mineCurveFrom (spike);
    // Smoothing turns the 3 dB at band 60 into 1 dB on bands 59 to 61, still 3 dB in total over
    // the 52 levelling bands. Band 0 lies outside that range and adds nothing to the mean.
    const float mid = 3.0f / 52.0f;
    EXPECT_NEAR (spread.points[30].second, 1.0f - mid, 1e-5f); // band 60
    EXPECT_NEAR (spread.points[29].second, -mid, 1e-5f);       // band 58
    EXPECT_NEAR (spread.points[0].second, 1.5f - mid, 1e-5f);  // band 0
}
} // namespace
