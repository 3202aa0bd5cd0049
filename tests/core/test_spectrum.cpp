/*
 * Feeds synthetic frames of fftSize samples to MixSpectrum::analyse and checks the linear band
 * powers it leaves behind. An accepted frame moves smoothed towards its own powers, appends the
 * result to history and appends the unsmoothed broad bands to bandHistory; averageDb then reads
 * these back. Most tests pass a very long time step so that smoothed equals the frame just
 * analysed, and set sampleRate before the call. Expected values come from known sine powers, a
 * slow direct DFT or a second analyser, and the last part covers the level functions and the
 * histories.
 */
#include "analysis/MixSpectrum.h"
#include "analysis/TickRule.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

using corvanel::MixSpectrum;
using corvanel::Spectrum;

namespace
{
constexpr int frameSize = MixSpectrum::fftSize;

// A step long enough that the smoother lands on the new frame.
constexpr float settle = 1000.0f;

// A whole frame of a full-scale sine.
std::vector<float> sineFrame (double frequency, double sampleRate)
{
    return testing_support::sine (frequency, sampleRate, frameSize, 1.0, 0.3);
}

// Deterministic white noise in [-1, 1).
struct Noise
{
    // Must not start at zero: shifts and exclusive-ors would keep it there and every sample would
    // come out as -1.
    std::uint64_t state;
    double next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // The top 53 bits give an integer below 2^53; dividing by 2^52 maps it to [0, 2), and
        // subtracting 1 centres it.
        return static_cast<double> (state >> 11) / 4503599627370496.0 - 1.0;
    }
};

std::vector<float> whiteNoise (std::uint64_t seed, double amplitude = 0.5)
{
    Noise noise{ seed };
    std::vector<float> x (frameSize);
    for (auto& s : x)
        s = static_cast<float> (amplitude * noise.next());
    return x;
}

// White noise through `poles` one-pole low-passes at cutoffHz, run in long enough to settle.
std::vector<float> lowPassedNoise (std::uint64_t seed, double cutoffHz, int poles, double sampleRate)
{
    Noise noise{ seed };
    // Pole coefficient for the cutoff: 150 Hz at 48 kHz gives about 0.981, a memory of some 51
    // samples, so the 20000 discarded samples are ample run-in.
    const double a = std::exp (-2.0 * std::numbers::pi * cutoffHz / sampleRate);
    std::vector<double> state (static_cast<size_t> (poles), 0.0);
    std::vector<float> x (frameSize);
    for (int i = -20000; i < frameSize; ++i)
    {
        double y = noise.next();
        // The double assignment stores each pole's new output and also hands it to the next pole,
        // so the filters run in series within one sample.
        for (auto& s : state)
            y = s = (1.0 - a) * y + a * s;
        if (i >= 0)
            x[static_cast<size_t> (i)] = static_cast<float> (y * 4.0);
    }
    return x;
}

// Linear powers in double precision, indexed like MixSpectrum::smoothed and like one entry of
// bandHistory.
struct Reference
{
    std::array<double, corvanel::numSpectrumBands> bands{};
    std::array<double, corvanel::numBroadBands> broad{};
};

/* Band powers straight from the definition: a double-precision DFT of the Hann-windowed frame, each bin's power
   scaled so that a full-scale sine totals 0.5, and each band the part of bins 1 to N/2 - 1 (each a bin wide,
   centred on its frequency) that its extent covers. */
Reference directBandPowers (const std::vector<float>& x, double sampleRate)
{
    const int n = frameSize;
    std::vector<double> cosTable (static_cast<size_t> (n)), sinTable (static_cast<size_t> (n));
    for (int i = 0; i < n; ++i)
    {
        cosTable[static_cast<size_t> (i)] = std::cos (2.0 * std::numbers::pi * i / n);
        sinTable[static_cast<size_t> (i)] = std::sin (2.0 * std::numbers::pi * i / n);
    }

    std::vector<std::pair<int, double>> windowed;
    double windowPower = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * cosTable[static_cast<size_t> (i)];
        // Ends as the mean square of the window, 3/8 for this Hann shape, which the bin scaling
        // divides out again.
        windowPower += w * w / n;
        // A zero sample adds nothing to any bin. Leaving it out makes the cost follow the length
        // of the burst instead of the whole frame.
        if (x[static_cast<size_t> (i)] != 0.0f)
            windowed.emplace_back (i, x[static_cast<size_t> (i)] * w);
    }

    std::vector<double> binPower (static_cast<size_t> (n / 2), 0.0);
    for (int k = 1; k < n / 2; ++k)
    {
        double re = 0.0, im = 0.0;
        for (const auto& [i, v] : windowed)
        {
            // The angle repeats every n steps, so the tables of one period serve all bins. The
            // product is formed in long long to rule out overflow before it is reduced.
            const auto t = static_cast<size_t> ((static_cast<long long> (k) * i) % n);
            re += v * cosTable[t];
            im -= v * sinTable[t];
        }
        // The squared magnitudes of a windowed unit sine add up to about n * n * windowPower / 2
        // over all bins, half of that in the bins kept here. Twice that half, divided by
        // windowPower * n * n, gives the wanted 0.5.
        binPower[static_cast<size_t> (k)] = 2.0 * (re * re + im * im) / (windowPower * n * n);
    }

    const double binWidth = sampleRate / n;
    auto bandPower = [&] (double lo, double hi)
    {
        double p = 0.0;
        for (int k = 1; k < n / 2; ++k)
        {
            // Bin k covers k - 0.5 to k + 0.5 bin widths. A band edge running through the middle
            // of a bin therefore takes half its power, and a negative overlap means the two do not
            // meet.
            const double overlap = std::min (hi, (k + 0.5) * binWidth) - std::max (lo, (k - 0.5) * binWidth);
            if (overlap > 0.0)
                p += binPower[static_cast<size_t> (k)] * overlap / binWidth;
        }
        return std::max (p, 1.0e-14);
    };

    Reference ref;
    for (int m = 0; m < corvanel::numSpectrumBands; ++m)
    {
        const double centre = 20.0 * std::exp2 (m / 12.0);
        // Bands are spaced a twelfth of an octave but are a third of an octave wide, so neighbours
        // overlap and one tone shows in several. Band 60, centred on 640 Hz, runs from about 570
        // to 718 Hz.
        ref.bands[static_cast<size_t> (m)] = bandPower (centre / std::exp2 (1.0 / 6.0), centre * std::exp2 (1.0 / 6.0));
    }
    const auto& edges = corvanel::broadBandEdges;
    for (size_t b = 0; b < ref.broad.size(); ++b)
        ref.broad[b] = bandPower (edges[b], edges[b + 1]);
    return ref;
}

double db (double power)
{
    return 10.0 * std::log10 (std::max (power, 1.0e-14));
}

int nearestBand (double frequency)
{
    // 1000 Hz gives 12 * log2 (50) = 67.7 and so band 68, the index the later tests read for their
    // 1 kHz sine.
    return static_cast<int> (std::lround (12.0 * std::log2 (frequency / 20.0)));
}

Spectrum analysedOnce (const std::vector<float>& x, float sampleRate)
{
    MixSpectrum analyser;
    analyser.sampleRate = sampleRate;
    // The analyser is new and the step is long, so no earlier frame colours the result.
    analyser.analyse (x.data(), nullptr, settle);
    return analyser.smoothed;
}
} // namespace

TEST (MixSpectrum, BandLayoutAndConversions)
{
    const auto& c = corvanel::centres();
    EXPECT_FLOAT_EQ (c[0], 20.0f);
    EXPECT_FLOAT_EQ (c[12], 40.0f);
    EXPECT_FLOAT_EQ (c[60], 640.0f);
    EXPECT_NEAR (c[119], 19330.55f, 0.01f);
    EXPECT_NEAR (c[0] / corvanel::bandEdgeRatio, 17.82f, 0.005f);
    EXPECT_NEAR (c[119] * corvanel::bandEdgeRatio, 21697.8f, 0.1f);
    for (size_t m = 1; m < c.size(); ++m)
        EXPECT_NEAR (c[m] / c[m - 1], std::exp2 (1.0f / 12.0f), 1.0e-6f);

    EXPECT_NEAR (corvanel::toDb (0.5f), -3.0103f, 1.0e-4f);
    EXPECT_FLOAT_EQ (corvanel::toDb (1.0e-14f), -140.0f);
    EXPECT_FLOAT_EQ (corvanel::toDb (0.0f), -140.0f);
    EXPECT_FLOAT_EQ (corvanel::toDb (-1.0f), -140.0f);

    // Indices outside 0 to 3 are clamped to the nearest choice: -3 acts as 0 and 9 as 3.
    const std::vector<std::pair<int, int>> frames{ { -3, 0 }, { 0, 0 }, { 1, 90 }, { 2, 150 }, { 3, 300 }, { 9, 300 } };
    for (const auto& [index, expected] : frames)
        EXPECT_EQ (corvanel::averageFrames (index), expected) << "index " << index;
}

// The named ranges every part of the analysis shares, pinned to the bands and frequencies they stand for.
TEST (MixSpectrum, SharedRangesAndBroadBandEdges)
{
    const auto& c = corvanel::centres();
    for (size_t m = 0; m < c.size(); ++m)
    {
        SCOPED_TRACE (m);
        // Both ends are inclusive, which makes 91 - 40 + 1 = 52 anchor bands, from about 202 Hz to
        // 3.84 kHz. The measured range runs from 40 Hz to about 15.3 kHz; band 116 at 16.25 kHz is
        // already outside.
        EXPECT_EQ (corvanel::inAnchorRange (c[m]), m >= 40 && m <= 91);
        EXPECT_EQ (corvanel::inMeasuredRange (c[m]), m >= 12 && m <= 115);
    }
    EXPECT_EQ (corvanel::anchorLowBand, 40);
    EXPECT_EQ (corvanel::anchorHighBand, 91);
    EXPECT_EQ (corvanel::numAnchorBands, 52);
    EXPECT_EQ (corvanel::mbEdges, (std::array<float, 5>{ 80.0f, 250.0f, 800.0f, 2500.0f, 7000.0f }));
    // The inner five edges repeat mbEdges, so the broad bands line up with the multiband's split
    // points and only add the outer limits.
    EXPECT_EQ (corvanel::broadBandEdges,
               (std::array<float, 7>{ 20.0f, 80.0f, 250.0f, 800.0f, 2500.0f, 7000.0f, 20000.0f }));
}

TEST (MixSpectrum, FullScaleSineReadsItsMeanSquareInTheBandsThatContainIt)
{
    // sampleRate stays at its default here, so the expected bands also depend on that default
    // being 48 kHz.
    MixSpectrum analyser;
    const auto x = sineFrame (1000.0, 48000.0);
    analyser.analyse (x.data(), nullptr, settle);

    for (int m = 0; m < corvanel::numSpectrumBands; ++m)
    {
        const float level = corvanel::toDb (analyser.smoothed[static_cast<size_t> (m)]);
        // These four bands contain 1000 Hz: band 66 ends near 1016 Hz and band 69 begins near 959
        // Hz. Band 70 begins near 1016 Hz, just past the tone, so it holds only what the window
        // leaks, which is checked separately below.
        if (m >= 66 && m <= 69)
            EXPECT_NEAR (level, -3.0103f, 0.05f) << "band " << m;
        else
            EXPECT_LT (level, -25.0f) << "band " << m;
    }
    EXPECT_NEAR (corvanel::toDb (analyser.smoothed[70]), -43.0f, 3.0f);

    ASSERT_EQ (analyser.bandHistory.size(), 1u);
    EXPECT_NEAR (corvanel::toDb (analyser.bandHistory.back()[3]), -3.0103f, 0.05f); // 800 to 2500 Hz
    EXPECT_LT (corvanel::toDb (analyser.bandHistory.back()[2]), -60.0f);
}

TEST (MixSpectrum, SinesPeakInTheBandCentredNearest)
{
    for (const double rate : { 48000.0, 44100.0 })
    {
        for (const double frequency : { 50.0, 100.0, 1000.0, 5000.0 })
        {
            SCOPED_TRACE (testing::Message() << frequency << " Hz at " << rate << " Hz");
            const auto bands = analysedOnce (sineFrame (frequency, rate), static_cast<float> (rate));
            const auto nearest = static_cast<size_t> (nearestBand (frequency));
            // Wide bands that hold the whole sine tie at its mean square; none may read above the nearest one.
            for (size_t m = 0; m < bands.size(); ++m)
                EXPECT_LE (bands[m], bands[nearest]) << "band " << m;
            // Low bands are narrower than the window's main lobe and hold only part of the sine.
            if (frequency >= 1000.0)
            {
                EXPECT_NEAR (corvanel::toDb (bands[nearest]), -3.0103f, 0.1f);
            }
        }
    }
}

TEST (MixSpectrum, BandPowersMatchADirectComputation)
{
    struct Case
    {
        const char* name;
        std::vector<float> x;
        double rate;
    };

    // A burst of a few hundred samples keeps the direct DFT cheap; the low-passed noise spans 100 dB of levels.
    auto burst = std::vector<float> (frameSize, 0.0f);
    const auto noise = whiteNoise (7);
    // Copies 257 samples to the same place in the silent frame, away from its start, where the
    // window is close to zero.
    std::copy (noise.begin() + 3900, noise.begin() + 4157, burst.begin() + 3900);

    const std::vector<Case> cases{
        { "short burst, 48 kHz", burst, 48000.0 },
        { "low-passed noise, 44.1 kHz", lowPassedNoise (11, 300.0, 2, 44100.0), 44100.0 },
        { "low-passed noise, 48 kHz", lowPassedNoise (13, 150.0, 3, 48000.0), 48000.0 },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.name);
        MixSpectrum analyser;
        analyser.sampleRate = static_cast<float> (testCase.rate);
        analyser.analyse (testCase.x.data(), nullptr, settle);
        const auto ref = directBandPowers (testCase.x, testCase.rate);

        double mid = 0.0;
        // Averages decibels, not powers, over the anchor bands, so one loud band cannot lift the
        // reference level much.
        for (int m = corvanel::anchorLowBand; m <= corvanel::anchorHighBand; ++m)
            mid += db (ref.bands[static_cast<size_t> (m)]) / corvanel::numAnchorBands;

        int compared = 0;
        for (size_t m = 0; m < ref.bands.size(); ++m)
        {
            // Bands more than 80 dB under the anchor average are not held to the 0.1 dB limit. The
            // count of more than 60 below keeps this exemption from emptying the comparison.
            if (db (ref.bands[m]) < mid - 80.0)
                continue;
            ++compared;
            EXPECT_NEAR (db (analyser.smoothed[m]), db (ref.bands[m]), 0.1) << "band " << m;
        }
        EXPECT_GT (compared, 60);

        for (size_t b = 0; b < ref.broad.size(); ++b)
            EXPECT_NEAR (db (analyser.bandHistory.back()[b]), db (ref.broad[b]), 0.1) << "broad band " << b;
    }
}

TEST (MixSpectrum, MonoEqualsStereoWithIdenticalChannelsAndStereoAveragesTheChannels)
{
    const auto left = whiteNoise (1);
    const auto right = lowPassedNoise (2, 500.0, 1, 48000.0);

    MixSpectrum mono, twin, leftOnly, rightOnly, stereo;
    mono.analyse (left.data(), nullptr, settle);
    twin.analyse (left.data(), left.data(), settle);
    leftOnly.analyse (left.data(), nullptr, settle);
    rightOnly.analyse (right.data(), nullptr, settle);
    stereo.analyse (left.data(), right.data(), settle);

    // Exact equality: a null right channel must give the same floats as passing the left channel
    // twice.
    EXPECT_EQ (mono.smoothed, twin.smoothed);
    EXPECT_EQ (mono.bandHistory.back(), twin.bandHistory.back());
    // Channels are combined as powers, not as samples, so differences in phase between left and
    // right cannot cancel. The tolerance is relative because band powers span many orders of
    // magnitude.
    for (size_t m = 0; m < stereo.smoothed.size(); ++m)
        EXPECT_NEAR (stereo.smoothed[m], 0.5f * (leftOnly.smoothed[m] + rightOnly.smoothed[m]),
                     1.0e-5f * stereo.smoothed[m]);
}

TEST (MixSpectrum, SilenceAndBandsAboveNyquistReadTheFloor)
{
    MixSpectrum analyser;
    const std::vector<float> zeros (frameSize, 0.0f);
    analyser.analyse (zeros.data(), zeros.data(), settle);
    for (const float p : analyser.smoothed)
        EXPECT_FLOAT_EQ (corvanel::toDb (p), -140.0f);
    for (const float p : analyser.bandHistory.back())
        EXPECT_FLOAT_EQ (corvanel::toDb (p), -140.0f);

    // The rate changes on an analyser already in use, so the next analyse has to map bands to bins
    // anew. At 32 kHz, Nyquist is 16 kHz.
    analyser.sampleRate = 32000.0f;
    const auto noise = whiteNoise (3);
    analyser.analyse (noise.data(), nullptr, settle);
    const auto& c = corvanel::centres();
    for (size_t m = 0; m < c.size(); ++m)
    {
        // Bands 118 and 119 lie wholly above Nyquist and must read the floor, while those up to
        // band 112 end below 15 kHz and must show the noise. Bands 113 to 117 lie across or close
        // to Nyquist, so neither check applies.
        if (c[m] / corvanel::bandEdgeRatio > 16000.0f)
        {
            EXPECT_FLOAT_EQ (corvanel::toDb (analyser.smoothed[m]), -140.0f) << "band " << m;
        }
        else if (c[m] * corvanel::bandEdgeRatio < 15000.0f)
        {
            EXPECT_GT (corvanel::toDb (analyser.smoothed[m]), -60.0f) << "band " << m;
        }
    }
}

TEST (MixSpectrum, SmootherMovesByTheGivenTime)
{
    struct Case
    {
        float seconds;
        double share;
    };
    // The shares follow 1 - exp (-seconds / 0.1), a time constant of 100 ms: 0.25 s gives 1 - exp
    // (-2.5) = 0.918.
    const std::vector<Case> cases{ { 0.25f, 0.918 }, { 0.005f, 0.0488 }, { 0.033f, 0.281 } };
    const auto loud = sineFrame (1000.0, 48000.0);
    const std::vector<float> zeros (frameSize, 0.0f);

    for (const auto& [seconds, share] : cases)
    {
        SCOPED_TRACE (seconds);
        MixSpectrum analyser;
        analyser.analyse (loud.data(), nullptr, settle);
        const double from = analyser.smoothed[68];
        analyser.analyse (zeros.data(), nullptr, seconds);
        // Silence settles at the floor of 1e-14, not at zero, so the distance travelled is
        // measured against that.
        EXPECT_NEAR ((from - analyser.smoothed[68]) / (from - 1.0e-14), share, 0.001);
        EXPECT_EQ (analyser.history.size(), 2u);
        EXPECT_EQ (analyser.history.back(), analyser.smoothed);
        // The broad bands are not smoothed.
        EXPECT_FLOAT_EQ (analyser.bandHistory.back()[3], 1.0e-14f);
    }

    // A step that is not a time leaves the smoothed spectrum alone.
    MixSpectrum analyser;
    analyser.analyse (loud.data(), nullptr, settle);
    const auto before = analyser.smoothed;
    // The frame is silent while the smoothed spectrum is loud, so even a small move would show in
    // the exact comparison.
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), -0.1f, 0.0f })
    {
        analyser.analyse (zeros.data(), nullptr, bad);
        EXPECT_EQ (analyser.smoothed, before);
    }
}

TEST (MixSpectrum, FramesWithNonFiniteSamplesAreDropped)
{
    MixSpectrum analyser;
    const auto loud = sineFrame (1000.0, 48000.0);
    analyser.analyse (loud.data(), nullptr, settle);
    const auto before = analyser.smoothed;

    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        auto x = whiteNoise (5);
        x[100] = bad;
        // Only the right channel holds the bad sample. One of them is enough to drop the whole
        // frame, including the good left channel, and neither history grows.
        analyser.analyse (loud.data(), x.data(), 0.033f);
        EXPECT_EQ (analyser.smoothed, before);
        EXPECT_EQ (analyser.history.size(), 1u);
        EXPECT_EQ (analyser.bandHistory.size(), 1u);
    }
}

// Samples far outside any audio range but still finite: the sums hold in double precision, the band powers do not
// fit a float. Such frames are dropped like non-finite ones, so nothing that is not finite reaches the smoother or
// the histories, and normal audio afterwards reads exactly as it would have without them.
TEST (MixSpectrum, HugeFiniteSamplesThenNormalAudio)
{
    // fresh receives the same normal frames but none of the huge ones, which makes it the control
    // for the exact comparisons at the end.
    MixSpectrum analyser, fresh;
    const auto finite = [] (const auto& values)
    { return std::all_of (values.begin(), values.end(), [] (float v) { return std::isfinite (v); }); };
    const auto allFinite = [&] (const MixSpectrum& a)
    {
        return finite (a.smoothed) && std::all_of (a.history.begin(), a.history.end(), finite) &&
               std::all_of (a.bandHistory.begin(), a.bandHistory.end(), finite);
    };

    // Normal audio before, so the smoothed spectrum has something to lose.
    for (std::uint64_t frame = 0; frame < 3; ++frame)
    {
        const auto x = whiteNoise (50 + frame, 0.1);
        analyser.analyse (x.data(), nullptr, 0.033f);
        fresh.analyse (x.data(), nullptr, 0.033f);
    }
    const auto smoothedBefore = analyser.smoothed;
    // At 1e30 the squares reach about 1e60, far beyond the largest float of about 3.4e38, though
    // still well within a double.
    for (const double scale : { 1.0e18, 1.0e30, 1.0e36 })
    {
        SCOPED_TRACE (scale);
        const auto x = whiteNoise (7, scale);
        analyser.analyse (x.data(), x.data(), 0.033f);
        EXPECT_TRUE (allFinite (analyser));
        EXPECT_TRUE (finite (analyser.averageDb (90)));
        EXPECT_EQ (analyser.smoothed, smoothedBefore);
        EXPECT_EQ (analyser.history.size(), 3u);
        EXPECT_EQ (analyser.bandHistory.size(), 3u);
    }

    for (std::uint64_t frame = 0; frame < 20; ++frame)
    {
        const auto x = whiteNoise (100 + frame, 0.1);
        analyser.analyse (x.data(), nullptr, 0.033f);
        fresh.analyse (x.data(), nullptr, 0.033f);
    }
    // Exact equality shows that the dropped frames left no trace, not even in rounding. Both
    // analysers hold 23 frames here, so averageDb (20) covers just those that came after the huge
    // ones.
    EXPECT_EQ (analyser.smoothed, fresh.smoothed);
    EXPECT_EQ (analyser.averageDb (20), fresh.averageDb (20));
    EXPECT_EQ (analyser.bandHistory, fresh.bandHistory);
}

// The level that decides whether a frame is held ignores a constant offset: DC alone is silence.
TEST (MixSpectrum, SignalLevelRemovesTheMean)
{
    constexpr int n = 4096;
    std::vector<float> dc (n, 0.25f), sineLeft (n), sineRight (n), withOffset (n);
    for (int i = 0; i < n; ++i)
    {
        const auto k = static_cast<size_t> (i);
        sineLeft[k] = static_cast<float> (0.01 * std::sin (2.0 * std::numbers::pi * 1000.0 * i / 48000.0));
        sineRight[k] = sineLeft[k];
        withOffset[k] = sineLeft[k] - 0.5f;
    }
    EXPECT_LT (corvanel::signalLevel (dc.data(), dc.data(), n), 1.0e-7);
    EXPECT_LT (corvanel::signalLevel (dc.data(), nullptr, n), 1.0e-7);
    // Both channels of a 0.01 sine: the root of (2 * n * 0.01^2 / 2) / (2 * n).
    const double sineLevel = corvanel::signalLevel (sineLeft.data(), sineRight.data(), n);
    EXPECT_NEAR (sineLevel, 0.01 / std::sqrt (2.0), 1.0e-5);
    // Only the left channel is shifted, so the mean has to be removed per channel. A single mean
    // of -0.25 over both would leave each a quarter away from zero and push the level to about
    // 0.25.
    EXPECT_NEAR (corvanel::signalLevel (withOffset.data(), sineRight.data(), n), sineLevel, 1.0e-6);
    EXPECT_GT (sineLevel, corvanel::heldBelowLevel);
}

// The quick test of the level must answer exactly as the level itself, above all at the threshold: a threshold of
// the level itself reads as reached, the next number up as not, for signals whose sums are awkward to round.
TEST (MixSpectrum, LevelReachesAnswersAsTheLevelDoes)
{
    // The seed fixes the generator, but the standard leaves the algorithm of normal_distribution
    // open, so samples can differ between libraries. The test holds regardless, as it only
    // compares the two level functions with each other.
    std::mt19937 rng (7);
    std::normal_distribution<float> gauss (0.0f, 1.0f);
    auto noise = [&] (int n, float scale, float offset)
    {
        std::vector<float> x (static_cast<size_t> (n));
        for (auto& v : x)
            v = offset + scale * gauss (rng);
        return x;
    };

    struct Case
    {
        const char* what;
        int count;
        float scale, offset;
        bool stereo;
    };
    const Case cases[] = {
        { "quiet stereo noise near the hold level", 4096, 1.0e-4f, 0.0f, true },
        { "mono, an odd length", 813, 3.0e-4f, 0.0f, false },
        { "a large offset under a whisper", 4096, 1.0e-4f, 0.75f, true },
        { "a huge offset under noise", 4096, 1.0f, 3.0e6f, true },
        { "loud noise", 13, 0.5f, 0.0f, true },
        { "one sample", 1, 0.3f, 0.1f, false },
        { "tiny numbers", 100, 1.0e-30f, 1.0e-29f, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto left = noise (c.count, c.scale, c.offset);
        // Draws on from the same generator, so the right channel differs from the left, and its
        // offset has the opposite sign.
        const auto right = noise (c.count, c.scale, -c.offset);
        const float* r = c.stereo ? right.data() : nullptr;
        const double level = corvanel::signalLevel (left.data(), r, c.count);
        // The nextafter calls give the closest doubles below and above the level, where a quick
        // test that rounds differently would answer wrongly. For a single mono sample the mean is
        // the sample itself, so the level is zero and the next number up is the smallest positive
        // double.
        const double thresholds[] = { level,
                                      std::nextafter (level, 0.0),
                                      std::nextafter (level, 1.0e300),
                                      level * (1.0 + 1.0e-12),
                                      level * (1.0 - 1.0e-12),
                                      level * 2.0,
                                      level * 0.5,
                                      corvanel::heldBelowLevel };
        for (const double t : thresholds)
            EXPECT_EQ (corvanel::levelReaches (left.data(), r, c.count, t), level >= t) << "threshold " << t;
        EXPECT_TRUE (corvanel::levelReaches (left.data(), r, c.count, level));
        EXPECT_FALSE (corvanel::levelReaches (left.data(), r, c.count, std::nextafter (level, 1.0e300)));
    }

    // Samples that are not numbers give a level that reaches nothing, as in the exact sum.
    auto broken = noise (4096, 0.1f, 0.0f);
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        broken[100] = bad;
        EXPECT_EQ (corvanel::levelReaches (broken.data(), nullptr, 4096, 1.0e-4),
                   corvanel::signalLevel (broken.data(), nullptr, 4096) >= 1.0e-4);
        // A NaN compares false with everything, so even a threshold of zero is not reached.
        EXPECT_FALSE (corvanel::levelReaches (broken.data(), broken.data(), 4096, 0.0));
    }
    // With a count of zero the infinity still in the buffer plays no part: the level is zero,
    // which reaches 0.0 and nothing above it.
    EXPECT_TRUE (corvanel::levelReaches (broken.data(), nullptr, 0, 0.0));
    EXPECT_FALSE (corvanel::levelReaches (broken.data(), nullptr, 0, 1.0e-4));
}

TEST (MixSpectrum, HistoriesKeepTheNewest330FramesWithoutAllocating)
{
    MixSpectrum analyser;
    const auto unit = sineFrame (1000.0, 48000.0);
    auto x = unit;
    // Each frame gets its own amplitude, so its power tells which frame a history entry came from.
    auto amplitude = [] (int frame) { return 0.001f * static_cast<float> (frame + 1); };

    {
        // Lives only for this block, after the analyser and x were built, so the count covers the
        // analyse calls alone. The first call counts too, which rules out buffers made on first
        // use.
        testing_support::AllocationCounter allocations;
        for (int frame = 0; frame < 331; ++frame)
        {
            for (size_t i = 0; i < x.size(); ++i)
                x[i] = unit[i] * amplitude (frame);
            analyser.analyse (x.data(), x.data(), settle);
        }
        EXPECT_EQ (allocations.count(), 0u);
    }

    ASSERT_EQ (analyser.history.size(), 330u);
    ASSERT_EQ (analyser.bandHistory.size(), 330u);
    // Frame 0 is gone: the oldest kept is frame 1, the newest frame 330.
    const float unitPower = 0.5f;
    // Frame 1 has amplitude 0.002 and relative power 4e-6, while frame 0 would give 1e-6. The
    // tolerance of 1e-6 is narrow enough to tell them apart.
    EXPECT_NEAR (analyser.history.front()[68] / unitPower, amplitude (1) * amplitude (1), 1.0e-6f);
    EXPECT_NEAR (analyser.history.back()[68] / unitPower, amplitude (330) * amplitude (330), 1.0e-4f);
    EXPECT_NEAR (analyser.bandHistory.front()[3] / unitPower, amplitude (1) * amplitude (1), 1.0e-6f);
    EXPECT_NEAR (analyser.bandHistory.back()[3] / unitPower, amplitude (330) * amplitude (330), 1.0e-4f);
}

TEST (MixSpectrum, AverageDbTakesTheNewestFramesAndFallsBackToTheSmoothedSpectrum)
{
    MixSpectrum analyser;
    const auto unit = sineFrame (1000.0, 48000.0);
    // Measured with the analyser itself, so the small loss from the window cancels out of the
    // expected powers.
    const float unitPower = analysedOnce (unit, 48000.0f)[68];
    auto x = unit;
    std::vector<double> powers;

    for (int frame = 0; frame < 40; ++frame)
    {
        // Cycles through seven levels from 0.05 to 0.17, so averages over 1, 5 and 40 frames all
        // differ and a wrong frame count shows.
        const float amplitude = 0.05f + 0.02f * static_cast<float> (frame % 7);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = unit[i] * amplitude;
        analyser.analyse (x.data(), nullptr, settle);
        powers.push_back (static_cast<double> (amplitude) * amplitude * unitPower);
    }

    // k must not exceed the number of stored powers, or the unsigned subtraction wraps round. The
    // mean is taken over powers and converted to decibels afterwards.
    auto meanOfNewest = [&] (size_t k)
    {
        double sum = 0.0;
        for (size_t i = powers.size() - k; i < powers.size(); ++i)
            sum += powers[i];
        return sum / static_cast<double> (k);
    };

    // Asking for 300 frames when only 40 exist averages those 40.
    EXPECT_NEAR (analyser.averageDb (300)[68], db (meanOfNewest (40)), 0.001);
    EXPECT_NEAR (analyser.averageDb (40)[68], db (meanOfNewest (40)), 0.001);
    EXPECT_NEAR (analyser.averageDb (5)[68], db (meanOfNewest (5)), 0.001);
    EXPECT_NEAR (analyser.averageDb (1)[68], db (powers.back()), 0.001);
    for (const int n : { 0, -4 })
        for (size_t m = 0; m < corvanel::numSpectrumBands; ++m)
            EXPECT_FLOAT_EQ (analyser.averageDb (n)[m], corvanel::toDb (analyser.smoothed[m]));

    // Clears the smoothed spectrum to the floor as well: with no history left, averageDb falls
    // back to it for every count and reads -140 dB.
    analyser.reset();
    EXPECT_TRUE (analyser.history.empty());
    EXPECT_TRUE (analyser.bandHistory.empty());
    for (const int n : { 0, 1, 300 })
        for (const float level : analyser.averageDb (n))
            EXPECT_FLOAT_EQ (level, -140.0f);
}
