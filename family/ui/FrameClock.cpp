#include "family/ui/FrameClock.h"

#include <algorithm>

namespace family
{

FrameClock::FrameClock (juce::Component& window, int periodMsIn, std::function<void()> tickIn)
    : periodMs ((double) juce::jmax (1, periodMsIn))
    , tick (std::move (tickIn))
    , attachment (&window, [this] (double seconds) { refresh (seconds); })
{
    dueMs = juce::Time::getMillisecondCounterHiRes() + periodMs;
    startTimer ((int) periodMs);
}

FrameClock::~FrameClock()
{
    stopTimer();
}

bool FrameClock::takesTick (double nowMs, double dueMs, double refreshIntervalMs) noexcept
{
    return nowMs + 0.5 * refreshIntervalMs >= dueMs;
}

double FrameClock::nextDue (double nowMs, double dueMs, double periodMs) noexcept
{
    // After a stall (a blocked message thread, a suspended machine) the ticks
    // go on from now instead of catching up in a burst.
    return std::max (dueMs + periodMs, nowMs + 0.5 * periodMs);
}

void FrameClock::timerCallback()
{
    const double nowMs = juce::Time::getMillisecondCounterHiRes();
    if (onRefresh)
    {
        if (nowMs - lastRefreshMs < watchPeriods * periodMs)
            return;
        // The refreshes stopped: the window left the screen.
        onRefresh = false;
        startTimer ((int) periodMs);
    }
    dueMs = nowMs + periodMs;
    tick();
}

void FrameClock::refresh (double)
{
    // The refresh's own timestamp runs on the display's clock, which on some
    // platforms is not the one the timer's deadlines use: mixing the two
    // could put the next tick out of reach.
    const double nowMs = juce::Time::getMillisecondCounterHiRes();
    if (!onRefresh)
    {
        // Only a window on screen refreshes: from now on the timer only watches.
        onRefresh = true;
        lastRefreshMs = -1.0;
        startTimer ((int) (watchPeriods * periodMs));
    }
    if (lastRefreshMs >= 0.0)
        refreshIntervalMs = juce::jlimit (0.0, periodMs, nowMs - lastRefreshMs);
    lastRefreshMs = nowMs;
    if (!takesTick (nowMs, dueMs, refreshIntervalMs))
        return;
    dueMs = nextDue (nowMs, dueMs, periodMs);
    tick();
}

} // namespace family
