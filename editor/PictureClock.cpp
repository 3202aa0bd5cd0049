/*
 * Gathers what the processor offers into one set of sources and turns it, tick by tick, into the
 * picture and the progress of a Learn. On each tick the feed decides whether there is new audio to
 * analyse or the last result is held; either way the picture is then updated from the Before or
 * After spectrum. The listening flag and its count are shared state: startLearn() and reset() set
 * them, and tick() advances the count.
 */
#include "editor/PictureClock.h"

#include "analysis/LearnCore.h"
#include "plugin/ParameterIds.h"
#include "plugin/PluginProcessor.h"

#include <array>
#include <cmath>

namespace
{
// Every choice parameter's index, held within its choices.
int choiceIndex (CorvanelProcessor& p, const char* id)
{
    // A parameter that is missing or not a choice counts as having one choice, which leaves only
    // index 0.
    const auto* parameter = dynamic_cast<juce::AudioParameterChoice*> (p.parameters.getParameter (id));
    return family::choiceIndex (p.parameters.getRawParameterValue (id),
                                parameter != nullptr ? parameter->choices.size() : 1);
}

} // namespace

PictureSources pictureSources (CorvanelProcessor& processor, bool editMode, const corvanel::Spectrum& shapingDb)
{
    PictureSources s;
    s.samplesProcessed = processor.samplesProcessed.load();
    // The taps are pointed to, not copied, so the sources must not outlive the processor.
    s.beforeTap = &processor.beforeTap;
    s.afterTap = &processor.afterTap;
    s.analysisRate = processor.analysisRate;
    s.showAfter = choiceIndex (processor, parameterIds::view) == 1;

    auto& settings = s.settings;
    settings.mode = corvanel::modeFromIndex (choiceIndex (processor, parameterIds::mode));
    settings.averageIndex = choiceIndex (processor, parameterIds::avg);
    settings.toleranceIndex = choiceIndex (processor, parameterIds::tol);
    settings.target = processor.currentCurve (choiceIndex (processor, parameterIds::target));
    settings.editMode = editMode;
    settings.shapingDb = shapingDb;

    s.activity = processor.liveActivity();
    return s;
}

PictureClock::Tick PictureClock::tick (double now, const PictureSources& sources)
{
    Tick t;
    const bool fresh = feed.noteCount (sources.samplesProcessed);
    // The count is noted even without a Before tap; only the look at the tap is skipped.
    const bool analyses = sources.beforeTap != nullptr && feed.look (fresh, *sources.beforeTap);
    if (analyses)
    {
        beforeSpectrum.sampleRate = afterSpectrum.sampleRate = (float) sources.analysisRate;
        feed.analyse (now, beforeSpectrum, sources.afterTap, &afterSpectrum);
        t.analysed = true;
        if (listening)
        {
            // Without a Learn to finish, the count stops where Learn would have ended.
            t.learnDue = learnTicks >= corvanel::learnMaxTicks - 1;
            if (learnTicks < corvanel::learnMaxTicks)
                ++learnTicks;
        }
    }
    else
    {
        feed.hold (now);
        // Held ticks leave learnTicks alone, so silence uses up none of the Learn.
        t.waiting = listening && feed.isHeld();
    }

    const auto& shown = sources.showAfter ? afterSpectrum : beforeSpectrum;
    picture.update (shown, sources.settings, sources.activity, now, analyses);
    return t;
}

void PictureClock::reset (double now)
{
    beforeSpectrum.reset();
    afterSpectrum.reset();
    picture.forgetProblems();
    listening = false;
    learnTicks = 0;
    feed.restart (now);
}

void PictureClock::startLearn() noexcept
{
    listening = true;
    learnTicks = 0;
}

std::string waitingMessage (corvanel::Mode mode)
{
    return std::string ("Waiting for ") + (mode == corvanel::Mode::Speech ? "the voice" : "music") +
           ". Learning holds until it plays again.";
}
