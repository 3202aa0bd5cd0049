/*
 * Checks the limiter against an independent, slow measurement of the waveform between samples, and
 * against its own output under other block sizes. The generators build stereo test signals, the
 * helper limited() runs them through a limiter and takes the delay off again, and the tests
 * compare output with input sample by sample. That alignment is what lets steps, gains and exact
 * values be compared at the same index. All signals share one sample rate, so times in seconds
 * convert to indices by multiplying by it.
 */
#include "analysis/TruePeakLimiter.h"
#include "tests/support/RealLike.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

using namespace testing_support;

namespace
{
constexpr double rate = 48000.0;

double toDb (double v)
{
    // An amplitude of 0.5 gives about -6.02 dB. Zero gives minus infinity, so a silent channel
    // still compares as below a ceiling.
    return 20.0 * std::log10 (v);
}

/** The plain reference: the largest magnitude of the signal oversampled eight times by a Kaiser-windowed sinc
    over 48 samples either side, summed in double precision. */
double truePeak8x (const std::vector<float>& x)
{
    // The kernel reaches from 47 samples before to 48 after, which keeps the distance t within
    // half for every eighth of a sample.
    constexpr int half = 48;
    const double beta = 9.0, norm = std::cyl_bessel_i (0.0, beta);
    double best = 0.0;
    const int n = (int) x.size();
    std::array<std::array<double, 2 * half>, 8> kernel{};
    for (int k = 0; k < 8; ++k)
        for (int i = -half + 1; i <= half; ++i)
        {
            // Distance from the read point, k eighths after sample m, to sample m + i: for k = 4
            // and i = 1 it is -0.5.
            const double t = (double) k / 8.0 - i;
            // The max keeps rounding from putting a negative number under the root at the window's
            // edge. Dividing by norm makes the window 1 at its centre.
            const double w =
                std::cyl_bessel_i (0.0, beta * std::sqrt (std::max (0.0, 1.0 - (t / half) * (t / half)))) / norm;
            const double sinc = t == 0.0 ? 1.0 : std::sin (std::numbers::pi * t) / (std::numbers::pi * t);
            kernel[(std::size_t) k][(std::size_t) (i + half - 1)] = w * sinc;
        }
    for (int m = 0; m < n; ++m)
    {
        // Phase 0 is the sample itself, so it is read directly and the sums below start at k = 1.
        best = std::max (best, (double) std::fabs (x[(std::size_t) m]));
        for (int k = 1; k < 8; ++k)
        {
            double y = 0.0;
            // Samples beyond either end count as zero, so the ends are measured as if silence
            // surrounded the signal.
            for (int i = -half + 1; i <= half; ++i)
                if (m + i >= 0 && m + i < n)
                    y += x[(std::size_t) (m + i)] * kernel[(std::size_t) k][(std::size_t) (i + half - 1)];
            best = std::max (best, std::fabs (y));
        }
    }
    return best;
}

// The signal through a limiter in blocks of blockSize, then the flush; the output aligned with the input.
Stereo limited (const Stereo& in, double ceilingDb, double gainDb, int blockSize,
                corvanel::LimiterReport* report = nullptr)
{
    corvanel::TruePeakLimiter limiter (rate, (int) in.size(), ceilingDb, gainDb);
    const int latency = limiter.latency();
    const int n = (int) in[0].size();
    // The limiter writes its output over its input, so it works on a copy. The added zeros push
    // out the last samples, which it still holds when the signal ends.
    Stereo padded = in;
    for (auto& c : padded)
        c.resize ((std::size_t) (n + latency), 0.0f);
    // The signal, then the flush, each in blocks of blockSize.
    const auto run = [&] (int from, int to)
    {
        for (int start = from; start < to; start += blockSize)
        {
            std::vector<float*> pointers;
            for (auto& c : padded)
                pointers.push_back (c.data() + start);
            limiter.process (pointers.data(), std::min (blockSize, to - start));
        }
    };
    run (0, n);
    // Must come after the last block of signal and before the zeros: the report's frame count is
    // expected to equal the input length, without this tail.
    limiter.flushing();
    run (n, n + latency);
    // Dropping the first latency samples restores the input's length and puts output i beside
    // input i.
    for (auto& c : padded)
        c.erase (c.begin(), c.begin() + latency);
    if (report != nullptr)
        *report = limiter.report();
    return padded;
}

// The scale brings the input to the level it has after the limiter's gain, so that its steps can
// be compared with the output's. Fewer than two samples give 0.
double largestStep (const std::vector<float>& x, double scale = 1.0)
{
    double step = 0.0;
    for (std::size_t i = 1; i < x.size(); ++i)
        step = std::max (step, scale * std::fabs ((double) x[i] - (double) x[i - 1]));
    return step;
}

Stereo bursts (double frequency, float amplitude, double onSeconds, double offSeconds, double seconds)
{
    const int n = (int) (rate * seconds);
    auto tone = sine (frequency, rate, n, amplitude);
    const double period = onSeconds + offSeconds;
    // The tone is cut hard, not faded. With 0.05 s on and 0.2 s off, the first 2400 samples of
    // 12000 sound and the rest are zero.
    for (int i = 0; i < n; ++i)
        if (std::fmod (i / rate, period) >= onSeconds)
            tone[(std::size_t) i] = 0.0f;
    return { tone, tone };
}

Stereo noiseBursts (double seconds)
{
    const int n = (int) (rate * seconds);
    auto noise = bandLimited (gaussianNoise (n, 0.35f, 11));
    for (int i = 0; i < n; ++i)
        if (std::fmod (i / rate, 0.25) >= 0.02)
            noise[(std::size_t) i] *= 0.05f;
    // Only the first channel has bursts, 20 ms in every 250 ms; the second stays quiet, so the two
    // channels need different amounts of limiting.
    return { noise, gaussianNoise (n, 0.05f, 12) };
}

Stereo square (double frequency, float amplitude, double seconds)
{
    const int n = (int) (rate * seconds);
    std::vector<float> x ((std::size_t) n);
    // At 1000 Hz samples 0 to 23 are positive and 24 to 47 negative. The jump takes one sample, so
    // the waveform between samples overshoots the amplitude.
    for (int i = 0; i < n; ++i)
        x[(std::size_t) i] = std::fmod (i * frequency / rate, 1.0) < 0.5 ? amplitude : -amplitude;
    return { x, x };
}

struct CeilingCase
{
    std::string name;
    std::function<Stereo()> make;
    double gainDb;
};
} // namespace

//==============================================================================
TEST (TruePeakLimiter, NoPointOfTheOutputPassesTheCeilingAndNoStepIsSharperThanTheInputs)
{
    const std::vector<CeilingCase> cases{
        { "sine bursts", [] { return bursts (1000.0, 1.0f, 0.05, 0.2, 2.0); }, 6.0 },
        { "noise bursts", [] { return noiseBursts (2.0); }, 4.0 },
        { "square wave", [] { return square (1000.0, 0.9f, 1.0); }, 3.0 },
        { "inter-sample peaks at fs/4",
          []
          {
              // The samples sit at 0.7, about -3.1 dB and under both ceilings, while the waveform
              // reaches 0.99, about -0.1 dB. Only a detector that reads between samples turns this
              // down.
              const auto x = sine (rate / 4.0, rate, 24000, std::numbers::sqrt2 * 0.7, std::numbers::pi / 4.0);
              return Stereo{ x, x };
          },
          0.0 },
        { "clipped master", [] { return clippedMaster (rate, 3.0); }, 0.0 },
        { "speech", [] { return speechLike (rate, 6.0); }, 12.0 },
        { "dense music", [] { return denseMusic (rate, 3.0); }, 4.0 },
    };
    for (const auto& c : cases)
        for (const double ceiling : { -1.0, -2.0 })
        {
            SCOPED_TRACE (c.name + " at " + std::to_string (ceiling) + " dBTP");
            const auto in = c.make();
            corvanel::LimiterReport report;
            const auto out = limited (in, ceiling, c.gainDb, 4096, &report);
            // Without this a case that never reached the ceiling would pass the checks below and
            // prove nothing.
            EXPECT_GT (report.largestReductionDb, 0.5) << "the case must make the limiter work";
            for (std::size_t ch = 0; ch < in.size(); ++ch)
            {
                EXPECT_LE (toDb (truePeak8x (out[ch])), ceiling);
                // The factor 1.0001 leaves room for float rounding only; a gain that jumped would
                // add a sharper step than the input's own.
                EXPECT_LE (largestStep (out[ch]), largestStep (in[ch], std::pow (10.0, c.gainDb / 20.0)) * 1.0001);
            }
        }
}

TEST (TruePeakLimiter, AnySplitIntoBlocksAndPeaksReadAheadGiveTheSameOutput)
{
    auto in = speechLike (rate, 3.0, 5);
    const auto extra = bursts (3000.0, 1.0f, 0.01, 0.3, 3.0);
    // The bursts go to the second channel alone, so the channels differ and a mix-up between them
    // would show.
    for (std::size_t i = 0; i < in[0].size(); ++i)
        in[1][i] += extra[1][i];
    const auto reference = limited (in, -1.0, 10.0, 4096);
    for (const int blockSize : awkwardBlockSizes)
    {
        SCOPED_TRACE (blockSize);
        EXPECT_EQ (limited (in, -1.0, 10.0, blockSize), reference);
    }

    // As the loudness search runs it: the detector read once over the input, the limiter fed its values.
    corvanel::TruePeakLimiter limiter (rate, 2, -1.0, 10.0);
    const int latency = limiter.latency();
    // The values are indexed by padded frame, so they must cover the latency tail as well as the
    // input.
    const auto peaks = corvanel::latePeaksOf (in, latency);
    Stereo padded = in;
    for (auto& c : padded)
        c.resize (c.size() + (std::size_t) latency, 0.0f);
    // Here the blocks run straight across the end of the input into the zeros, with no call to
    // flushing(), and the audio must still match exactly.
    for (std::size_t start = 0; start < padded[0].size(); start += 813)
    {
        const int m = (int) std::min<std::size_t> (813, padded[0].size() - start);
        float* pointers[] = { padded[0].data() + start, padded[1].data() + start };
        limiter.processWithPeaks (pointers, m, peaks.data() + start);
    }
    for (auto& c : padded)
        c.erase (c.begin(), c.begin() + latency);
    EXPECT_EQ (padded, reference);
}

TEST (TruePeakLimiter, LooksAheadAtMostFiveMillisecondsAndLeavesASignalBelowTheCeilingAsItWas)
{
    // At 48000 Hz the limit is 240 samples; at 22050 Hz it is 110.25, so at most 110.
    for (const double r : { 22050.0, 44100.0, 48000.0, 96000.0 })
        EXPECT_LE (corvanel::TruePeakLimiter (r, 2, -1.0).latency(), 0.005 * r) << r;

    const auto in = denseMusic (rate, 2.0, 9, 0.5f);
    corvanel::LimiterReport report;
    const auto out = limited (in, -1.0, 3.0, 100, &report);
    // Rounded to float before use, because the comparison is exact: the limiter must apply this
    // same float in a single multiplication.
    const float gain = (float) std::pow (10.0, 3.0 / 20.0);
    for (std::size_t c = 0; c < in.size(); ++c)
        for (std::size_t i = 0; i < in[c].size(); ++i)
            ASSERT_EQ (out[c][i], in[c][i] * gain) << i;
    EXPECT_EQ (report.largestReductionDb, 0.0);
    EXPECT_EQ (report.limitedFrames, 0);
    EXPECT_EQ (report.frames, (std::int64_t) in[0].size());
}

TEST (TruePeakLimiter, TurnsDownBeforeAPeakAndReleasesWithinItsStatedTime)
{
    // A quiet tone with a burst 6 dB over the ceiling; the gain is read as the output's level over the input's.
    const int n = (int) rate * 2;
    // The tone lies near -12 dB, below the -6 dB ceiling, so any reduction comes from the burst.
    auto quiet = sine (1000.0, rate, n, 0.25);
    const int burstStart = (int) rate / 2, burstEnd = burstStart + (int) (0.01 * rate);
    // Same frequency and phase as the quiet tone, so the burst changes the level without breaking
    // the phase.
    const auto loud = sine (1000.0, rate, n, 1.0);
    for (int i = burstStart; i < burstEnd; ++i)
        quiet[(std::size_t) i] = loud[(std::size_t) i];
    const Stereo in{ quiet, quiet };
    corvanel::LimiterReport report;
    const auto out = limited (in, -6.0, 0.0, 13, &report);
    // The burst peaks at 0 dB and the limiter aims marginDb below the ceiling, hence the sum.
    EXPECT_NEAR (report.largestReductionDb, 6.0 + corvanel::TruePeakLimiter::marginDb, 0.1);

    // The gain around a time: the output's peak over the input's in the millisecond after it.
    const auto gainAt = [&] (double seconds)
    {
        const int from = (int) (seconds * rate);
        float a = 0.0f, b = 0.0f;
        // 48 samples are one full period of the tone, so both maxima include a crest wherever the
        // window starts.
        for (int i = from; i < from + 48; ++i)
        {
            a = std::max (a, std::fabs (out[0][(std::size_t) i]));
            b = std::max (b, std::fabs (in[0][(std::size_t) i]));
        }
        return toDb (a / b);
    };
    const double end = burstEnd / rate;
    // This window ends 9 ms before the burst, outside the 5 ms look-ahead limit; the next one
    // starts 2 ms before it.
    EXPECT_GT (gainAt (burstStart / rate - 0.010), -0.01) << "untouched before the look-ahead";
    EXPECT_LT (gainAt (burstStart / rate - 0.002), -0.5) << "down before the burst arrives";
    EXPECT_LT (gainAt (end + 0.012), -5.5) << "held through the hold";
    EXPECT_LT (gainAt (end + 0.060), -2.0) << "no release quick enough to ripple a voice's periods";
    EXPECT_GT (gainAt (end + 0.340), -0.1) << "released within 340 ms";
    EXPECT_GT (gainAt (1.5), -0.01);
}
