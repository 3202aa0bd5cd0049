#pragma once

// JUCE's message loop run by hand, for tests that need timers, repaints and
// async calls without a JUCE application around them.

#include <juce_events/juce_events.h>

// JUCE's Linux message loop: one pass over pending events. Timers and async
// messages only run through it; tests cannot use JUCE's modal loops, which
// the build turns off.
namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace testing_support
{

/** Runs JUCE's message loop for ms milliseconds (timers, repaints, async calls). */
inline void pumpMessages (int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    do
    {
        if (!juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    } while (juce::Time::getMillisecondCounter() < end);
}

/** Runs the message loop until done() holds, for at most ms milliseconds;
    returns whether it came to hold. */
template <typename Condition>
bool pumpUntil (Condition&& done, int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        pumpMessages (10);
    }
    return true;
}

} // namespace testing_support
