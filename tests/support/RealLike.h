#pragma once

#include "tests/support/Signals.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

/** Signals with the traits of real recordings that decide how a limiter and a loudness target behave: a voice's
    peaky pulses, pauses and plosives; a dense master's flat crest; a quiet recording's wide range; a clipped
    master's flat tops. Two channels each, the same for the same seed. */
namespace testing_support
{
using Stereo = std::vector<std::vector<float>>;

// A two-pole resonator (a formant) run over the signal.
inline void resonate (std::vector<float>& x, double frequency, double bandwidth, double rate)
{
    const double r = std::exp (-std::numbers::pi * bandwidth / rate);
    const double a1 = -2.0 * r * std::cos (2.0 * std::numbers::pi * frequency / rate), a2 = r * r;
    const double g = 1.0 - r;
    double y1 = 0.0, y2 = 0.0;
    for (auto& v : x)
    {
        const double y = g * v - a1 * y1 - a2 * y2;
        y2 = y1;
        y1 = y;
        v = (float) y;
    }
}

/** The signal low-passed at `fraction` of the rate by a 101-tap Blackman-windowed sinc: what a recording's
    converter leaves of noise, which never reaches the top of the band at full level. */
inline std::vector<float> bandLimited (const std::vector<float>& x, double fraction = 0.4)
{
    constexpr int taps = 101, centre = taps / 2;
    std::vector<double> h (taps);
    double sum = 0.0;
    for (int i = 0; i < taps; ++i)
    {
        const double t = i - centre;
        const double sinc =
            t == 0 ? 2.0 * fraction : std::sin (2.0 * std::numbers::pi * fraction * t) / (std::numbers::pi * t);
        const double w = 0.42 - 0.5 * std::cos (2.0 * std::numbers::pi * i / (taps - 1)) +
                         0.08 * std::cos (4.0 * std::numbers::pi * i / (taps - 1));
        sum += h[(std::size_t) i] = sinc * w;
    }
    std::vector<float> y (x.size());
    for (std::size_t n = 0; n < x.size(); ++n)
    {
        double v = 0.0;
        for (int i = 0; i < taps; ++i)
            if (n + (std::size_t) centre >= (std::size_t) i && n + (std::size_t) centre - (std::size_t) i < x.size())
                v += h[(std::size_t) i] * x[n + (std::size_t) centre - (std::size_t) i];
        y[n] = (float) (v / sum);
    }
    return y;
}

inline void scaleToPeak (Stereo& s, float peak)
{
    float largest = 0.0f;
    for (const auto& c : s)
        for (float v : c)
            largest = std::max (largest, std::fabs (v));
    if (largest > 0.0f)
        for (auto& c : s)
            for (auto& v : c)
                v *= peak / largest;
}

/** Speech: a buzz at a wandering pitch through three formants, in syllables of four or five a second, phrases of
    two to four seconds with half-second pauses, and a plosive burst opening some syllables. */
inline Stereo speechLike (double rate, double seconds, unsigned seed = 1, float peak = 0.5f)
{
    const int n = (int) (rate * seconds);
    std::mt19937 gen (seed);
    std::uniform_real_distribution<double> u (0.0, 1.0);
    std::vector<float> buzz ((std::size_t) n), noise = bandLimited (gaussianNoise (n, 1.0f, seed + 7));
    std::vector<float> envelope ((std::size_t) n, 0.0f), plosive ((std::size_t) n, 0.0f);
    double phase = 0.0, pitch = 110.0 + 40.0 * u (gen);
    int i = 0;
    while (i < n)
    {
        const int phrase = (int) (rate * (2.0 + 2.0 * u (gen)));
        for (int end = std::min (n, i + phrase); i < end;)
        {
            const int syllable = (int) (rate * (0.16 + 0.1 * u (gen)));
            const bool burst = u (gen) < 0.3;
            for (int k = 0; k < syllable && i < n; ++k, ++i)
            {
                const double t = (double) k / syllable;
                envelope[(std::size_t) i] = (float) std::pow (std::sin (std::numbers::pi * t), 0.7);
                if (burst && k < (int) (0.012 * rate))
                    plosive[(std::size_t) i] = 1.0f;
            }
        }
        i += (int) (rate * 0.5);
    }
    for (int k = 0; k < n; ++k)
    {
        pitch += (u (gen) - 0.5) * 0.5;
        pitch = std::clamp (pitch, 90.0, 200.0);
        phase += pitch / rate;
        if (phase >= 1.0)
            phase -= 1.0;
        buzz[(std::size_t) k] = (float) (phase < 0.1 ? 1.0 - phase * 10.0 : 0.0);
    }
    std::vector<float> voiced = buzz, formant2 = buzz, formant3 = buzz;
    resonate (voiced, 650.0, 80.0, rate);
    resonate (formant2, 1200.0, 100.0, rate);
    resonate (formant3, 2600.0, 150.0, rate);
    std::vector<float> voice ((std::size_t) n);
    for (std::size_t k = 0; k < voice.size(); ++k)
        voice[k] = (voiced[k] + 0.6f * formant2[k] + 0.3f * formant3[k]) * envelope[k] + 0.8f * noise[k] * plosive[k];
    Stereo s{ voice, voice };
    scaleToPeak (s, peak);
    return s;
}

/** A dense master: pink-ish noise under a steady beat of chords, the crest factor of loud pop music. */
inline Stereo denseMusic (double rate, double seconds, unsigned seed = 2, float peak = 0.9f)
{
    const int n = (int) (rate * seconds);
    Stereo s;
    for (unsigned c = 0; c < 2; ++c)
    {
        auto x = gaussianNoise (n, 0.2f, seed + c);
        // A gentle low-pass: about pink over the mid band.
        double y = 0.0;
        for (auto& v : x)
            v = (float) (y += 0.2 * (v - y));
        for (const double f : { 55.0, 110.0, 220.0, 330.0, 440.0, 660.0 })
            addSine (x, f * (1.0 + 0.002 * c), rate, 0.08);
        // Kick every half second.
        for (int k = 0; k < n; ++k)
        {
            const double t = std::fmod ((double) k / rate, 0.5);
            x[(std::size_t) k] += (float) (0.5 * std::exp (-t * 30.0) * std::sin (2.0 * std::numbers::pi * 60.0 * t));
        }
        s.push_back (x);
    }
    scaleToPeak (s, peak);
    return s;
}

/** Quiet classical: slow swells of a few partials from pianissimo to forte, peaks rare and far above the mean. */
inline Stereo quietClassical (double rate, double seconds, unsigned /*seed*/ = 3, float peak = 0.3f)
{
    const int n = (int) (rate * seconds);
    Stereo s (2, std::vector<float> ((std::size_t) n, 0.0f));
    for (int k = 0; k < n; ++k)
    {
        const double t = (double) k / rate;
        const double swell = 0.02 + 0.98 * std::pow (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * t / 9.0), 3.0);
        double v = 0.0;
        for (int h = 1; h <= 6; ++h)
            v += std::sin (2.0 * std::numbers::pi * 196.0 * h * t + h) / h;
        s[0][(std::size_t) k] = (float) (swell * v);
        s[1][(std::size_t) k] = (float) (swell * v * 0.9);
    }
    scaleToPeak (s, peak);
    return s;
}

/** A loud master, clipped flat at full scale: its points between samples lie above 0 dBFS. */
inline Stereo clippedMaster (double rate, double seconds, unsigned seed = 4)
{
    auto s = denseMusic (rate, seconds, seed, 1.6f);
    for (auto& c : s)
        for (auto& v : c)
            v = std::clamp (v, -1.0f, 1.0f);
    return s;
}
} // namespace testing_support
