#pragma once

#include "analysis/MixSpectrum.h"
#include "analysis/Picture.h"
#include "family/AnalysisTap.h"
#include "picture/FrameFeed.h"
#include "picture/LearnSession.h"

#include <cstdint>
#include <string>

/** Everything one tick of the window's picture reads from outside: the processor's sample count, capture rings,
    analysis rate and layer activity, and the window's choices. A plain record, filled once per tick. */
struct PictureSources
{
    std::int64_t samplesProcessed = 0;
    const AnalysisTap* beforeTap = nullptr;
    const AnalysisTap* afterTap = nullptr;
    double analysisRate = 48000.0;
    bool showAfter = false; // Show "After": the graph measures the processor's output
    corvanel::PictureSettings settings;
    corvanel::LayerActivity activity;
};

/** The window's heartbeat without the window: per tick it pulls new audio into the Before and After analysers (or
    holds), updates the picture, and counts Learn's analysed ticks. The window's timer calls tick() with wall-clock
    seconds every 33 ms; tests and the offline tool call it with audio time.

    Message thread only. Owns both analysers and the scratch frames, all allocated in the constructor; a tick
    allocates only when the problem marks change. */
class PictureClock
{
public:
    struct Tick
    {
        bool analysed = false; // a frame was measured
        bool waiting = false;  // listening, and the audio has been missing long enough to say so
        bool learnDue = false; // listening, and this was the learnMaxTicks-th analysed tick (or a later one)
    };

    Tick tick (double now, const PictureSources& sources);

    // The window opens at now: the first analysed frame is smoothed with the time since then.
    void begin (double now) noexcept
    {
        feed.restart (now);
        feed.pass (now);
    }

    /** The display starts again at now: both analysers forget what they heard, the marks go, Learn stops, and the
        hold is measured from now. */
    void reset (double now);

    // Learn starts counting analysed ticks from zero; the picture stays as it is.
    void startLearn() noexcept { learn.start(); }

    bool isHeld() const noexcept { return feed.isHeld(); }

    corvanel::MixSpectrum beforeSpectrum, afterSpectrum;
    corvanel::Picture picture;
    LearnSession learn;

private:
    FrameFeed feed;
};

// The message that says why Learn's count stands still.
std::string waitingMessage (corvanel::Mode mode);
