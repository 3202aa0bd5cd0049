#pragma once

// The measuring hosts' test signal: stereo pink noise (Paul Kellet's filter
// on white noise), about -18 dBFS RMS, the same on every run.

#include <array>
#include <random>
#include <vector>

namespace window_cpu
{

/** seconds of pink noise per channel at rate, for a player to loop. */
inline std::array<std::vector<float>, 2> pinkNoise (double rate, int seconds = 10)
{
    const auto n = (size_t) (rate * seconds);
    std::array<std::vector<float>, 2> out{ std::vector<float> (n), std::vector<float> (n) };
    std::mt19937 rng (29);
    std::uniform_real_distribution<float> white (-1.0f, 1.0f);
    for (auto& channel : out)
    {
        float b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
        for (auto& sample : channel)
        {
            const float w = white (rng);
            b0 = 0.99886f * b0 + w * 0.0555179f;
            b1 = 0.99332f * b1 + w * 0.0750759f;
            b2 = 0.96900f * b2 + w * 0.1538520f;
            b3 = 0.86650f * b3 + w * 0.3104856f;
            b4 = 0.55000f * b4 - w * 0.5329522f;
            b5 = -0.7616f * b5 - w * 0.0168980f;
            sample = (b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362f) * 0.11f * 0.6f;
            b6 = w * 0.115926f;
        }
    }
    return out;
}

} // namespace window_cpu
