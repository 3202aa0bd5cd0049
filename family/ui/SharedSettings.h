#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace family
{

/** The options of a family settings file: the shared one is ("Velmarsh",
    "Plugins"). Every use opens the file for one read or write and lets it go. */
juce::PropertiesFile::Options settingsOptions (const juce::String& folderName, const juce::String& applicationName);

/** The meters' stored peak mode ("truePeak", false when missing). */
bool truePeakPreferred();

/** The stored theme ("darkMode"); the older single-product file is the fallback. */
bool darkModePreferred();

} // namespace family
