#include "analysis/Loudness.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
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
    for (const int blockSize : testing_support::awkwardBlockSizes)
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

// The meter oversamples only pieces that could raise the true peak. Whatever it
// skips, the reading must be the one of the plug-in's reader on every sample
// (within the rounding of a different order of sums), on a signal whose level
// rises and falls (bursts over a quiet bed, a late loud stretch, one channel
// louder than the other) and on dense noise of a steady level, where the
// closer bound does the skipping, fed in any block size, on every code path.
TEST (Loudness, TruePeakIsTheEverySampleReadingWhateverIsSkipped)
{
    const double rate = 44100.0;
    const int n = (int) rate * 4;
    std::vector<std::vector<float>> signal (2, std::vector<float> ((std::size_t) n));
    std::uint32_t seed = 12345;
    const auto noise = [&seed]
    {
        seed = seed * 1664525u + 1013904223u;
        return (float) ((double) (seed >> 8) / (double) (1u << 24) * 2.0 - 1.0);
    };
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        const double envelope = (std::fmod (t, 0.7) < 0.05 ? 0.5 : 0.02) * (t > 3.2 ? 1.8 : 1.0);
        signal[0][(std::size_t) i] = (float) (envelope * noise());
        signal[1][(std::size_t) i] = (float) (0.6 * envelope * std::sin (2.0 * std::numbers::pi * 11025.0 * t + 0.7));
    }
    // A lone inter-sample peak in a quiet stretch: a Nyquist-ish pair of samples the bound must not pass over.
    signal[1][(std::size_t) (2.5 * rate)] = 0.45f;
    signal[1][(std::size_t) (2.5 * rate) + 1] = 0.45f;

    // After a skipped stretch the reader must start from the samples just before, not from the ones it last saw:
    // a peak, a stretch of noise too quiet to pass it, then a step whose overshoot depends on the noise before it.
    std::vector<std::vector<float>> junction (2, std::vector<float> ((std::size_t) n, 0.0f));
    for (int i = 0; i < n; ++i)
    {
        auto& x = junction[0][(std::size_t) i];
        x = i / rate < 0.6 ? 0.25f * noise() : 0.75f;
        junction[1][(std::size_t) i] = 0.5f * x;
    }
    junction[0][2000] = junction[0][2001] = 0.7f;

    // Dense noise, its loudest inter-sample peak late, between two samples that are not the largest.
    std::vector<std::vector<float>> dense (2, std::vector<float> ((std::size_t) n));
    for (int i = 0; i < n; ++i)
    {
        dense[0][(std::size_t) i] = 0.3f * noise();
        dense[1][(std::size_t) i] = 0.2f * noise();
    }
    for (int k = 0; k < 4; ++k)
        dense[1][(std::size_t) (3 * rate) + (std::size_t) k] = (k % 2 == 0 ? 0.29f : -0.29f);

    for (const auto* input : { &signal, &junction, &dense })
    {
        float reference = 0.0f;
        for (const auto& channel : *input)
        {
            family::TruePeak reader;
            for (const float x : channel)
                reference = std::max ({ reference, reader.push (x), std::fabs (x) });
        }
        const double referenceDb = 20.0 * std::log10 ((double) reference);

        for (const auto path : { qmz::simd::VectorPath::portable, qmz::simd::VectorPath::avx2 })
            for (const int blockSize : testing_support::awkwardBlockSizes)
            {
                SCOPED_TRACE (testing::Message() << "block " << blockSize << ", path " << (int) path);
                corvanel::LoudnessMeter meter (rate, 2, path);
                for (int start = 0; start < n; start += blockSize)
                {
                    const float* pointers[] = { (*input)[0].data() + start, (*input)[1].data() + start };
                    meter.push (pointers, std::min (blockSize, n - start));
                }
                EXPECT_NEAR (meter.report().truePeakDb, referenceDb, 1.0e-4);
            }
    }
}

// The loudest moment can be a file's last samples: a quarter-rate burst whose samples sit at 0.707 of its crest,
// in the last 1, 4, 16 or 64 samples of quiet noise, reads as the every-sample reader does on the file followed by
// silence, on every code path and block size; a burst long enough to have a crest reads that crest.
TEST (Loudness, TruePeakReadsABurstInTheLastSamples)
{
    const double rate = 48000.0;
    const int n = (int) rate;
    std::uint32_t seed = 777;
    for (const int burst : { 1, 4, 16, 64 })
        for (const auto path : { qmz::simd::VectorPath::portable, qmz::simd::VectorPath::avx2 })
            for (const int blockSize : { 1, 13, 813, 4096 })
            {
                SCOPED_TRACE (testing::Message()
                              << "burst " << burst << ", path " << (int) path << ", block " << blockSize);
                std::vector<float> x ((std::size_t) n);
                for (auto& v : x)
                {
                    seed = seed * 1664525u + 1013904223u;
                    v = (float) (0.01 * ((double) (seed >> 8) / (double) (1u << 24) * 2.0 - 1.0));
                }
                for (int k = 0; k < burst; ++k)
                    x[(std::size_t) (n - burst + k)] =
                        (float) std::sin (std::numbers::pi * 0.5 * k + std::numbers::pi * 0.25);

                float reference = 0.0f;
                family::TruePeak reader;
                for (const float v : x)
                    reference = std::max ({ reference, reader.push (v), std::fabs (v) });
                for (int k = 0; k < 64; ++k)
                    reference = std::max (reference, reader.push (0.0f));

                corvanel::LoudnessMeter meter (rate, 1, path);
                for (int start = 0; start < n; start += blockSize)
                {
                    const float* pointers[] = { x.data() + start };
                    meter.push (pointers, std::min (blockSize, n - start));
                }
                const double measured = meter.report().truePeakDb;
                EXPECT_NEAR (measured, 20.0 * std::log10 ((double) reference), 1.0e-4);
                if (burst >= 16)
                {
                    EXPECT_NEAR (measured, 0.0, 0.2);
                }
            }
}
