#include "plugin/AnalysisTap.h"

#include <algorithm>

// Both directions copy in at most two straight runs, one to the end of the ring and one from its start, rather than
// wrapping the index at every sample: the offline tool passes whole files through these rings.

void AnalysisTap::write (const float* leftIn, const float* rightIn, int numSamples) noexcept
{
    if (rightIn == nullptr)
        rightIn = leftIn;

    // Only the newest size samples of a longer block can stay in the ring.
    const int skip = std::max (0, numSamples - size);
    auto pos = (writePos.load (std::memory_order_relaxed) + skip) & (size - 1);
    for (int done = skip; done < numSamples;)
    {
        const int run = std::min (numSamples - done, size - pos);
        std::copy (leftIn + done, leftIn + done + run, left.begin() + pos);
        std::copy (rightIn + done, rightIn + done + run, right.begin() + pos);
        done += run;
        pos = (pos + run) & (size - 1);
    }
    writePos.store (pos, std::memory_order_release);
}

void AnalysisTap::readNewest (float* leftOut, float* rightOut, int count) const noexcept
{
    count = std::clamp (count, 0, size);
    const auto end = writePos.load (std::memory_order_acquire);
    auto pos = (end - count + size) & (size - 1);
    for (int done = 0; done < count;)
    {
        const int run = std::min (count - done, size - pos);
        std::copy (left.begin() + pos, left.begin() + pos + run, leftOut + done);
        std::copy (right.begin() + pos, right.begin() + pos + run, rightOut + done);
        done += run;
        pos = (pos + run) & (size - 1);
    }
}
