#include "analysis/Loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace
{
// A stereo 1 kHz sine made of (seconds, dBFS) sections, the same in both
// channels and continuous in phase, as EBU Tech 3341 and 3342 describe their
// test signals.
std::vector<std::vector<float>> sections (const std::vector<std::pair<double, double>>& parts, double rate,
                                          double frequency = 1000.0)
{
    std::vector<float> signal;
    long long i = 0;
    for (const auto& [seconds, db] : parts)
    {
        const double amplitude = std::pow (10.0, db / 20.0);
        const auto n = std::llround (seconds * rate);
        for (long long k = 0; k < n; ++k, ++i)
            signal.push_back ((float) (amplitude * std::sin (2.0 * std::numbers::pi * frequency * (double) i / rate)));
    }
    return { signal, signal };
}

struct IntegratedCase
{
    const char* name;
    std::vector<std::pair<double, double>> parts;
    double lufs;
};

struct RangeCase
{
    const char* name;
    std::vector<std::pair<double, double>> parts;
    double lu;
};
} // namespace

// EBU Tech 3341's cases for the integrated loudness, within its ±0.1 LU.
TEST (Loudness, IntegratedLoudnessOfTheTech3341Cases)
{
    const std::vector<IntegratedCase> cases = {
        { "1: -23 dBFS", { { 20.0, -23.0 } }, -23.0 },
        { "2: -33 dBFS", { { 20.0, -33.0 } }, -33.0 },
        { "3: relative gate", { { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 } }, -23.0 },
        { "4: absolute gate",
          { { 10.0, -72.0 }, { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 }, { 10.0, -72.0 } },
          -23.0 },
        { "5: three levels", { { 20.0, -26.0 }, { 20.1, -20.0 }, { 20.0, -26.0 } }, -23.0 },
    };
    for (const double rate : { 44100.0, 48000.0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.name << " at " << rate);
            const auto report = corvanel::measureLoudness (sections (c.parts, rate), rate);
            ASSERT_TRUE (report.integrated.has_value());
            EXPECT_NEAR (*report.integrated, c.lufs, 0.1);
        }
}

// EBU Tech 3342's cases for the loudness range, within its ±1 LU.
TEST (Loudness, LoudnessRangeOfTheTech3342Cases)
{
    const std::vector<RangeCase> cases = {
        { "1", { { 20.0, -20.0 }, { 20.0, -30.0 } }, 10.0 },
        { "2", { { 20.0, -20.0 }, { 20.0, -15.0 } }, 5.0 },
        { "3", { { 20.0, -40.0 }, { 20.0, -20.0 } }, 20.0 },
        { "4", { { 20.0, -50.0 }, { 20.0, -35.0 }, { 20.0, -20.0 }, { 20.0, -35.0 }, { 20.0, -50.0 } }, 15.0 },
    };
    for (const double rate : { 44100.0, 48000.0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << "case " << c.name << " at " << rate);
            EXPECT_NEAR (corvanel::measureLoudness (sections (c.parts, rate), rate).range, c.lu, 1.0);
        }
}

// Between samples a signal can rise above every sample: a quarter-rate sine
// sampled 45 degrees off its crests reads 3 dB low on its samples. Tech 3341
// allows a true-peak meter +0.2 / -0.4 dB.
TEST (Loudness, TruePeakFindsWhatTheSamplesMiss)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        std::vector<float> tone;
        for (int i = 0; i < (int) rate; ++i)
            tone.push_back ((float) (0.5 * std::sin (std::numbers::pi * 0.5 * i + std::numbers::pi * 0.25)));
        const auto report = corvanel::measureLoudness ({ tone, tone }, rate);
        EXPECT_NEAR (report.samplePeakDb, 20.0 * std::log10 (0.5 * std::sqrt (0.5)), 0.01);
        EXPECT_GE (report.truePeakDb, 20.0 * std::log10 (0.5) - 0.4);
        EXPECT_LE (report.truePeakDb, 20.0 * std::log10 (0.5) + 0.2);

        // A low tone's true peak is its sample peak.
        const auto low = sections ({ { 1.0, -6.0 } }, rate, 997.0);
        const auto lowReport = corvanel::measureLoudness (low, rate);
        EXPECT_NEAR (lowReport.truePeakDb, -6.0, 0.2);
        EXPECT_NEAR (lowReport.samplePeakDb, -6.0, 0.05);
    }
}

// Mono counts one channel; silence and a file shorter than one 400 ms block
// have no programme loudness; the block size a caller feeds does not matter.
TEST (Loudness, ChannelsSilenceAndBlockSizes)
{
    const double rate = 48000.0;
    const auto stereo = sections ({ { 5.0, -20.0 } }, rate);
    const auto mono = corvanel::measureLoudness ({ stereo[0] }, rate);
    ASSERT_TRUE (mono.integrated.has_value());
    EXPECT_NEAR (*mono.integrated, -23.0, 0.1); // one channel of a -20 dBFS sine: 3 dB under two

    const auto silence = corvanel::measureLoudness ({ std::vector<float> (48000, 0.0f) }, rate);
    EXPECT_FALSE (silence.integrated.has_value());
    EXPECT_TRUE (std::isinf (silence.truePeakDb) && silence.truePeakDb < 0.0);
    EXPECT_EQ (silence.range, 0.0);
    EXPECT_FALSE (corvanel::measureLoudness (sections ({ { 0.35, -20.0 } }, rate), rate).integrated.has_value());

    const auto whole = corvanel::measureLoudness (stereo, rate);
    for (const int blockSize : { 1, 13, 100, 813, 4096 })
    {
        SCOPED_TRACE (blockSize);
        corvanel::LoudnessMeter meter (rate, 2);
        for (int start = 0; start < (int) stereo[0].size(); start += blockSize)
        {
            const float* pointers[] = { stereo[0].data() + start, stereo[1].data() + start };
            meter.push (pointers, std::min (blockSize, (int) stereo[0].size() - start));
        }
        const auto report = meter.report();
        ASSERT_TRUE (report.integrated.has_value());
        EXPECT_NEAR (*report.integrated, *whole.integrated, 1.0e-9);
        EXPECT_EQ (report.truePeakDb, whole.truePeakDb);
    }
}
