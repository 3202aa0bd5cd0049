#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace family
{

/** The shared settings file: one small XML property file per user that every
    plug-in of the family reads and writes, so a choice made in one window is
    the default of every window opened afterwards, in any project.

    The one pattern of use: build the options, construct a PropertiesFile from
    them (that reads the file), read one key or set one, saveIfNeeded() after a
    set (JUCE writes a temporary file and renames it over the old one), and let
    the file object go. No file object outlives one operation and no component
    keeps one open, so several windows and processes can share the file
    without a lock: the last writer decides.

    Message thread only: these read and write files, and PropertiesFile starts
    a timer when a value is set. Never call any of this on the audio thread. */
namespace settings
{
    inline constexpr const char* folderName = "Velmarsh";
    inline constexpr const char* applicationName = "Plugins";

    inline constexpr const char* scaleKey = "scale";       // double, 1.0 when absent
    inline constexpr const char* helpKey = "help";         // bool, true when absent
    inline constexpr const char* darkModeKey = "darkMode"; // bool, false when absent
    inline constexpr const char* truePeakKey = "truePeak"; // bool, false when absent
} // namespace settings

/** The folder a settings file of that folder name lies in. On Linux and the
    BSDs: $XDG_CONFIG_HOME/<folderName> when the variable holds an absolute
    path, else ~/.config/<folderName> (JUCE's own default would be a visible
    folder in the home directory). Elsewhere JUCE's default location. */
juce::File settingsFolder (const juce::String& folderName);

/** The options of a family settings file: suffix ".settings", "Application
    Support" on macOS, a 3000 ms save delay, XML, no inter-process lock, every
    other option off. On Linux the folder name is the absolute path of
    settingsFolder(), so a PropertiesFile constructed from these options opens
    the file there. */
juce::PropertiesFile::Options settingsOptions (const juce::String& folderName, const juce::String& applicationName);

/** The options of the shared settings file ("Velmarsh", "Plugins"). */
juce::PropertiesFile::Options sharedSettingsOptions();

/** The shared settings file as the level meters use it. */
juce::PropertiesFile::Options meterSettingsOptions();

/** One key read as a bool: "1", "0", "true" or "false" (any case). A missing
    or unreadable file, a missing key or a value of another type gives the
    fallback. */
bool readBoolSetting (const juce::PropertiesFile::Options& options, const juce::String& key, bool fallback);

/** One key read as a finite number written in full; anything else gives the
    fallback, as in readBoolSetting(). */
double readNumberSetting (const juce::PropertiesFile::Options& options, const juce::String& key, double fallback);

/** Sets one key and saves the file at once, keeping the other keys. Returns
    whether the file was written; a file that cannot be written leaves the
    setting unsaved, and the next read brings back what the file holds. */
bool writeSetting (const juce::PropertiesFile::Options& options, const juce::String& key, const juce::var& value);

/** The meters' stored peak mode ("truePeak"; sample peak when absent). */
bool truePeakPreferred();

} // namespace family
