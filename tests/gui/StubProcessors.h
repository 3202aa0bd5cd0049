#pragma once

// Small processors for the window tests: one that is no family::IoHost at
// all, and one that is an IoHost with only the parameters the strip needs and
// no Gain Match, so the shell and the strip meet hosts other than the product.

#include "family/IoHost.h"
#include "family/IoStage.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace guitest
{

class PlainProcessor : public juce::AudioProcessor
{
public:
    const juce::String getName() const override { return "Plain"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

/** An IoHost without Gain Match whose output control is "level". */
class BareIoHost : public PlainProcessor, public family::IoHost
{
public:
    BareIoHost() : state (*this, nullptr, "STATE", layout()) {}

    juce::AudioProcessorValueTreeState& ioState() override { return state; }
    family::IoStage& ioStage() override { return stage; }
    const char* ioOutputId() const override { return "level"; }
    bool ioDark() const override { return dark; }

    juce::AudioProcessorValueTreeState state;
    family::IoStage stage;
    bool dark = false;

private:
    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        l.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID ("inGain", 1), "In", juce::NormalisableRange<float> (-24.0f, 24.0f, 0.1f), 0.0f));
        l.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID ("level", 1), "Level", juce::NormalisableRange<float> (-24.0f, 24.0f, 0.1f), 0.0f));
        l.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID ("bypass", 1), "Bypass", false));
        return l;
    }
};

/** A parameter set as a host's automation sets it. */
inline void automate (juce::AudioProcessorValueTreeState& state, const char* id, float value)
{
    auto* parameter = state.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** A parameter's value in its own units. */
inline float valueOf (juce::AudioProcessorValueTreeState& state, const char* id)
{
    return state.getRawParameterValue (id)->load();
}

} // namespace guitest
