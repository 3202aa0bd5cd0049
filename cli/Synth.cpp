/*
 * Computes test signals from formulas and fixed seeds, without reading any audio. shapedNoise
 * draws a random spectrum, weights it by a level function and transforms it to samples; demoMusic
 * feeds it a target curve bent by bellDb and shelfDb, then adds the beat in the time domain.
 * demoSpeech works sample by sample instead, sending a harmonic source through band-passes whose
 * state and phase carry from one sample to the next, so its loop must run in order.
 */
#include "cli/Synth.h"

#include "analysis/Curves.h"
#include "dsp/Fft.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace qmz::cli
{
namespace
{
    constexpr double pi = std::numbers::pi;

    // A target curve's level at any frequency, interpolated in log frequency like the analysis does.
    double curveLevelDb (const corvanel::Curve& curve, double f)
    {
        const auto& p = curve.points;
        if (p.empty())
            return 0.0;
        // Outside the curve its end levels are held. These two returns also ensure that the search
        // below finds a point with a neighbour before it.
        if (f <= p.front().first)
            return p.front().second;
        if (f >= p.back().first)
            return p.back().second;
        for (size_t j = 1; j < p.size(); ++j)
            if (p[j].first >= f)
            {
                const double f0 = p[j - 1].first, f1 = p[j].first;
                // Between 100 Hz at 0 dB and 1000 Hz at -6 dB, 316 Hz lies halfway in log
                // frequency and gives about -3 dB.
                return p[j - 1].second + (p[j].second - p[j - 1].second) * std::log (f / f0) / std::log (f1 / f0);
            }
        return p.back().second;
    }

    // An RBJ band-pass (constant peak gain) run in double precision, for the formants.
    struct BandPass
    {
        // This band-pass has a b1 of zero, so none is stored. set leaves z1 and z2 alone, which
        // lets a running filter be retuned without restarting it.
        double b0 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;

        void set (double f, double q, double rate)
        {
            const double w = 2.0 * pi * f / rate, alpha = std::sin (w) / (2.0 * q), a0 = 1.0 + alpha;
            b0 = alpha / a0;
            b2 = -alpha / a0;
            a1 = -2.0 * std::cos (w) / a0;
            a2 = (1.0 - alpha) / a0;
        }

        double process (double x)
        {
            const double y = b0 * x + z1;
            z1 = -a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };

    void normalise (std::vector<float>& v, double rms)
    {
        double sum = 0.0;
        for (float x : v)
            sum += (double) x * x;
        const double now = std::sqrt (sum / (double) std::max<size_t> (v.size(), 1));
        // Silence stays silence here; scaling it would divide by zero.
        if (now > 0.0)
            for (float& x : v)
                x = (float) (x * rms / now);
    }
} // namespace

std::vector<float> shapedNoise (int length, double sampleRate, std::uint32_t seed,
                                const std::function<double (double)>& levelDb, double rms)
{
    // Finds the smallest power of two that holds length: 192000 samples take order 18, which is
    // 262144.
    int order = 1;
    while ((1 << order) < length)
        ++order;
    const int n = 1 << order;

    shape::Fft fft (order);
    std::vector<float> data ((size_t) (2 * n), 0.0f);
    std::mt19937 rng (seed);
    std::normal_distribution<float> gauss (0.0f, 1.0f);
    for (int k = 1; k < n / 2; ++k)
    {
        const double f = k * sampleRate / n;
        // Dividing the amplitude by the root of f makes the power fall as 1/f, which is pink; a
        // level of +20 dB multiplies the amplitude by 10.
        const double amplitude = f < 15.0 ? 0.0 : std::pow (10.0, levelDb (f) / 20.0) / std::sqrt (f);
        data[(size_t) (2 * k)] = (float) (amplitude * gauss (rng));
        data[(size_t) (2 * k + 1)] = (float) (amplitude * gauss (rng));
    }
    fft.performRealOnlyInverseTransform (data.data());

    // The level is set after the cut, so that rms holds for the samples returned and not for the
    // longer transform.
    std::vector<float> out (data.begin(), data.begin() + length);
    normalise (out, rms);
    return out;
}

double bellDb (double frequency, double centreHz, double gainDb, double octaves)
{
    // Half of octaves away from the centre the bell keeps about 61% of its gain, and a full
    // octaves away about 14%.
    const double x = std::log2 (frequency / centreHz) / octaves;
    return gainDb * std::exp (-2.0 * x * x);
}

double shelfDb (double frequency, double cornerHz, double gainDb)
{
    return gainDb / (1.0 + std::pow (cornerHz / frequency, 2.0));
}

std::vector<std::vector<float>> demoMusic (double sampleRate)
{
    const int length = (int) (4.0 * sampleRate);
    const auto& balanced = corvanel::builtinCurves().front();
    // The mix sits on the Balanced target apart from its three faults.
    auto level = [&balanced] (double f)
    { return curveLevelDb (balanced, f) + bellDb (f, 300.0, 6.0, 0.6) + shelfDb (f, 5000.0, -9.0); };

    // Each channel gets its own seed, so the noise differs between left and right, while the ring
    // added below is the same in both.
    std::vector<std::vector<float>> mix;
    for (std::uint32_t channel = 0; channel < 2; ++channel)
        mix.push_back (shapedNoise (length, sampleRate, 101 + channel, level, 0.08));

    // A beat at 120 BPM pumps the bed, and every hit rings a resonance at 2.5 kHz.
    const double beat = 0.5;
    for (int i = 0; i < length; ++i)
    {
        const double t = i / sampleRate;
        const double since = std::fmod (t, beat);
        const double pump = 0.75 + 0.35 * std::exp (-since / 0.12);
        // 2500 Hz makes 1250 whole cycles per beat, so the sine is at zero when each hit restarts
        // the decay and the ring begins without a click.
        const double ring = 0.05 * std::exp (-since / 0.25) * std::sin (2.0 * pi * 2500.0 * t);
        for (auto& channel : mix)
            channel[(size_t) i] = (float) (channel[(size_t) i] * pump + ring);
    }
    return mix;
}

std::vector<std::vector<float>> demoSpeech (double sampleRate)
{
    const int length = (int) (4.0 * sampleRate);
    std::vector<float> voice ((size_t) length, 0.0f);

    // Vowels as (F1, F2, F3), one per syllable.
    const double formants[][3] = { { 730, 1090, 2440 }, { 270, 2290, 3010 }, { 530, 1840, 2480 },
                                   { 570, 840, 2410 },  { 440, 1020, 2240 }, { 660, 1720, 2410 } };
    BandPass f1, f2, f3, hiss;
    hiss.set (7000.0, 1.2, sampleRate);
    std::mt19937 rng (7);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);

    const double syllable = 0.22;
    double phase = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double t = i / sampleRate;
        const int index = (int) (t / syllable);
        const double within = t - index * syllable;
        // Phrases of about 1.1 s with short pauses between them.
        const bool pause = std::fmod (t, 1.3) > 1.1;
        const double envelope = pause ? 0.0 : std::sin (pi * within / syllable);

        // Intonation: each phrase falls from about 190 to 100 Hz, with a little wobble.
        const double f0 = 190.0 - 90.0 * std::fmod (t, 1.3) / 1.3 + 8.0 * std::sin (2.0 * pi * 5.0 * t);
        // The pitch moves all the time, so phase is summed in cycles; computing it as f0 * t would
        // make it jump. Dropping whole cycles changes no harmonic, since k is an integer.
        phase += f0 / sampleRate;
        phase -= std::floor (phase);
        double source = 0.0;
        // Harmonics at 1/k approximate a sawtooth. The limit stays below half the sample rate, so
        // none of them folds back.
        for (int k = 1; k * f0 < std::min (6000.0, sampleRate * 0.45); ++k)
            source += std::sin (2.0 * pi * k * phase) / k;
        source += 0.3 * noise (rng); // breath

        // Sample 0 passes this test, so the filters are set before their first use; with their
        // default zeros they would give silence.
        if (i % 64 == 0)
        {
            const auto& v = formants[index % 6];
            f1.set (v[0], 3.0, sampleRate);
            f2.set (v[1], 5.0, sampleRate);
            f3.set (v[2], 6.0, sampleRate);
        }
        const double vowel = f1.process (source) + 0.6 * f2.process (source) + 0.3 * f3.process (source);

        // Every third syllable starts with a sharp "s".
        const double sibilant = (index % 3 == 0 && within < 0.08 && !pause) ? 1.6 * hiss.process (noise (rng)) : 0.0;
        // The rumble is outside the envelope, so it goes on through the pauses.
        const double rumble = 0.03 * std::sin (2.0 * pi * 50.0 * t) + 0.004 * noise (rng);
        voice[(size_t) i] = (float) (0.25 * vowel * envelope + 0.12 * sibilant + rumble);
    }
    return { voice };
}
} // namespace qmz::cli
