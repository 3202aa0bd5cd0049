/*
 * Checks the exports of a plan's static correction, as Equalizer APO text and as impulse
 * responses, against the chain's own static render. The text is parsed back into filters whose
 * response is computed here from scratch, so an error in the exporter's own filter formulas cannot
 * cancel itself out. The impulse responses are convolved with noise and the outcome is compared
 * with the same render. The last test closes the circle: it runs the tool's apply on noise and
 * holds the written file against that render, which the other comparisons take as their reference.
 */
#include "CliTestSupport.h"
#include "ExportCheck.h"
#include "analysis/LayerSettings.h"
#include "analysis/Plan.h"
#include "offline/Export.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <iostream>
#include <numbers>
#include <sstream>

namespace
{
using namespace exportcheck;
using qmz::offline::ExportSettings;

constexpr double rate = 48000.0;

corvanel::Plan eqPlan()
{
    corvanel::Plan p;
    p.eq[0] = { true, 150.0f, -4.5f, 1.2f };
    p.eq[1] = { true, 2500.0f, 3.5f, 2.0f };
    p.eq[2] = { true, 9000.0f, -3.0f, 0.7f };
    p.lowCutHz = 90.0f;
    return p;
}

// Everything static and everything that is not: bells, low cut, static and dynamic broad bands, suppressor, de-esser.
corvanel::Plan fullPlan()
{
    // Bands 1 and 5 are static and band 4 is dynamic, so a static export can carry the first two
    // in full but must mention the compression of the third.
    auto p = eqPlan();
    p.mb[1] = { true, 3.0f, false, -24.0f, 2.0f };
    p.mb[4] = { true, -2.0f, true, -30.0f, 3.0f };
    p.mb[5] = { true, 4.0f, false, -24.0f, 2.0f };
    p.supOn = true;
    p.deEssOn = true;
    return p;
}

// Equalizer APO's text read back: its preamp and each filter as the cookbook defines it.
struct ApoFilter
{
    std::string type;
    // A word the line lacks leaves its zero here, so a filter type that is given no gain or Q must
    // not be computed from them.
    double fc = 0.0, gain = 0.0, q = 0.0;
};

struct Apo
{
    double preamp = 0.0;
    std::vector<ApoFilter> filters;
};

Apo parseApo (const std::string& text)
{
    Apo apo;
    std::istringstream lines (text);
    for (std::string line; std::getline (lines, line);)
    {
        // The 7 is the length of "Preamp:"; stod skips the space after it and stops at the unit.
        if (line.rfind ("Preamp:", 0) == 0)
            apo.preamp = std::stod (line.substr (7));
        if (line.rfind ("Filter ", 0) != 0)
            continue;
        // Reading starts after the colon, which drops the filter's number: "Filter 2: ON PK Fc 150
        // Hz Gain -3.6 dB Q 1.2" leaves "ON PK Fc 150 ...".
        std::istringstream words (line.substr (line.find (':') + 1));
        std::string on, word;
        ApoFilter f;
        words >> on >> f.type;
        EXPECT_EQ (on, "ON");
        while (words >> word)
        {
            std::string value, unit;
            // Fc and Gain are followed by a unit that has to be consumed, while Q stands alone.
            if (word == "Fc")
                words >> f.fc >> unit;
            else if (word == "Gain")
                words >> f.gain >> unit;
            else if (word == "Q")
                words >> f.q;
        }
        apo.filters.push_back (f);
    }
    return apo;
}

// The cookbook's magnitude of one APO filter, written out here on its own.
double apoFilterDb (const ApoFilter& f, double hz)
{
    const double w0 = 2.0 * std::numbers::pi * f.fc / rate, cw = std::cos (w0), sw = std::sin (w0);
    // Dividing by 40 rather than 20 gives the square root of the linear gain. At its centre a
    // bell's response is a squared: for -6 dB, a is about 0.708 and a squared about 0.501, which
    // is -6 dB again.
    const double a = std::pow (10.0, f.gain / 40.0);
    double b0, b1, b2, a0, a1, a2;
    if (f.type == "PK")
    {
        const double alpha = sw / (2.0 * f.q);
        b0 = 1 + alpha * a, b1 = -2 * cw, b2 = 1 - alpha * a, a0 = 1 + alpha / a, a1 = -2 * cw, a2 = 1 - alpha / a;
    }
    else if (f.type == "HP")
    {
        // The high-pass has a fixed Q of 0.707, so it is 3 dB down at fc. f.q is not used, since
        // it may still be zero.
        const double alpha = sw / (2.0 * std::sqrt (0.5));
        b0 = (1 + cw) / 2, b1 = -(1 + cw), b2 = (1 + cw) / 2, a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha;
    }
    else
    {
        // Any type other than PK and HP lands here. An unknown one fails the test but is still
        // computed as a high shelf, as EXPECT does not stop the run.
        EXPECT_EQ (f.type, "HSC");
        const double alpha = sw / (2.0 * f.q), r = 2 * std::sqrt (a) * alpha;
        b0 = a * ((a + 1) + (a - 1) * cw + r), b1 = -2 * a * ((a - 1) + (a + 1) * cw),
        b2 = a * ((a + 1) + (a - 1) * cw - r), a0 = (a + 1) - (a - 1) * cw + r, a1 = 2 * ((a - 1) - (a + 1) * cw),
        a2 = (a + 1) - (a - 1) * cw - r;
    }
    // The biquad is evaluated on the unit circle at hz. The coefficients need no division by a0,
    // because it would cancel in the ratio.
    const double w = 2.0 * std::numbers::pi * hz / rate;
    const std::complex<double> z1 = std::polar (1.0, -w), z2 = std::polar (1.0, -2.0 * w);
    return 20.0 * std::log10 (std::abs ((b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2)));
}

double apoDb (const Apo& apo, double hz)
{
    // The filters run in series, so their decibels add up, starting from the preamp.
    double db = apo.preamp;
    for (const auto& f : apo.filters)
        db += apoFilterDb (f, hz);
    return db;
}

double numberAfter (const std::string& text, const std::string& label)
{
    const auto at = text.find (label);
    // A missing label gives NaN, but a label with no number behind it gives 0, as atof does.
    return at == std::string::npos ? std::nan ("") : std::atof (text.c_str() + at + label.size());
}

TEST (Export, ApoTextIsTheEqLayerAsTheChainRunsIt)
{
    const auto plan = eqPlan();
    const ExportSettings settings{ 80.0f, rate, false };
    const auto out = qmz::offline::apoText (plan, settings);
    const auto apo = parseApo (out.text);
    const float s = corvanel::layerScale (80.0f);

    // One high-pass and three bells. The filters are indexed below, so a wrong count has to end
    // the test here.
    ASSERT_EQ (apo.filters.size(), 4u) << out.text;
    EXPECT_EQ (apo.filters[0].type, "HP");
    EXPECT_NEAR (apo.filters[0].fc, 90.0, 0.005);
    for (size_t i = 0; i < 3; ++i)
    {
        // The high-pass comes first, so bell i of the plan is filter i + 1. Strength scales only
        // the gain; frequency and Q stay as planned.
        const auto& f = apo.filters[i + 1];
        EXPECT_EQ (f.type, "PK");
        EXPECT_NEAR (f.fc, plan.eq[i].freq, 0.005);
        EXPECT_NEAR (f.gain, plan.eq[i].gain * s, 0.005);
        EXPECT_NEAR (f.q, plan.eq[i].q, 0.0005);
    }

    const auto chain = qmz::offline::renderStatic (plan, 80.0f, rate, 65536);
    double worst = 0.0, peak = -100.0;
    for (int i = 0; i < 120; ++i)
    {
        // 120 points evenly spaced in pitch from 30 Hz (i = 0) to 16 kHz (i = 119), each about
        // 5.4% above the last.
        const double hz = 30.0 * std::pow (16000.0 / 30.0, i / 119.0);
        // The render carries no preamp, so it is taken off before comparing; the peak below keeps
        // it, since it judges what the listener's output reaches.
        worst = std::max (worst, std::abs (apoDb (apo, hz) - apo.preamp - qmz::offline::responseDb (chain, rate, hz)));
        peak = std::max (peak, apoDb (apo, hz));
    }
    EXPECT_LT (worst, 0.2);
    std::cout << "APO text against the chain's static render: worst " << worst << " dB\n";
    // The preamp takes the largest boost off, and no more.
    EXPECT_LE (peak, 0.01);
    EXPECT_GT (peak, -0.1);
    EXPECT_NEAR (apo.preamp, out.preampDb, 0.005);
}

TEST (Export, ApoTextApproximatesTheBroadBandsAndSaysByHowMuchAndWhatItLeavesOut)
{
    const auto plan = fullPlan();
    const auto out = qmz::offline::apoText (plan, { 100.0f, rate, false });
    const auto apo = parseApo (out.text);
    const double stated =
        numberAfter (out.text, "bells after them, with the lowest band's gain in the preamp: within ");
    ASSERT_FALSE (std::isnan (stated)) << out.text;
    // The Preamp line also holds the lowest band's gain, which belongs to the correction. Only the
    // headroom share named in the note may be subtracted, or that gain would vanish from the
    // curve.
    const double preamp = numberAfter (out.text, "The preamp of ");

    const auto chain = qmz::offline::renderStatic (plan, 100.0f, rate, 65536);
    double worst = 0.0;
    for (int i = 0; i < 120; ++i)
    {
        const double hz = 30.0 * std::pow (16000.0 / 30.0, i / 119.0);
        worst = std::max (worst, std::abs (apoDb (apo, hz) - preamp - qmz::offline::responseDb (chain, rate, hz)));
    }
    // The note rounds up, and measures at twice as many frequencies as here.
    EXPECT_LE (worst, stated);
    std::cout << "APO text with the broad bands as shelves: worst " << worst << " dB, stated " << stated << " dB\n";
    EXPECT_LT (stated, 0.2);
    for (const char* left :
         { "The suppressor (from 150 Hz", "The de-esser (6500 Hz", "The 2.5-7 kHz band's compression" })
        EXPECT_NE (out.text.find (std::string ("# ") + left), std::string::npos) << left;
}

TEST (Export, ImpulseResponsesConvolvedWithNoiseGiveTheChainsStaticResponse)
{
    const auto plan = fullPlan();
    const auto chain = qmz::offline::renderStatic (plan, 70.0f, rate, 65536);
    const auto x = [&]
    {
        auto noise = whiteNoise (1 << 17, 7);
        // The silence leaves room for the response's tail, which the resize below would otherwise
        // cut off.
        noise.resize (noise.size() + 65536, 0.0);
        return noise;
    }();
    for (const bool linear : { false, true })
    {
        SCOPED_TRACE (linear ? "linear phase" : "minimum phase");
        const auto ir = qmz::offline::designImpulseResponse (plan, { 70.0f, rate, linear });
        EXPECT_GE (ir.energyKept, 0.999);
        EXPECT_LT (ir.preampDb, 0.0);
        const std::vector<double> h (ir.samples.begin(), ir.samples.end());
        auto y = convolve (x, h);
        // Linear phase arrives half the response late.
        y.erase (y.begin(), y.begin() + ir.latency);
        y.resize (x.size());
        const auto c = compare (x, y, chain, ir.preampDb, rate);
        EXPECT_LT (c.worstDb, 0.2) << "at " << c.atHz << " Hz";
        std::cout << (linear ? "Linear" : "Minimum") << "-phase impulse response (" << h.size()
                  << " samples) on noise against the chain's static render: worst " << c.worstDb << " dB at " << c.atHz
                  << " Hz\n";

        // No frequency comes out louder than it went in.
        const auto H = transform (h, powerOfTwoAtLeast (h.size()) * 4);
        // The transform is at least four times as long as the response, so its bins lie close
        // enough together to catch a peak between coarser ones.
        double peak = 0.0;
        for (const auto& v : H)
            peak = std::max (peak, std::abs (v));
        EXPECT_LE (20.0 * std::log10 (peak), 0.01);
        // Minimum phase must add no delay and stay under a second (48000 samples). Linear phase
        // has its centre at index latency with as many samples on either side, hence 2 * latency +
        // 1.
        if (!linear)
        {
            EXPECT_EQ (ir.latency, 0);
            EXPECT_LT (h.size(), (size_t) rate);
        }
        else
            EXPECT_EQ ((int) h.size(), 2 * ir.latency + 1);
    }
}

TEST (Export, APlanWithNothingStaticExportsTheIdentityAndSaysSo)
{
    corvanel::Plan plan;
    plan.supOn = true;
    plan.eq[0] = { true, 1000.0f, 4.0f, 1.0f };
    // At Strength 0 nothing at all is applied; with the suppressor alone nothing static is.
    for (const float strength : { 0.0f, 100.0f })
    {
        auto p = plan;
        // At Strength 0 the bell stays on, so the strength alone must silence it; at 100 it is
        // switched off and only the suppressor is left.
        if (strength > 0.0f)
            p.eq[0].on = false;
        EXPECT_FALSE (qmz::offline::hasStaticPart (p, strength));
        const auto ir = qmz::offline::designImpulseResponse (p, { strength, rate, false });
        ASSERT_FALSE (ir.samples.empty());
        // Exact comparison is meant: the identity is a single 1 followed by zeros, not something
        // close to it.
        EXPECT_EQ (ir.samples[0], 1.0f);
        for (size_t i = 1; i < ir.samples.size(); ++i)
            EXPECT_EQ (ir.samples[i], 0.0f);
        const auto apo = qmz::offline::apoText (p, { strength, rate, false });
        EXPECT_TRUE (parseApo (apo.text).filters.empty());
        EXPECT_EQ (parseApo (apo.text).preamp, 0.0);
        EXPECT_NE (apo.text.find ("# Nothing in this plan is static"), std::string::npos) << apo.text;
    }
}

// The render the exports are made from is the chain itself: the tool's apply with the suppressor switched off gives
// the same transfer function on noise.
class ExportChain : public clitest::CliTest
{
};

TEST_F (ExportChain, TheStaticRenderIsWhatTheProcessorAppliesWithTheSuppressorOff)
{
    auto plan = fullPlan();
    plan.mb[4].dynamic = false; // noise loud enough to measure would set a dynamic band working
    // The trip through text gives this plan the same rounding as the one the tool will read from
    // the file.
    plan = corvanel::planFromString (corvanel::planToString (plan));
    {
        // The unnamed stream closes at the end of the statement, so the file is complete before
        // the tool opens it.
        std::ofstream (dir / "p.plan") << corvanel::planToString (plan) << "\n";
    }
    // Half a second of silence first: the multiband layer fades in when a plan arrives.
    auto noise = whiteNoise (1 << 17, 3);
    noise.insert (noise.begin(), 24000, 0.0);
    noise.resize (noise.size() + 48000, 0.0);
    const std::vector<float> channel (noise.begin(), noise.end());
    clitest::writeAudio (dir / "noise.wav", { channel }, rate, 32);
    const auto r = clitest::runInProcess ({ "apply", (dir / "noise.wav").string(), "--plan", (dir / "p.plan").string(),
                                            "-o", (dir / "out.wav").string(), "--no-suppressor", "--strength", "60" });
    ASSERT_EQ (r.status, 0) << r.err;
    const auto out = clitest::readAudio (dir / "out.wav");
    ASSERT_EQ (out.length(), noise.size());
    // x is taken from the float samples that went into the file, not from the double noise, so
    // rounding to float does not count as a difference.
    const std::vector<double> x (channel.begin(), channel.end()), y (out.channels[0].begin(), out.channels[0].end());
    // The strength must equal the one passed to apply, and the expected offset is 0 dB because no
    // preamp is involved.
    const auto c = compare (x, y, qmz::offline::renderStatic (plan, 60.0f, rate, 65536), 0.0, rate);
    EXPECT_LT (c.worstDb, 0.05) << "at " << c.atHz << " Hz";
}
} // namespace
