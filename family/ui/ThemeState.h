#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace family
{

/** Light or dark, with two stores: the project's state tree property
    "darkMode" (saved with the host's project, preferred whenever it exists)
    and fallback, the choice last made in any window, which a new instance
    reads from the shared settings file when it is constructed.

    A plain record that the processor owns, bound to its parameter tree's state
    (a reference to the member, so a restored state is seen at once). Message
    thread only: the tree is written there, and flip() and fallbackFromSettings()
    open settings files. Window parts ask isDark() on their timer ticks and
    follow; nothing is pushed to them. */
struct ThemeState
{
    juce::ValueTree& tree;
    bool fallback = false;

    bool isDark() const;

    /** The theme button's action: the opposite of isDark() becomes the
        project's choice and the fallback, and is written to the shared
        settings file at once, so instances created afterwards start with it.
        Returns the new value. */
    bool flip();

    /** The options of a family settings file of that folder and application
        name; ("Velmarsh", "Plugins") is the shared settings file. */
    static juce::PropertiesFile::Options options (const juce::String& folderName, const juce::String& applicationName);

    /** The fallback for a new instance: the shared file's "darkMode", whose
        default is the "darkMode" of an older file (its folder and application
        name given), whose default is light. Both files are only read. */
    static bool fallbackFromSettings (const juce::String& olderFolderName, const juce::String& olderApplicationName);
};

} // namespace family
