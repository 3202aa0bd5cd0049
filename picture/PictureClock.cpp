/*
 * Turns each timer tick into either one measured frame for both analysers or a hold, and updates
 * the picture in both cases. The feed decides which it is, and Learn's count moves only on
 * measured frames.
 */
#include "picture/PictureClock.h"

PictureClock::Tick PictureClock::tick (double now, const PictureSources& sources)
{
    Tick t;
    const bool fresh = feed.noteCount (sources.samplesProcessed);
    const bool analyses = sources.beforeTap != nullptr && feed.look (fresh, *sources.beforeTap);
    if (analyses)
    {
        beforeSpectrum.sampleRate = afterSpectrum.sampleRate = (float) sources.analysisRate;
        feed.analyse (now, beforeSpectrum, sources.afterTap, &afterSpectrum);
        t.analysed = true;
        t.learnDue = learn.countAnalysedFrame();
    }
    else
    {
        feed.hold (now);
        t.waiting = learn.isListening() && feed.isHeld();
    }

    const auto& shown = sources.showAfter ? afterSpectrum : beforeSpectrum;
    // The picture is updated on a hold too, with analyses false, from the spectrum the last
    // measured frame left.
    picture.update (shown, sources.settings, sources.activity, now, analyses);
    return t;
}

void PictureClock::reset (double now)
{
    beforeSpectrum.reset();
    afterSpectrum.reset();
    picture.forgetProblems();
    learn.stop();
    feed.restart (now);
}

std::string waitingMessage (corvanel::Mode mode)
{
    return std::string ("Waiting for ") + (mode == corvanel::Mode::Speech ? "the voice" : "music") +
           ". Learning holds until it plays again.";
}
