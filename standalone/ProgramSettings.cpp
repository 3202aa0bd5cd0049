/*
 * Keeps the program's choices between runs in one JUCE properties file in XML. The getters read
 * from the loaded properties and fall back to a usable value when nothing fitting is stored. The
 * setters for device, live input and plug-in state change the properties and leave the immediate
 * write to save, while rememberOpened calls save itself.
 */
#include "standalone/ProgramSettings.h"

#include "family/ui/SharedSettings.h"

namespace qmz::standalone
{
namespace
{
    juce::PropertiesFile::Options fileOptions()
    {
        juce::PropertiesFile::Options o;
        o.applicationName = "QM Zuvavu Standalone";
        o.filenameSuffix = ".settings";
        o.storageFormat = juce::PropertiesFile::storeAsXML;
        // Only this program writes the file; no lock file beside it.
        o.processLock = nullptr;
        return o;
    }

    // These names stand in the saved file, so a renamed key no longer finds the value stored under
    // the old one.
    constexpr const char* lastFolderKey = "lastFolder";
    constexpr const char* recentKey = "recentFiles";
    constexpr const char* deviceKey = "audioDevice";
    constexpr const char* liveKey = "liveInput";
    constexpr const char* stateKey = "pluginState";
} // namespace

ProgramSettings::ProgramSettings() : file (defaultFile(), fileOptions()) {}

juce::File ProgramSettings::defaultFile()
{
    // $XDG_CONFIG_HOME (or ~/.config)/Quenmoor Audio, beside the saved targets.
    return family::settingsFolder ("Quenmoor Audio").getChildFile ("QM Zuvavu Standalone.settings");
}

juce::File ProgramSettings::lastFolder() const
{
    // The stored folder may have been removed or unmounted since; the home folder then takes its
    // place.
    const juce::File folder (file.getValue (lastFolderKey));
    return folder.isDirectory() ? folder : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

juce::StringArray ProgramSettings::recentFiles() const
{
    juce::StringArray list;
    list.addLines (file.getValue (recentKey));
    list.removeEmptyStrings();
    return list;
}

void ProgramSettings::rememberOpened (const juce::File& opened)
{
    auto list = recentFiles();
    // Removing before inserting moves a known path to the front instead of listing it twice. A
    // ninth path pushes out the oldest.
    list.removeString (opened.getFullPathName());
    list.insert (0, opened.getFullPathName());
    while (list.size() > maxRecent)
        list.remove (list.size() - 1);
    file.setValue (recentKey, list.joinIntoString ("\n"));
    file.setValue (lastFolderKey, opened.getParentDirectory().getFullPathName());
    save();
}

std::unique_ptr<juce::XmlElement> ProgramSettings::audioDevice() const
{
    return file.getXmlValue (deviceKey);
}

void ProgramSettings::setAudioDevice (const juce::XmlElement* state)
{
    file.setValue (deviceKey, state);
}

bool ProgramSettings::liveInput() const
{
    return file.getBoolValue (liveKey, false);
}

void ProgramSettings::setLiveInput (bool on)
{
    file.setValue (liveKey, on);
}

juce::MemoryBlock ProgramSettings::pluginState() const
{
    juce::MemoryOutputStream state;
    // Text that fails to decode gives an empty block, not the part decoded so far.
    if (!juce::Base64::convertFromBase64 (state, file.getValue (stateKey)))
        return {};
    return state.getMemoryBlock();
}

void ProgramSettings::setPluginState (const juce::MemoryBlock& state)
{
    // Standard Base64, so that other tools can read the state too.
    file.setValue (stateKey, juce::Base64::toBase64 (state.getData(), state.getSize()));
}

void ProgramSettings::save()
{
    // The folder may not exist on a first run, and the file needs it.
    file.getFile().getParentDirectory().createDirectory();
    file.saveIfNeeded();
}
} // namespace qmz::standalone
