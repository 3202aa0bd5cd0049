#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace family
{

/** Whether pop-up help is on: the shared settings file's "help" (on when
    absent), read at most once every 500 ms, so tooltips and repaints can ask
    many times a second while a change made in another window or process still
    shows here within half a second.

    Message thread only (tooltip timer, painting, the help button): the cache
    has no lock. It opens the settings file, so never on the audio thread. */
bool helpOn();

/** The help button's click: turns help off when it is on and on when it is
    off, writes that to the settings file at once and into the cache (so this
    window follows even when the file cannot be written, until the next
    re-read). Returns the new setting. Message thread only. */
bool toggleHelp();

/** The options of the shared settings file, as the help setting uses it. */
juce::PropertiesFile::Options helpSettingsOptions();

/** The process-wide cache behind helpOn(), shared by every window of every
    instance in the process. */
struct HelpCache
{
    static constexpr juce::uint32 maxAgeMs = 500;

    bool cached = true;        // the last value read from the file
    juce::uint32 lastRead = 0; // JUCE's millisecond counter at that read; 0 = never read

    /** Whether the file must be read again at now (the millisecond counter
        wraps after 49 days, so the age is an unsigned difference). */
    bool isStale (juce::uint32 now) const noexcept { return lastRead == 0 || now - lastRead > maxAgeMs; }
};

HelpCache& helpCache() noexcept;

} // namespace family
