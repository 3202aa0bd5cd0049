#pragma once

#include "analysis/MixSpectrum.h"
#include "analysis/TickRule.h"
#include "family/AnalysisTap.h"

#include <cstdint>
#include <vector>

/** The window's tick as far as the audio goes: it notes whether new samples arrived, copies the newest frame of the
    Before capture ring, and by the tick rule either holds or lets the Before and After analysers measure a frame.
    The window's timer and the offline tool's audio-time clock both tick through it, so they hold and analyse alike.

    Message thread (or the offline tool's only thread). The taps are read without a lock while the audio thread may
    write them; a torn frame disturbs one analysis only. The scratch frames are allocated in the constructor. */
class FrameFeed
{
public:
    static constexpr int frameSize = corvanel::MixSpectrum::fftSize;

    FrameFeed();

    // The processor's running sample count at this tick; returns whether it moved since the previous tick.
    bool noteCount (std::int64_t count) noexcept { return rule.noteCount (count); }

    /** Copies the newest frame of beforeTap and returns whether this tick analyses it (fresh audio, loud enough). */
    bool look (bool fresh, const AnalysisTap& beforeTap) noexcept;

    /** Whether this tick would analyse, as look() answers, without copying the frame: only the newest samples that
        the level is taken from. analyse() must not follow. */
    bool peek (bool fresh, const AnalysisTap& beforeTap) noexcept;

    void hold (double now) noexcept { rule.hold (now); }
    void pass (double now) noexcept { rule.pass (now); }
    void restart (double now) noexcept { rule.restart (now); }

    /** Measures the frame that look() copied with before, then the newest frame of afterTap with after (when both
        are given), both with the smoothing step of this tick. */
    void analyse (double now, corvanel::MixSpectrum& before, const AnalysisTap* afterTap,
                  corvanel::MixSpectrum* after) noexcept;

    bool isHeld() const noexcept { return rule.isHeld(); }

private:
    corvanel::TickRule rule;
    std::vector<float> scratchLeft, scratchRight;
};
