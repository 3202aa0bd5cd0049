#include "picture/AudioTimeClock.h"

#include <algorithm>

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

AudioTimeClock::AudioTimeClock (double sampleRate, bool withAfter) : ticks (sampleRate)
{
    before.sampleRate = (float) sampleRate;
    if (withAfter)
    {
        after = std::make_unique<corvanel::MixSpectrum>();
        after->sampleRate = (float) sampleRate;
    }
}

int AudioTimeClock::advance (std::int64_t samplesSoFar, const AnalysisTap& beforeTap, const AnalysisTap* afterTap)
{
    int analysed = 0;
    // The timer fires at every tick of audio; it sees whatever the last finished block left in the taps.
    while (ticks.nextDue (samplesSoFar))
    {
        const double now = ticks.now();
        const bool fresh = feed.noteCount (samplesSoFar);

        if (record == nullptr && ticks.count() - 1 < analyseFrom)
        {
            feed.pass (now);
            continue;
        }

        if (record != nullptr)
        {
            record->push_back (feed.peek (fresh, beforeTap) ? 1 : 0);
            feed.pass (now);
            continue;
        }

        const bool analyses = feed.look (fresh, beforeTap);

        if (analyses)
        {
            feed.analyse (now, before, afterTap, after.get());
            ++analysed;
            if (beforeLog != nullptr)
                beforeLog->add (before);
            if (afterLog != nullptr && after != nullptr)
                afterLog->add (*after);
        }
        else
        {
            feed.hold (now);
        }
        if (picture != nullptr)
            picture->update (before, pictureSettings, {}, now, analyses);
    }
    return analysed;
}
