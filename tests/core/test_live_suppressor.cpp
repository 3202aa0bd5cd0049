/*
 * Checks the live suppressor against its own input, its reported gains and the spectral
 * suppressor, on generated noise and tones at 48 kHz except where a test sets its own rate. Most
 * tests build a signal, pass it through run(), which feeds a fresh suppressor block by block, and
 * compare the returned output with the input shifted by the delay. The latency and allocation
 * tests drive the suppressor directly, since they need another rate or control over what happens
 * before counting starts. In both forms prepare() comes first, and the settings and running state
 * are set before process().
 */
#include "dsp/LiveSuppressor.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr double twoPi = 6.283185307179586476925286766559;
// Holds at the 48 kHz used here; below 24 kHz the latency is shorter, so a test at another rate
// must ask latencyAt().
constexpr int delay = shape::LiveSuppressor::latencySamples;
// Sizes on both sides of the delay; 13, 100 and 813 put the block edges at shifting places within
// the suppressor's frames.
constexpr int blockSizes[] = { 1, 13, 100, 813, 4096 };

using Signal = std::vector<float>;

shape::SuppressorSettings acting()
{
    // Full sensitivity in every band makes the layer reduce; default settings leave the signal
    // alone even while it runs.
    shape::SuppressorSettings s;
    s.depth = 0.9f;
    s.sensitivityDb.fill (0.0f);
    return s;
}

/** Noise with a resonance at freq standing about 12 dB out of it: the noise again through a band-pass of Q 4. */
Signal resonantNoise (int length, double freq, unsigned seed)
{
    auto s = testing_support::gaussianNoise (length, 0.02f, seed);
    // Dividing by 8 is dividing by 2Q for Q = 4. The band-pass then has a gain of 1 at freq.
    const double w = twoPi * freq / rate, alpha = std::sin (w) / 8.0, a0 = 1.0 + alpha;
    const double b0 = alpha / a0, a1 = -2.0 * std::cos (w) / a0, a2 = (1.0 - alpha) / a0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (auto& v : s)
    {
        // The middle feed-forward coefficient of this band-pass is zero, so x1 only feeds x2. The
        // input is read before v is overwritten, which lets the filter work in place.
        const double x = v, y = b0 * (x - x2) - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        // At freq the band-pass passes x unchanged, so the sum there is 1 + 4 = 5 times the noise;
        // far from freq it stays near x.
        v = (float) (x + 4.0 * y);
    }
    return s;
}

struct Run
{
    std::vector<Signal> out;
    std::vector<float> shownDb;
    std::vector<double> filterDb;
};

/** Runs the channels through a fresh suppressor in blocks of blockSize; running says, for each block's first
    sample, whether the layer acts. */
template <typename Running>
Run run (const std::vector<Signal>& in, const shape::SuppressorSettings& settings, int blockSize, Running running)
{
    auto sup = std::make_unique<shape::LiveSuppressor>();
    sup->prepare (rate);
    Run r;
    // The suppressor works in place, so it gets a copy and the caller's input stays intact for
    // comparison.
    r.out = in;
    const int channels = (int) in.size();
    const int length = (int) in[0].size();
    for (int start = 0; start < length; start += blockSize)
    {
        const int n = std::min (blockSize, length - start);
        // Room for two channels at most; for mono the second pointer is null and the channel count
        // says 1.
        float* ptrs[2] = { r.out[0].data() + start, channels > 1 ? r.out[1].data() + start : nullptr };
        sup->setSettings (settings);
        // Asked once per block, so a switch waits for the next block start: with blocks of 4096, a
        // change at sample 8000 takes effect at 8192.
        sup->setRunning (running (start));
        sup->process (ptrs, channels, n);
    }
    // The copy writes numBins values through a bare pointer, so the vector must have its size
    // first. Both curves describe the state after the last block.
    r.shownDb.resize (shape::LiveSuppressor::numBins);
    sup->copyShownGainDb (r.shownDb.data());
    for (int k = 0; k < shape::LiveSuppressor::numBins; ++k)
        r.filterDb.push_back (sup->filterResponseDb (k));
    return r;
}

/** Level in dB of s[from, from + length) in a band of a sixth of an octave around freq, from its spectrum. */
double bandDb (const Signal& s, size_t from, size_t length, double freq)
{
    double power = 0.0;
    // Steps of half a percent give 24 frequencies across the band, each measured by a direct
    // Fourier sum. The sums are not normalised, so only levels with the same length and freq can
    // be compared.
    for (double f = freq * std::pow (2.0, -1.0 / 12.0); f <= freq * std::pow (2.0, 1.0 / 12.0); f *= 1.005)
    {
        double re = 0.0, im = 0.0;
        for (size_t i = from; i < from + length; ++i)
        {
            const double phase = twoPi * f * static_cast<double> (i) / rate;
            re += s[i] * std::cos (phase);
            im += s[i] * std::sin (phase);
        }
        power += re * re + im * im;
    }
    // The tiny offset keeps the logarithm finite on silence.
    return 10.0 * std::log10 (power + 1e-30);
}
} // namespace

TEST (LiveSuppressor, AtRestItIsAPlainDelayOfOneBlockAtEveryBlockSize)
{
    const auto in = testing_support::gaussianNoise (12000, 0.2f, 3);
    for (const int blockSize : blockSizes)
        for (const bool runs : { false, true })
        {
            // Running with every sensitivity at -24 reduces nothing either.
            const auto r = run ({ in, in }, runs ? shape::SuppressorSettings{} : acting(), blockSize,
                                [runs] (int) { return runs; });
            // Equality is exact: at rest the samples must come through unrounded, after a delay
            // filled with zeros.
            for (int c = 0; c < 2; ++c)
            {
                for (int i = 0; i < delay; ++i)
                    ASSERT_EQ (r.out[(size_t) c][(size_t) i], 0.0f) << blockSize;
                for (size_t i = delay; i < in.size(); ++i)
                    ASSERT_EQ (r.out[(size_t) c][i], in[i - delay]) << blockSize << " at " << i;
            }
        }
}

TEST (LiveSuppressor, BelowTwentyFourKilohertzTheBlockHalves)
{
    // So that the delay stays within 5.3 ms at every rate.
    for (const double r : { 22050.0, 24000.0, 44100.0, 192000.0 }) // the rates the product takes, 22.05 kHz up
    {
        // At 24 kHz, 128 samples last 5.33 ms, exactly the limit below, hence its small tolerance;
        // at 22.05 kHz they would last 5.8 ms, while 64 last 2.9 ms.
        const int expected = r < 24000.0 ? 64 : 128;
        EXPECT_EQ (shape::LiveSuppressor::latencyAt (r), expected) << r;
        EXPECT_LE (expected / r, 256.0 / 48000.0 + 1e-9) << r;
        auto sup = std::make_unique<shape::LiveSuppressor>();
        sup->prepare (r);
        sup->setSettings (acting());
        sup->setRunning (true);
        ASSERT_EQ (sup->latency(), expected);
        auto in = testing_support::gaussianNoise (4000, 0.1f, 2);
        auto out = in;
        for (int start = 0; start < 4000; start += 13)
        {
            float* ptr[1] = { out.data() + start };
            sup->process (ptr, 1, std::min (13, 4000 - start));
        }
        // The first frame comes at 256 samples; before it the filter is the plain delay.
        for (size_t i = (size_t) expected; i < 256; ++i)
            ASSERT_EQ (out[i], in[i - (size_t) expected]) << r << " at " << i;
    }
}

TEST (LiveSuppressor, TheOutputDoesNotDependOnTheBlockSize)
{
    const auto in = resonantNoise (30000, 1000.0, 5);
    const auto always = [] (int) { return true; };
    // One sample at a time is the reference; the size 1 in the list also shows that two identical
    // runs agree.
    const auto reference = run ({ in }, acting(), 1, always);
    for (const int blockSize : blockSizes)
    {
        const auto r = run ({ in }, acting(), blockSize, always);
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ (r.out[0][i], reference.out[0][i]) << blockSize << " at " << i;
    }
}

TEST (LiveSuppressor, TheFilterFollowsTheAnalysisGains)
{
    // A run that ends on a frame: the filter in use is the design of the gains shown.
    for (const double freq : { 180.0, 1000.0, 6000.0, 11000.0 })
    {
        const auto r = run ({ resonantNoise (256 * 120, freq, 7) }, acting(), 128, [] (int) { return true; });
        // Bins are 48000 / 2048 = 23.4 Hz apart, so 1000 Hz falls at 42.7 and rounds to bin 43.
        const int bin = (int) std::lround (freq / (rate / 2048.0));
        EXPECT_LT (r.shownDb[(size_t) bin], -1.0f) << freq;
        for (int k = 1; k < shape::LiveSuppressor::numBins - 1; ++k)
            ASSERT_NEAR (r.filterDb[(size_t) k], r.shownDb[(size_t) k], 0.5) << freq << " Hz, bin " << k;
    }
}

TEST (LiveSuppressor, TurnsAResonanceDownAboutAsFarAsTheSpectralSuppressor)
{
    for (const double freq : { 250.0, 700.0, 2000.0, 9000.0 })
    {
        const auto in = resonantNoise (48000, freq, 9);
        const auto live = run ({ in }, acting(), 100, [] (int) { return true; });

        auto studio = std::make_unique<shape::Suppressor>();
        studio->prepare (rate);
        studio->setSettings (acting());
        auto studioOut = in;
        float* ptr[1] = { studioOut.data() };
        studio->process (ptr, 1, (int) in.size());

        // The first half second is left out so that both suppressors have settled. Each output is
        // read later by its own latency, so all three levels cover the same stretch of input.
        const size_t from = 24000, length = 12000;
        const double before = bandDb (in, from, length, freq);
        const double liveDb = bandDb (live.out[0], from + delay, length, freq) - before;
        const double studioDb = bandDb (studioOut, from + shape::Suppressor::latencySamples, length, freq) - before;
        // Without a clear reduction here the two ratios below would mean little. Reductions are
        // negative: if the studio gives -5 dB, the live one must lie between -7.5 and -3 dB.
        EXPECT_LT (studioDb, -1.5) << freq;
        EXPECT_LT (liveDb, 0.6 * studioDb) << freq << " Hz: studio " << studioDb << " dB";
        EXPECT_GT (liveDb, 1.5 * studioDb) << freq << " Hz: studio " << studioDb << " dB";
    }
}

TEST (LiveSuppressor, SwitchingOnAndOffGlidesWithoutAStep)
{
    // A loud resonance, the layer switched at awkward places: no output step larger than the signal's own.
    Signal in (40000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.5f * (float) std::sin (twoPi * 700.0 * (double) i / rate);
    for (const int blockSize : blockSizes)
    {
        const auto r = run ({ in }, acting(), blockSize,
                            [] (int start) { return (start >= 8000 && start < 20000) || start >= 30000; });
        double largestStep = 0.0;
        for (size_t i = delay + 1; i < in.size(); ++i)
            largestStep = std::max (largestStep, (double) std::abs (r.out[0][i] - r.out[0][i - 1]));
        // The steepest slope of the sine, amplitude times angular frequency per sample: about
        // 0.046. A jump in gain would add to it and pass the 5 % margin.
        const double ownStep = 0.5 * twoPi * 700.0 / rate;
        EXPECT_LT (largestStep, 1.05 * ownStep) << blockSize;
    }
}

TEST (LiveSuppressor, AllocatesNothingWhileItRuns)
{
    auto sup = std::make_unique<shape::LiveSuppressor>();
    sup->prepare (rate);
    sup->setSettings (acting());
    auto a = resonantNoise (8192, 1500.0, 1), b = a;
    float* ptrs[2] = { a.data(), b.data() };
    // Created after the suppressor is prepared and the signals are built, so that their
    // allocations are not counted.
    const testing_support::AllocationCounter counter;
    for (const int blockSize : { 64, 128, 813 })
    {
        // On, off, then on again, so the count covers switching in both directions as well as
        // steady running.
        sup->setRunning (blockSize != 128);
        for (int start = 0; start + blockSize <= 8192; start += blockSize)
        {
            float* at[2] = { ptrs[0] + start, ptrs[1] + start };
            sup->process (at, 2, blockSize);
        }
    }
    EXPECT_EQ (counter.count(), 0u);
}
