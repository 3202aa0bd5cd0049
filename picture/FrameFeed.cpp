/*
 * Carries one captured frame from look() to analyse() in a shared pair of scratch buffers, so the
 * two must run in that order within one tick.
 */
#include "picture/FrameFeed.h"

FrameFeed::FrameFeed() : scratchLeft ((size_t) frameSize), scratchRight ((size_t) frameSize) {}

bool FrameFeed::look (bool fresh, const AnalysisTap& beforeTap) noexcept
{
    constexpr int levelSamples = corvanel::heldLevelSamples;
    beforeTap.readNewest (scratchLeft.data(), scratchRight.data(), frameSize);
    // Only the last heldLevelSamples of the frame, its newest audio, decide the level.
    return corvanel::TickRule::analyses (fresh, scratchLeft.data() + frameSize - levelSamples,
                                         scratchRight.data() + frameSize - levelSamples);
}

bool FrameFeed::peek (bool fresh, const AnalysisTap& beforeTap) noexcept
{
    constexpr int levelSamples = corvanel::heldLevelSamples;
    if (!fresh)
        return false;
    beforeTap.readNewest (scratchLeft.data(), scratchRight.data(), levelSamples);
    return corvanel::TickRule::analyses (fresh, scratchLeft.data(), scratchRight.data());
}

void FrameFeed::analyse (double now, corvanel::MixSpectrum& before, const AnalysisTap* afterTap,
                         corvanel::MixSpectrum* after) noexcept
{
    const float seconds = rule.analyse (now);
    before.analyse (scratchLeft.data(), scratchRight.data(), seconds);
    if (after != nullptr && afterTap != nullptr)
    {
        // This overwrites the Before frame, so it has to come after before.analyse(). Both
        // analysers get the same seconds, which keeps their smoothing in step.
        afterTap->readNewest (scratchLeft.data(), scratchRight.data(), frameSize);
        after->analyse (scratchLeft.data(), scratchRight.data(), seconds);
    }
}
