#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace qmz::standalone
{
/** The standalone program's own settings file,
    "<XDG_CONFIG_HOME or ~/.config>/Quenmoor Audio/QM Zuvavu Standalone.settings":
    the last folder a recording came from, the recent recordings, the audio
    device and the plug-in's state between runs. Message thread. */
class ProgramSettings
{
public:
    ProgramSettings();

    static juce::File defaultFile();

    static constexpr int maxRecent = 8;

    juce::File lastFolder() const;
    juce::StringArray recentFiles() const;

    // Remembers a recording that opened: its folder and the head of the recent list.
    void rememberOpened (const juce::File& file);

    std::unique_ptr<juce::XmlElement> audioDevice() const;
    void setAudioDevice (const juce::XmlElement* state);

    bool liveInput() const;
    void setLiveInput (bool on);

    juce::MemoryBlock pluginState() const;
    void setPluginState (const juce::MemoryBlock& state);

    void save();

private:
    juce::PropertiesFile file;
};
} // namespace qmz::standalone
