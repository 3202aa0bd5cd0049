#include "cli/EditorClock.h"

#include <algorithm>

namespace qmz::cli
{
std::int64_t tailStartTick (const std::vector<std::uint8_t>& recorded, int frames)
{
    // Sixty analysed frames (two seconds) before the window leave the 0.1 s smoother a few parts in a billion
    // from where a full run would have it.
    int wanted = std::max (frames, 1) + 60;
    for (auto i = (std::int64_t) recorded.size() - 1; i >= 0; --i)
        if (recorded[(size_t) i] != 0 && --wanted == 0)
            return i;
    return 0;
}

EditorClock::EditorClock (double sampleRate, bool withAfter)
    : rate (sampleRate), scratchLeft ((size_t) frameSize), scratchRight ((size_t) frameSize)
{
    before.sampleRate = (float) sampleRate;
    if (withAfter)
    {
        after = std::make_unique<corvanel::MixSpectrum>();
        after->sampleRate = (float) sampleRate;
    }
}

int EditorClock::advance (std::int64_t samplesSoFar, const AnalysisTap& beforeTap, const AnalysisTap* afterTap)
{
    constexpr int levelSamples = corvanel::heldLevelSamples;
    int analysed = 0;
    // The timer fires at every tick of audio; it sees whatever the last finished block left in the taps.
    while ((double) samplesSoFar >= (double) (tickIndex + 1) * tickSeconds * rate)
    {
        ++tickIndex;
        const double now = (double) tickIndex * tickSeconds;
        const bool fresh = rule.noteCount (samplesSoFar);

        if (record == nullptr && tickIndex - 1 < analyseFrom)
        {
            rule.pass (now);
            continue;
        }

        beforeTap.readNewest (scratchLeft.data(), scratchRight.data(), frameSize);
        const double level = corvanel::signalLevel (scratchLeft.data() + frameSize - levelSamples,
                                                    scratchRight.data() + frameSize - levelSamples, levelSamples);
        const bool analyses = corvanel::TickRule::analyses (fresh, level);

        if (record != nullptr)
        {
            record->push_back (analyses ? 1 : 0);
            rule.pass (now);
            continue;
        }

        if (!analyses)
        {
            rule.hold (now);
            continue;
        }

        const float seconds = rule.analyse (now);
        before.analyse (scratchLeft.data(), scratchRight.data(), seconds);
        if (after != nullptr && afterTap != nullptr)
        {
            afterTap->readNewest (scratchLeft.data(), scratchRight.data(), frameSize);
            after->analyse (scratchLeft.data(), scratchRight.data(), seconds);
        }
        ++analysed;
    }
    return analysed;
}
} // namespace qmz::cli
