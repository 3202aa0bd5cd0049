#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace family
{

/** A window's steady tick on the message thread, every periodMs on average.

    While the window is on screen the tick rides on the window's own refresh:
    JUCE wakes the message thread at the display's rate to flush what was
    marked for repainting, and a tick taken in that wake-up is painted in it
    too. A timer of its own would wake the thread once more per tick, and the
    repaints it asked for would wait for the next refresh. On a virtual
    machine each wake-up costs more than most ticks.

    Off screen (before the window's first refresh, or once refreshes stop
    coming, as when a host takes the window off the desktop) a plain timer
    keeps the period. While refreshes come, that timer only watches, a few
    times a second, that they still do.

    A refresh takes the tick when the tick is due within half a refresh, so
    at any display rate the ticks keep the period on average: at 100 Hz they
    come 30 and 40 ms apart, at 60 Hz with every second refresh. */
class FrameClock : private juce::Timer
{
public:
    FrameClock (juce::Component& window, int periodMs, std::function<void()> tick);
    ~FrameClock() override;

    /** Whether the ticks now come with the window's refresh. */
    bool ridesOnRefresh() const noexcept { return onRefresh; }

    /** Whether a refresh at nowMs takes the tick due at dueMs, given the
        interval between refreshes. */
    static bool takesTick (double nowMs, double dueMs, double refreshIntervalMs) noexcept;

    /** The tick due after one taken at nowMs that was due at dueMs. */
    static double nextDue (double nowMs, double dueMs, double periodMs) noexcept;

    // How many periods without a refresh make the timer take over again.
    static constexpr int watchPeriods = 8;

private:
    void timerCallback() override;
    void refresh (double);

    const double periodMs;
    std::function<void()> tick;
    juce::VBlankAttachment attachment;
    bool onRefresh = false;
    double dueMs = 0.0;
    double lastRefreshMs = -1.0;
    double refreshIntervalMs = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FrameClock)
};

} // namespace family
