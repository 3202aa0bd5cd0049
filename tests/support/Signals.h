#pragma once

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace testing_support
{

/** length samples of amplitude * sin(2 pi frequency i / sampleRate + phase), computed in double precision and
    rounded to float once. Every test signal built from sines goes through here, so they all agree on the order of
    the arguments and on the arithmetic. */
inline std::vector<float> sine (double frequency, double sampleRate, int length, double amplitude, double phase = 0.0)
{
    std::vector<float> out (static_cast<std::size_t> (length));
    for (int i = 0; i < length; ++i)
        out[static_cast<std::size_t> (i)] =
            static_cast<float> (amplitude * std::sin (2.0 * std::numbers::pi * frequency * i / sampleRate + phase));
    return out;
}

// Adds such a sine, as long as the signal, to it.
inline void addSine (std::vector<float>& signal, double frequency, double sampleRate, double amplitude,
                     double phase = 0.0)
{
    const auto tone = sine (frequency, sampleRate, static_cast<int> (signal.size()), amplitude, phase);
    for (std::size_t i = 0; i < signal.size(); ++i)
        signal[i] += tone[i];
}

/** length samples of Gaussian noise of the given RMS level, the same for the same seed. */
inline std::vector<float> gaussianNoise (int length, float rms, unsigned seed)
{
    std::mt19937 gen (seed);
    std::normal_distribution<float> dist (0.0f, rms);
    std::vector<float> s (static_cast<std::size_t> (length));
    for (auto& v : s)
        v = dist (gen);
    return s;
}

/** length samples of noise spread evenly over -amplitude ... amplitude, the same for the same seed. */
inline std::vector<float> uniformNoise (int length, float amplitude, unsigned seed)
{
    std::mt19937 gen (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> s (static_cast<std::size_t> (length));
    for (auto& v : s)
        v = dist (gen);
    return s;
}

/** The block sizes that DSP is fed in tests: one sample, odd and even sizes that split the engines' internal
    chunks unevenly, and a large block. */
inline constexpr int awkwardBlockSizes[] = { 1, 13, 100, 813, 4096 };

} // namespace testing_support
