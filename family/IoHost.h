#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace family
{

class IoStage;

/** What the shared I/O strip, the meters and the editor shell need from a
    processor. A processor that does not offer it gets no strip and no meters. */
class IoHost
{
public:
    virtual ~IoHost() = default;

    virtual juce::AudioProcessorValueTreeState& ioState() = 0;
    virtual IoStage& ioStage() = 0;
    virtual const char* ioOutputId() const { return "outGain"; }
    virtual bool ioHasMatch() const { return false; }
    virtual bool ioDark() const = 0;
};

} // namespace family
