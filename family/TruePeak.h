#pragma once

#include "simd/Vectors.h"

#include <array>
#include <cstdint>

namespace family
{

/** Four-times oversampling peak reader for one channel.

    A 127-tap Blackman-windowed sinc split into four 32-tap phases, each phase
    normalised to unity gain at DC so that a steady level reads the same in
    every phase.

    Threads: the audio thread only (the meter taps' owner); nothing
    allocates. push() and process() share one history, so they may be mixed. */
class TruePeak
{
public:
    /** Which code process() runs: the portable one, built for every machine,
        or one compiled for AVX2, taken when the processor has it (the AVX
        path runs the portable code). All give the same values, bit for bit,
        as push(). */
    using Path = qmz::simd::VectorPath;

    TruePeak() noexcept;

    /** Takes the next sample and returns the largest magnitude among the four
        interpolated values ending at it (the sample itself is phase 3, delayed,
        so callers still compare against |x|). The plain reference of
        process(). */
    float push (float x) noexcept;

    /** Takes n samples and returns the largest value that push() would have
        returned for any of them (0 when n is 0; a NaN is passed over as the
        meters' comparisons pass it over). Each interpolated value is summed
        over its 32 taps in push()'s order, only four or eight outputs at a time,
        which is what lets it vectorise; the fastest path the processor
        can run is chosen at construction. */
    float process (const float* x, int n) noexcept;

    /** The same on a chosen path, which must be available(); the tests run
        every one the machine has. */
    float process (const float* x, int n, Path path) noexcept;
    static bool available (Path path) noexcept;

    std::array<float, 128> coefficients{};
    std::array<float, 32> recentSamples{};
    std::int32_t position = 0;

private:
    static constexpr int history = 31;
    static constexpr int chunk = 256;

    Path fastest = Path::portable;

    // The 31 samples before a chunk and the chunk itself, oldest first, so
    // that the taps of eight neighbouring outputs are eight neighbouring samples.
    alignas (32) std::array<float, history + chunk> line{};
};

} // namespace family
