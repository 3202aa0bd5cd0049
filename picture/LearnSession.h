#pragma once

#include "analysis/LearnCore.h"

/** One Learn as the user presses it: from start() it counts the frames the Before analyser measures, and finish()
    turns the newest of them into a plan. The window's clock and the offline tool's audio-time clock both count and
    finish through this one class, so a Learn in the window and a Learn over a file give the same plan for the same
    audio and settings. */
class LearnSession
{
public:
    void start() noexcept
    {
        listening = true;
        count = 0;
    }

    // Forgets the Learn in progress without a plan.
    void stop() noexcept
    {
        listening = false;
        count = 0;
    }

    /** Counts one analysed frame while listening. Returns true on Learn's longest stretch (the learnMaxTicks-th
        frame) and on every frame after it, when Learn is due to finish; the count itself stops there. */
    bool countAnalysedFrame() noexcept
    {
        if (!listening)
            return false;
        const bool due = count >= corvanel::learnMaxTicks - 1;
        if (count < corvanel::learnMaxTicks)
            ++count;
        return due;
    }

    bool isListening() const noexcept { return listening; }
    int frames() const noexcept { return count; }

    // Learn has not heard enough to plan: it keeps listening (the window) or fails (a file).
    bool tooShort() const noexcept { return corvanel::learnTooShort (count); }

    /** Stops listening and plans from the Learn period's frames of before. An empty plan (isEmptyPlan) is still a
        plan: the caller decides whether it only replaces the suggestion. */
    corvanel::LearnOutcome finish (const corvanel::MixSpectrum& before, const corvanel::Curve& target,
                                   corvanel::Mode mode, float tolerance)
    {
        listening = false;
        return corvanel::makeLearnPlan (corvanel::gatherLearnInput (before, target, mode, tolerance, count));
    }

private:
    bool listening = false;
    int count = 0;
};
