#pragma once

#include "family/FramePeriod.h"

#include <cstdint>

namespace corvanel
{
/** The window's timer as it decides, tick by tick, whether to analyse: it fires every editorTickSeconds, copies the
    newest frame of the capture rings (MixSpectrum::fftSize samples), and holds the analysis when nothing new arrived
    or when the newest heldLevelSamples read below heldBelowLevel (see signalLevel). The offline tool plays the same
    rule against audio time. Pure bookkeeping, no clock of its own: the caller gives every tick its time. */
inline constexpr double editorTickSeconds = family::framePeriodSeconds;
inline constexpr int heldLevelSamples = 4096;

// A frame whose newest samples read below this level is held rather than analysed.
inline constexpr double heldBelowLevel = 1.0e-4;

// The window shows that the analysis is held once audio has been missing or silent for longer than this.
inline constexpr double heldAfterSeconds = 0.4;

// The smoothing step a frame stands for: the time since the previous tick, analysed or held, kept to 5 to 250 ms.
float smoothingStep (double now, double lastTick) noexcept;

/** One per window (message thread). Each tick: fresh = noteCount (samples written so far); then, with the level of
    the newest heldLevelSamples, either analyse (now), which gives the step both analysers smooth this frame with, or
    hold (now). */
class TickRule
{
public:
    /** Notes the processor's running count of written samples at this tick. Returns whether it moved since the
        previous tick, i.e. whether new audio arrived. */
    bool noteCount (std::int64_t count) noexcept;

    // Whether a tick analyses a frame: new audio arrived and it is loud enough.
    static bool analyses (bool fresh, double level) noexcept;

    /** The same rule on the frame's newest heldLevelSamples of each channel, with the level measured only as far as
        the answer needs (levelReaches). */
    static bool analyses (bool fresh, const float* newestLeft, const float* newestRight) noexcept;

    /** A tick that analyses nothing: once audio has been missing for more than heldAfterSeconds the analysis counts
        as held. */
    void hold (double now) noexcept;

    // A tick that passes without looking at the audio at all: only the time moves on.
    void pass (double now) noexcept { lastTick = now; }

    // A tick that analyses a frame: the hold ends, and the returned step is what the analysers smooth with.
    float analyse (double now) noexcept;

    bool isHeld() const noexcept { return held; }

    // The display starts again at now: not held, and the hold is measured from now.
    void restart (double now) noexcept
    {
        held = false;
        lastAudio = now;
    }

private:
    std::int64_t lastCount = 0;
    double lastTick = 0.0, lastAudio = 0.0;
    bool held = false;
};

/** The timer's rhythm against audio time instead of the wall clock: a tick falls due every editorTickSeconds of
    audio, and it sees whatever the last finished block left in the capture rings. The offline tool plays files by
    it, and the window's tests drive the window's ticks by it, so that both measure the very same frames whatever
    the block size. */
class AudioTicks
{
public:
    explicit AudioTicks (double sampleRate) noexcept : rate (sampleRate) {}

    /** Whether, with samplesSoFar played, another tick has fallen due; when one has, it becomes the current tick.
        Call it until it says no: a block longer than a tick lets several fall due. */
    bool nextDue (std::int64_t samplesSoFar) noexcept
    {
        // A tick whose time is a whole sample falls due at that sample: the product carries a rounding error of
        // far less than a millionth of a sample, which would otherwise make such a tick wait a block.
        if ((double) samplesSoFar < (double) (ticks + 1) * editorTickSeconds * rate - 1.0e-6)
            return false;
        ++ticks;
        return true;
    }

    // Ticks so far; the first tick is 1.
    std::int64_t count() const noexcept { return ticks; }

    // The current tick's time in seconds of audio.
    double now() const noexcept { return (double) ticks * editorTickSeconds; }

private:
    double rate;
    std::int64_t ticks = 0;
};
} // namespace corvanel
