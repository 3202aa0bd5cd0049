#pragma once

#include "analysis/MixSpectrum.h"
#include "analysis/Picture.h"
#include "analysis/TickRule.h"
#include "analysis/WholeRecording.h"
#include "family/AnalysisTap.h"
#include "picture/FrameFeed.h"

#include <cstdint>
#include <memory>
#include <vector>

// The first tick to analyse so that at least `frames` analysed frames, plus two seconds to settle the smoother, come
// before the end; recorded holds each tick's outcome from a level-only pass.
std::int64_t tailStartTick (const std::vector<std::uint8_t>& recorded, int frames);

/** The audio-time twin of the window's PictureClock: the window's timer played back against audio time instead of
    the wall clock, for the offline tool and the standalone program's renders. Every tick of audio it copies the
    newest frame of the Before tap and, by the window's own tick rule, either holds or lets the Before analyser (and
    the After analyser, when there is one) measure a frame, exactly as the plug-in's window does while the host
    plays. */
class AudioTimeClock
{
public:
    static constexpr double tickSeconds = corvanel::editorTickSeconds;
    static constexpr int frameSize = corvanel::MixSpectrum::fftSize;

    AudioTimeClock (double sampleRate, bool withAfter);

    corvanel::MixSpectrum before;
    std::unique_ptr<corvanel::MixSpectrum> after;

    /** Call after every processed block, with the number of samples processed so far (from the start of this
        clock's playback) and the taps that block wrote. Returns how many of the ticks that fell due analysed a
        frame (0 or 1 at the usual block sizes). */
    int advance (std::int64_t samplesSoFar, const AnalysisTap& beforeTap, const AnalysisTap* afterTap);

    bool isHeld() const noexcept { return feed.isHeld(); }

    /** Ticks before this index keep only the timing: no level check and no analysis. The verdict reads only the
        newest frames, and the smoother forgets a frame in well under a second, so measuring the last stretch of a
        long file gives the same picture for a fraction of the work. */
    std::int64_t analyseFrom = 0;

    /** When set, only the level check runs (nothing is analysed) and each tick's outcome is appended: 1 when the
        window would have analysed a frame, 0 when it would have held. */
    std::vector<std::uint8_t>* record = nullptr;

    /** When set, every tick that looks at the audio also works out the graph's picture from the Before analyser,
        as the window's timer does, with these settings and no layer activity. */
    corvanel::Picture* picture = nullptr;
    corvanel::PictureSettings pictureSettings;

    /** When set, every frame analysed is logged: the Before analyser's into beforeLog, the After one's into
        afterLog, for a judgement or a Learn over the whole recording. */
    corvanel::FrameLog* beforeLog = nullptr;
    corvanel::FrameLog* afterLog = nullptr;

private:
    corvanel::AudioTicks ticks;
    FrameFeed feed;
};
