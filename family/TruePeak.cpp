#include "family/TruePeak.h"

#include <cmath>
#include <numbers>

namespace family
{

TruePeak::TruePeak() noexcept
{
    constexpr double pi = std::numbers::pi;

    for (int i = 0; i < 127; ++i)
    {
        const double x = (i - 63) * 0.25 * pi;
        const double sinc = i == 63 ? 1.0 : std::sin (x) / x;
        const double window = 0.42 - 0.5 * std::cos (2.0 * pi * i / 126.0) + 0.08 * std::cos (4.0 * pi * i / 126.0);
        coefficients[(size_t) i] = (float) (window * sinc);
    }
    coefficients[127] = 0.0f;

    for (size_t phase = 0; phase < 4; ++phase)
    {
        float sum = 0.0f;
        for (size_t t = 0; t < 32; ++t)
            sum += coefficients[4 * t + phase];
        for (size_t t = 0; t < 32; ++t)
            coefficients[4 * t + phase] /= sum;
    }
}

float TruePeak::push (float x) noexcept
{
    const auto newest = (std::uint32_t) (position + 1) & 31u;
    recentSamples[newest] = x;
    position = (std::int32_t) newest;

    // The four phases side by side: each history sample meets four
    // neighbouring coefficients, which maps onto one vector multiply-add.
    std::array<float, 4> y{};
    for (std::uint32_t t = 0; t < 32; ++t)
    {
        const float s = recentSamples[(newest - t) & 31u];
        const float* c = coefficients.data() + 4 * t;
        for (size_t k = 0; k < 4; ++k)
            y[k] += c[k] * s;
    }

    return std::fmax (std::fmax (std::fabs (y[0]), std::fabs (y[1])), std::fmax (std::fabs (y[2]), std::fabs (y[3])));
}

} // namespace family
