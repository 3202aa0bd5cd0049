/*
 * Hands audio from one writing thread to readers through two rings that share a single write
 * position.
 */
#include "family/AnalysisTap.h"

#include "dsp/SampleRing.h"

#include <algorithm>

namespace
{
constexpr auto mask = static_cast<std::uint32_t> (AnalysisTap::size - 1);
static_assert ((AnalysisTap::size & (AnalysisTap::size - 1)) == 0);
} // namespace

void AnalysisTap::write (const float* leftIn, const float* rightIn, int numSamples) noexcept
{
    if (rightIn == nullptr)
        rightIn = leftIn;

    // Only the newest size samples of a longer block can stay in the ring; the offline tool passes whole files.
    const int skip = std::max (0, numSamples - size);
    const auto start = static_cast<std::uint32_t> (writePos.load (std::memory_order_relaxed) + skip);
    const auto n = static_cast<std::uint32_t> (std::max (0, numSamples - skip));
    shape::writeRing (left.data(), mask, start, leftIn + skip, n);
    shape::writeRing (right.data(), mask, start, rightIn + skip, n);
    // Pairs with the acquire load in readNewest: a reader that sees this position also sees the
    // samples stored before it.
    writePos.store (static_cast<std::int32_t> ((start + n) & mask), std::memory_order_release);
}

void AnalysisTap::readNewest (float* leftOut, float* rightOut, int count) const noexcept
{
    const auto n = static_cast<std::uint32_t> (std::clamp (count, 0, size));
    // The subtraction may wrap below zero, which the power-of-two mask puts right: 8192 samples
    // back from position 100 start at 8292.
    const auto start = static_cast<std::uint32_t> (writePos.load (std::memory_order_acquire)) - n;
    shape::readRing (left.data(), mask, start, leftOut, n);
    shape::readRing (right.data(), mask, start, rightOut, n);
}
