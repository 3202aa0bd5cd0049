// What a recording below 44.1 kHz cannot hold: the bands above its Nyquist frequency, which the analyser reads at
// its floor. Each consumer of a spectrum is given a spectrum whose unheld bands read that floor and must act as if
// they were not there; given all 120 bands as measured, the same input shows the fault it would otherwise have.

#include "analysis/LayerPlanning.h"
#include "analysis/LearnCore.h"
#include "analysis/Verdict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using corvanel::Mode;
using corvanel::Plan;
using corvanel::Spectrum;

const auto& c = corvanel::centres();
constexpr float floorDb = -140.0f;
constexpr int all = corvanel::numSpectrumBands;
const int held22k = corvanel::measurableBands (22050.0);

// A voice-like spectrum at 22.05 kHz: a gentle tilt and a bright stretch from 7 kHz to the top it holds. Above,
// the analyser's floor, or with aboveDb what a resampler's skirt leaves in the bands around the Nyquist frequency:
// too much to pass for an empty band.
Spectrum brightAt22k (float aboveDb = floorDb)
{
    Spectrum s;
    for (size_t m = 0; m < s.size(); ++m)
        s[m] = (int) m >= held22k ? aboveDb : -30.0f - 0.02f * (float) m + (c[m] >= 7000.0f ? 8.0f : 0.0f);
    return s;
}

corvanel::LearnInput steady (const Spectrum& s, Mode mode, int measurable)
{
    corvanel::LearnInput in;
    in.mode = mode;
    in.learnTicks = 300;
    in.before = s;
    in.target = corvanel::curvesFor (mode).front();
    in.measurable = measurable;
    in.frames.assign (300, s);
    corvanel::BroadBands bands;
    bands.fill (1e-3f);
    in.bandFrames.assign (300, bands);
    return in;
}
} // namespace

TEST (LowRates, MeasurableBandsAreThoseWhollyBelowTheNyquistFrequency)
{
    const struct
    {
        double rate;
        int count;
        float lastHz; // centre of the highest measurable band
    } cases[] = {
        { 22050.0, 108, 9665.0f },  { 24000.0, 109, 10240.0f }, { 32000.0, 114, 13669.0f },
        { 44100.0, 120, 19331.0f }, { 48000.0, 120, 19331.0f }, { 192000.0, 120, 19331.0f },
    };
    for (const auto& k : cases)
    {
        EXPECT_EQ (corvanel::measurableBands (k.rate), k.count) << k.rate;
        EXPECT_NEAR (c[(size_t) k.count - 1], k.lastHz, 1.0f) << k.rate;
    }
    for (const double odd : { 0.0, -44100.0, std::nan ("") })
        EXPECT_EQ (corvanel::measurableBands (odd), all) << "a rate that is no rate counts every band";

    // Across every rate a host may run, the rule holds exactly, and a move placed on a measurable band's centre is
    // always designed where it was planned: below the layers' design limit.
    for (double rate = 8000.0; rate <= 200000.0; rate *= 1.01)
    {
        const int n = corvanel::measurableBands (rate);
        ASSERT_GT (n, 0);
        EXPECT_LE ((double) c[(size_t) n - 1] * corvanel::bandEdgeRatio, rate / 2.0) << rate;
        if (n < all)
        {
            EXPECT_GT ((double) c[(size_t) n] * corvanel::bandEdgeRatio, rate / 2.0) << rate;
        }
        EXPECT_LT (c[(size_t) n - 1], corvanel::designLimitRatio * rate) << rate;
    }
}

TEST (LowRates, TheVerdictLeavesOutWhatTheRateCannotHold)
{
    const Spectrum s = brightAt22k();
    const corvanel::Curve flat{ "Flat", { { 20.0f, 0.0f }, { 20000.0f, 0.0f } } };
    for (const int bands : { held22k, all })
    {
        SCOPED_TRACE (bands);
        const auto target = corvanel::anchored (s, flat, bands);
        const auto deviation = corvanel::deviationFrom (s, target, Mode::Music, bands);
        const auto problems = corvanel::findProblems (deviation, 3.0f, 6, bands);
        const bool leftOut = bands < all;
        bool anyAbove = false;
        for (const auto& p : problems)
            anyAbove = anyAbove || p.freq > c[(size_t) held22k - 1];
        EXPECT_EQ (anyAbove, !leftOut);
        for (size_t m = (size_t) held22k; leftOut && m < deviation.size(); ++m)
            EXPECT_EQ (deviation[m], 0.0f) << m;
        // The distance only from what is held: the bright stretch (8 dB over 7 of 96 bands) and the tilt.
        const float off = corvanel::offTargetDb (deviation, bands);
        if (leftOut)
        {
            EXPECT_LT (off, 6.0f);
        }
        else
        {
            EXPECT_GT (off, 20.0f) << "the floor read as silence";
        }
    }
}

TEST (LowRates, LearnPlansNoMoveAboveWhatTheRateHolds)
{
    for (const Mode mode : { Mode::Speech, Mode::Music })
    {
        SCOPED_TRACE ((int) mode);
        const Spectrum s = brightAt22k (-60.0f);
        const Plan fixed = corvanel::makeLearnPlan (steady (s, mode, held22k)).plan;
        const Plan naive = corvanel::makeLearnPlan (steady (s, mode, all)).plan;
        const auto above = [] (const Plan& p)
        {
            return std::any_of (p.eq.begin(), p.eq.end(),
                                [] (const corvanel::EqBand& b) { return b.on && b.freq > c[(size_t) held22k - 1]; });
        };
        EXPECT_FALSE (above (fixed)) << corvanel::planToString (fixed);
        EXPECT_TRUE (above (naive)) << "the skirt taken for a hole to fill: " << corvanel::planToString (naive);
        // The bright top is cut by the broad top band, planned from the bands it holds.
        EXPECT_LT (fixed.mb[5].gain, -3.0f);
        EXPECT_TRUE (fixed.mb[5].on);
    }
}

// A broad band with no band the rate holds is left alone, static and dynamic; the de-esser and the suppressor
// look only at held bands.
TEST (LowRates, LayerPlanningReadsOnlyHeldBands)
{
    // 7 kHz and up unheld: the top broad band has nothing to speak for it.
    const int below7k = (int) (std::find_if (c.begin(), c.end(), [] (float f) { return f >= 7000.0f; }) - c.begin());
    Spectrum deviation{};
    std::fill (deviation.begin() + below7k, deviation.end(), -20.0f);
    std::vector<corvanel::BroadBands> bandFrames (100);
    for (size_t i = 0; i < bandFrames.size(); ++i)
    {
        bandFrames[i].fill (1e-3f);
        bandFrames[i][5] = i % 5 == 0 ? 1e-1f : 1e-3f; // loud now and then
    }
    for (const int bands : { below7k, all })
    {
        SCOPED_TRACE (bands);
        const bool leftAlone = bands < all;
        Plan plan;
        corvanel::planMultibandStatic (deviation, Mode::Speech, 3.0f, plan, bands);
        EXPECT_EQ (plan.mb[5].gain == 0.0f, leftAlone);
        // On target on the whole, loud in one frame of five: a dynamic move where the band speaks for anything.
        corvanel::planMultibandDynamic (bandFrames, corvanel::BroadBands{}, Mode::Speech, 3.0f, plan, bands);
        EXPECT_EQ (plan.mb[5].dynamic, !leftAlone);
        EXPECT_EQ (plan.mb[5].on, !leftAlone);
    }

    // Flat frames with the floor above what 22.05 kHz holds: the floor among the neighbours would make the top held
    // bands poke out like resonances.
    Spectrum frame;
    for (size_t m = 0; m < frame.size(); ++m)
        frame[m] = (int) m >= held22k ? floorDb : -30.0f;
    const std::vector<Spectrum> frames (60, frame);
    for (const int bands : { held22k, all })
    {
        Plan plan;
        corvanel::planSuppressor (frames, Mode::Music, 3.0f, plan, bands);
        EXPECT_EQ (plan.supOn, bands == all) << bands;
    }

    // A host rate that holds no band of a voice's sibilance leaves the de-esser where it starts; one that holds
    // part of it places the de-esser on a held band.
    Spectrum voice;
    for (size_t m = 0; m < voice.size(); ++m)
        voice[m] = -30.0f + (c[m] > 5000.0f ? 6.0f : 0.0f);
    for (const double rate : { 8000.0, 16000.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        const int bands = corvanel::measurableBands (rate);
        std::vector<Spectrum> voiceFrames (60, voice);
        for (size_t i = 0; i < voiceFrames.size(); ++i)
            for (size_t m = 0; m < voice.size(); ++m)
                voiceFrames[i][m] =
                    (int) m >= bands ? floorDb : voice[m] + (i % 10 == 0 && c[m] > 5000.0f ? 6.0f : 0.0f);
        Plan plan;
        corvanel::planDeEsser (voiceFrames, plan, bands);
        EXPECT_TRUE (plan.deEssOn);
        if (c[(size_t) bands - 1] < 4500.0f)
        {
            EXPECT_EQ (plan.deEssFreqHz, Plan{}.deEssFreqHz);
            EXPECT_EQ (plan.deEssDepthDb, Plan{}.deEssDepthDb);
        }
        else
        {
            EXPECT_LE (plan.deEssFreqHz, c[(size_t) bands - 1]);
            EXPECT_GT (plan.deEssDepthDb, 3.0f);
        }
    }
}

TEST (LowRates, ALearnedTargetFollowsTheModesCurveAboveWhatTheRateHolds)
{
    const Spectrum s = brightAt22k();
    for (const Mode mode : { Mode::Music, Mode::Speech })
    {
        SCOPED_TRACE ((int) mode);
        const auto curve = corvanel::mineCurveFrom (s, mode, held22k);
        const auto whole = corvanel::mineCurveFrom (s, mode, all);
        const auto shape = corvanel::sampleCurve (corvanel::curvesFor (mode).front());
        ASSERT_EQ (curve.points.size(), 60u);
        for (size_t j = 0; j < curve.points.size(); ++j)
        {
            const size_t m = 2 * j;
            EXPECT_GT (curve.points[j].second, -40.0f) << c[m];
            if ((int) m + 1 < held22k)
            {
                EXPECT_EQ (curve.points[j].second, whole.points[j].second) << "held and smoothed alike";
            }
            if ((int) m >= held22k + 2)
            {
                EXPECT_NEAR (curve.points[j].second - curve.points[j - 1].second, shape[m] - shape[m - 2], 1e-4f);
            }
        }
        EXPECT_LT (whole.points.back().second, -60.0f) << "the floor learned as silence";
    }
}
