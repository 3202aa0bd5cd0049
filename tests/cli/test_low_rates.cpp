// Files below 44.1 kHz cannot hold the top bands. The same material at every rate the tool accepts from 22.05 kHz
// up must give the same judgement of what the rate does hold: no problem and no EQ move above what it holds, and
// the distance from the target within a decibel of the 48 kHz figure.

#include "CliTestSupport.h"

#include "analysis/BandLayout.h"
#include "analysis/Curves.h"
#include "analysis/Plan.h"
#include "library/TargetLibrary.h"

#include <cmath>
#include <regex>

using namespace clitest;

namespace
{
// Pink noise through a 12 dB per octave low-pass at 9 kHz: every rate from 22.05 kHz up holds all of it that matters.
double lowPassed9k (double f)
{
    return -10.0 * std::log10 (1.0 + std::pow (f / 9000.0, 4.0));
}

// Every problem frequency the report lists ("  1. 12.9 kHz  -84.6 dB (too quiet)"), in Hz.
std::vector<double> problemFrequencies (const std::string& report)
{
    static const std::regex line (R"(\n  \d\. ([0-9.]+) (k?)Hz )");
    std::vector<double> found;
    for (auto it = std::sregex_iterator (report.begin(), report.end(), line); it != std::sregex_iterator(); ++it)
        found.push_back (std::stod ((*it)[1]) * ((*it)[2] == "k" ? 1000.0 : 1.0));
    return found;
}
} // namespace

TEST_F (CliTest, TheSameMaterialAtEveryRateIsJudgedAndPlannedFromWhatTheRateHolds)
{
    const double rates[] = { 48000.0, 44100.0, 32000.0, 24000.0, 22050.0 };
    for (const char* mode : { "speech", "music" })
    {
        double distance48k = -1.0;
        for (const double rate : rates)
        {
            SCOPED_TRACE (std::string (mode) + " at " + std::to_string ((int) rate) + " Hz");
            const auto input = dir / "in.wav";
            writeAudio (input, { qmz::cli::shapedNoise ((int) (6.0 * rate), rate, 31, lowPassed9k, 0.1) }, rate, 32);
            const auto planPath = dir / "plan.txt";
            const auto r = runInProcess ({ "learn", input.string(), "--mode", mode, "-o", (dir / "out.wav").string(),
                                           "--plan-out", planPath.string() });
            ASSERT_EQ (r.status, 0) << r.err;

            // What the rate holds: the bands wholly below its Nyquist frequency, whose top centre lies below the
            // layers' design limit.
            const int held = corvanel::measurableBands (rate);
            const double top = corvanel::centres()[(size_t) held - 1];
            ASSERT_LT (top, corvanel::designLimitRatio * rate);
            EXPECT_EQ (held == corvanel::numSpectrumBands, rate >= 44100.0);

            for (const double f : problemFrequencies (r.out))
                EXPECT_LE (f, top * 1.001) << r.out;
            const auto plan = corvanel::planFromString (readText (planPath));
            for (const auto& band : plan.eq)
                if (band.on)
                {
                    EXPECT_LE (band.freq, top * 1.001) << r.out;
                }

            const double distance = distanceAfter (r.out, "Before: ");
            ASSERT_GT (distance, 0.0) << r.out;
            if (rate == 48000.0)
                distance48k = distance;
            else
                EXPECT_NEAR (distance, distance48k, 1.0) << r.out;
        }
    }
}

// A target learned from a 22.05 kHz file has no silence where the file could hold nothing: above its last band it
// follows the mode's first built-in target, and today's reader takes the file as any other.
TEST_F (CliTest, ATargetLearnedAtALowRateFollowsTheModesCurveAboveWhatTheFileHolds)
{
    constexpr double rate = 22050.0;
    const auto input = dir / "low.wav";
    writeAudio (input, { qmz::cli::shapedNoise ((int) (7.0 * rate), rate, 41, lowPassed9k, 0.1) }, rate, 24);
    const auto r = runInProcess ({ "target", input.string(), "--name", "Low", "--mode", "speech" });
    ASSERT_EQ (r.status, 0) << r.err;

    const auto folder = dir / "home" / "config" / "Quenmoor Audio" / "Targets";
    const auto entries = corvanel::TargetLibrary::listForMode (folder, true);
    ASSERT_EQ (entries.size(), 1u);
    const auto& points = entries[0].curve.points;
    ASSERT_EQ (points.size(), 60u);
    EXPECT_NEAR (points.back().first, 18245.0f, 1.0f);

    const auto natural = corvanel::sampleCurve (corvanel::speechCurves()[0]);
    const auto& c = corvanel::centres();
    const size_t held = (size_t) corvanel::measurableBands (rate);
    float lastHeld = 0.0f;
    for (size_t j = 0; j < points.size(); ++j)
    {
        const size_t m = 2 * j;
        ASSERT_NEAR (points[j].first, c[m], 0.01f);
        EXPECT_GT (points[j].second, -30.0f) << points[j].first << " Hz";
        if (m < held)
            lastHeld = points[j].second;
        else if (m >= held + 2)
        {
            // The built-in shape, point to point (the levels are kept to two decimals).
            EXPECT_NEAR (points[j].second - points[j - 1].second, natural[m] - natural[m - 2], 0.011f) << c[m];
        }
    }
    // The curve goes on from the last band the file holds without a step: the next point lies as far from the last
    // point below as the built-in shape and the smoothing between them allow.
    const size_t firstAbove = (held + 1) / 2;
    EXPECT_NEAR (points[firstAbove].second, lastHeld, 3.0f);
}
