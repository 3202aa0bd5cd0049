/*
 * Builds a panel from JUCE's device selector, a live input switch and two notes. Device changes
 * arrive through the manager's broadcasts and decide whether the no-device note shows. The switch
 * is written to both the player and the settings, so the choice outlasts the run.
 */
#include "standalone/AudioSettings.h"

namespace qmz::standalone
{
AudioSettings::AudioSettings (juce::AudioDeviceManager& devicesIn, FilePlayer& playerIn, ProgramSettings& settingsIn)
    : devices (devicesIn)
    , player (playerIn)
    , settings (settingsIn)
    , selector (devicesIn, 0, 2, 1, 2, false, false, true, false)
{
    noDevice.setText (noDeviceNote, juce::dontSendNotification);
    addChildComponent (noDevice);
    devices.addChangeListener (this);
    // The manager reports later changes; this first call covers the state at opening.
    changeListenerCallback (nullptr);
    addAndMakeVisible (selector);
    liveButton.setToggleState (player.isLiveInput(), juce::dontSendNotification);
    liveButton.onClick = [this]
    {
        const bool live = liveButton.getToggleState();
        // In live mode render no longer pulls the transport, so a file left playing would stand
        // still yet count as playing.
        if (live)
            player.setPlaying (false);
        player.setLiveInput (live);
        settings.setLiveInput (live);
        settings.save();
        showWarning();
    };
    addAndMakeVisible (liveButton);
    warning.setText (feedbackWarning, juce::dontSendNotification);
    warning.setColour (juce::Label::textColourId, juce::Colours::orange);
    addChildComponent (warning);
    showWarning();
    setSize (520, 520);
}

AudioSettings::~AudioSettings()
{
    devices.removeChangeListener (this);
}

void AudioSettings::changeListenerCallback (juce::ChangeBroadcaster*)
{
    noDevice.setVisible (devices.getCurrentAudioDevice() == nullptr);
}

void AudioSettings::showWarning()
{
    warning.setVisible (liveButton.getToggleState());
}

void AudioSettings::resized()
{
    auto area = getLocalBounds().reduced (10);
    noDevice.setBounds (area.removeFromTop (28));
    warning.setBounds (area.removeFromBottom (40));
    liveButton.setBounds (area.removeFromBottom (28));
    selector.setBounds (area);
}
} // namespace qmz::standalone
