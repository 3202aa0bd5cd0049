/*
 * Builds the options that name a settings file and performs single reads and writes with them.
 * Each read or write constructs its own PropertiesFile, so it starts from what is on disk at that
 * moment. settingsFolder() and settingsOptions() depend on each other in opposite directions: on
 * Linux and the BSDs the options ask for the folder, elsewhere the folder comes from the options.
 * Changing one platform branch without the other would make them call each other endlessly.
 */
#include "family/ui/SharedSettings.h"

#include <cmath>

namespace family
{

juce::File settingsFolder (const juce::String& folderName)
{
#if JUCE_LINUX || JUCE_BSD
    // The XDG rule: an unset, empty or relative XDG_CONFIG_HOME means ~/.config.
    const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    const juce::File base (configHome.startsWithChar ('/') ? configHome : juce::String ("~/.config"));
    return base.getChildFile (folderName);
#else
    // The name "settings" only completes a file path, whose last part is dropped again.
    auto options = settingsOptions (folderName, "settings");
    return options.getDefaultFile().getParentDirectory();
#endif
}

juce::PropertiesFile::Options settingsOptions (const juce::String& folderName, const juce::String& applicationName)
{
    juce::PropertiesFile::Options options;
    options.applicationName = applicationName;
    options.filenameSuffix = ".settings";
#if JUCE_LINUX || JUCE_BSD
    // JUCE places the file in ~/<folderName>; an absolute folder name wins over that.
    options.folderName = settingsFolder (folderName).getFullPathName();
#else
    options.folderName = folderName;
#endif
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

juce::PropertiesFile::Options sharedSettingsOptions()
{
    return settingsOptions (settings::folderName, settings::applicationName);
}

juce::PropertiesFile::Options meterSettingsOptions()
{
    return sharedSettingsOptions();
}

bool readBoolSetting (const juce::PropertiesFile::Options& options, const juce::String& key, bool fallback)
{
    const juce::PropertiesFile file (options);
    if (!file.containsKey (key))
        return fallback;

    // JUCE writes a bool as "1" or "0"; a hand-edited file may say "true".
    const auto text = file.getValue (key).trim();
    if (text == "1" || text.equalsIgnoreCase ("true"))
        return true;
    if (text == "0" || text.equalsIgnoreCase ("false"))
        return false;
    return fallback;
}

double readNumberSetting (const juce::PropertiesFile::Options& options, const juce::String& key, double fallback)
{
    const juce::PropertiesFile file (options);
    const auto text = file.getValue (key).trim();
    // A missing key arrives here as empty text too. The check below would not catch it, since an
    // empty text counts as used up.
    if (text.isEmpty())
        return fallback;

    // JUCE's reader ignores the locale, as JUCE's writer does; it must use up the whole text.
    auto cursor = text.getCharPointer();
    const double value = juce::CharacterFunctions::readDoubleValue (cursor);
    // "1,5" stops at the comma and gives the fallback, not 1; "inf" is read to its end but is not
    // finite.
    if (!cursor.isEmpty() || !std::isfinite (value))
        return fallback;
    return value;
}

bool writeSetting (const juce::PropertiesFile::Options& options, const juce::String& key, const juce::var& value)
{
    juce::PropertiesFile file (options);
    file.setValue (key, value);
    // Saves now instead of after the 3000 ms delay, because the file object ends with this call.
    // Setting the value already held changes nothing, so nothing is written and the result is
    // true.
    return file.saveIfNeeded();
}

bool truePeakPreferred()
{
    return readBoolSetting (meterSettingsOptions(), settings::truePeakKey, false);
}

} // namespace family
