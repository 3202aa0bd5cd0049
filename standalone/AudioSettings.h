#pragma once

#include "standalone/FilePlayer.h"
#include "standalone/ProgramSettings.h"

#include <juce_audio_utils/juce_audio_utils.h>

namespace qmz::standalone
{
/** The audio settings: JUCE's device chooser (ALSA or JACK, rate, buffer,
    outputs and, for live input, inputs) and the choice of live input
    instead of the recording, which alone brings the feedback warning. */
class AudioSettings : public juce::Component, private juce::ChangeListener
{
public:
    AudioSettings (juce::AudioDeviceManager& devices, FilePlayer& player, ProgramSettings& settings);
    ~AudioSettings() override;

    void resized() override;

    static constexpr const char* feedbackWarning =
        "Live input goes through the plug-in to the outputs: with speakers and a microphone in one room it feeds "
        "back. Use headphones.";

    static constexpr const char* noDeviceNote = "No sound device is open: choose ALSA or JACK and an output device.";

    juce::ToggleButton liveButton{ "Play live input instead of the recording" };
    juce::Label warning, noDevice;

private:
    void showWarning();
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    juce::AudioDeviceManager& devices;
    FilePlayer& player;
    ProgramSettings& settings;
    juce::AudioDeviceSelectorComponent selector;
};
} // namespace qmz::standalone
