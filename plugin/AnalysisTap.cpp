#include "plugin/AnalysisTap.h"

#include <algorithm>

void AnalysisTap::write (const float* leftIn, const float* rightIn, int numSamples) noexcept
{
    if (rightIn == nullptr)
        rightIn = leftIn;

    auto pos = writePos.load (std::memory_order_relaxed);
    for (int i = 0; i < numSamples; ++i)
    {
        left[(size_t) pos] = leftIn[i];
        right[(size_t) pos] = rightIn[i];
        pos = (pos + 1) & (size - 1);
    }
    writePos.store (pos, std::memory_order_release);
}

void AnalysisTap::readNewest (float* leftOut, float* rightOut, int count) const noexcept
{
    count = std::clamp (count, 0, size);
    const auto end = writePos.load (std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
    {
        const auto index = (size_t) ((end - count + i + size) & (size - 1));
        leftOut[i] = left[index];
        rightOut[i] = right[index];
    }
}
