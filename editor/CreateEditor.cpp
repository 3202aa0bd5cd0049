#include "editor/CorvanelEditor.h"
#include "family/ui/ScalingEditor.h"
#include "plugin/PluginProcessor.h"

// The processor's window is made here, beside the window, so that the processor itself never includes it.
juce::AudioProcessorEditor* CorvanelProcessor::createEditor()
{
    return new family::ScalingEditor (*this, std::make_unique<CorvanelEditor> (*this));
}
