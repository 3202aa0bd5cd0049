#pragma once

#include <array>
#include <cstdint>

namespace family
{

/** Four-times oversampling peak reader for one channel.

    A 127-tap Blackman-windowed sinc split into four 32-tap phases, each phase
    normalised to unity gain at DC so that a steady level reads the same in
    every phase. */
class TruePeak
{
public:
    TruePeak() noexcept;

    /** Takes the next sample and returns the largest magnitude among the four
        interpolated values ending at it (the sample itself is phase 3, delayed,
        so callers still compare against |x|). */
    float push (float x) noexcept;

    std::array<float, 128> coefficients{};
    std::array<float, 32> recentSamples{};
    std::int32_t position = 0;
};

} // namespace family
