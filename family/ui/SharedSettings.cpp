#include "family/ui/SharedSettings.h"

namespace family
{

juce::PropertiesFile::Options settingsOptions (const juce::String& folderName, const juce::String& applicationName)
{
    juce::PropertiesFile::Options options;
    options.applicationName = applicationName;
    options.filenameSuffix = ".settings";
    options.folderName = folderName;
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

bool truePeakPreferred()
{
    juce::PropertiesFile file (settingsOptions ("Velmarsh", "Plugins"));
    return file.getBoolValue ("truePeak", false);
}

bool darkModePreferred()
{
    juce::PropertiesFile legacy (settingsOptions ("Vorn", "Vorn"));
    const bool legacyDark = legacy.getBoolValue ("darkMode", false);
    juce::PropertiesFile shared (settingsOptions ("Velmarsh", "Plugins"));
    return shared.getBoolValue ("darkMode", legacyDark);
}

} // namespace family
