// Arbitrary bytes as a saved state chunk: restoring must never crash, must
// leave every parameter and plan usable by the audio thread, and what is
// saved afterwards must restore to the same state.
#include "plugin/PluginProcessor.h"
#include "tests/fuzz/FuzzChecks.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using fuzz_checks::require;

namespace
{
// JUCE's message manager must outlive the processor, so both live in one
// object, built once: a processor per input would cost more than the restore.
struct Host
{
    juce::ScopedJuceInitialiser_GUI juce;
    CorvanelProcessor processor;
    juce::MemoryBlock freshState;
};

Host* host = nullptr;

struct Snapshot
{
    std::vector<float> rawValues;
    corvanel::Plan suggested, applied;
    corvanel::Curve reference;
};

Snapshot checkedSnapshot (CorvanelProcessor& processor)
{
    Snapshot snapshot;
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        require (ranged != nullptr, "every parameter is a ranged one");

        const auto* raw = processor.parameters.getRawParameterValue (ranged->getParameterID());
        require (raw != nullptr, "every parameter has a raw value");
        const float value = raw->load();
        const auto& range = ranged->getNormalisableRange();
        require (std::isfinite (value), "parameter raw value finite");
        require (value >= range.start && value <= range.end, "parameter raw value inside its range");

        const float normalised = ranged->getValue();
        require (std::isfinite (normalised) && normalised >= 0.0f && normalised <= 1.0f, "parameter value normalised");
        snapshot.rawValues.push_back (value);
    }

    {
        const auto plans = processor.plans().snapshot();
        snapshot.suggested = plans.suggested;
        snapshot.applied = plans.applied;
    }
    fuzz_checks::checkPlan (snapshot.suggested);
    fuzz_checks::checkPlan (snapshot.applied);

    snapshot.reference = processor.reference();
    fuzz_checks::checkCurve (snapshot.reference);

    const int latency = processor.getLatencySamples();
    require (latency == 0 || latency == 2048, "latency 0 or 2048 samples");
    return snapshot;
}

juce::MemoryBlock savedState (CorvanelProcessor& processor)
{
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
    require (xml != nullptr && xml->hasTagName ("STATE"), "saved state reads back as a STATE tree");
    return chunk;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    static Host instance;
    host = &instance;
    instance.processor.getStateInformation (instance.freshState);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) 1 << 24)
        return -1;

    auto& processor = host->processor;

    // Each input starts from a fresh instance's state, so that a finding does
    // not depend on the inputs before it.
    processor.setStateInformation (host->freshState.getData(), (int) host->freshState.getSize());

    processor.setStateInformation (data, (int) size);
    checkedSnapshot (processor);

    // A host saves the project and opens it again, twice. The first save may
    // tidy what a damaged chunk held (JUCE's reader takes XML that no writer
    // makes, such as an attribute given twice); from then on saving and
    // reopening must change nothing the plug-in uses. The chunk's bytes may
    // still differ: JUCE's parameter tree keeps and adds stray PARAM children
    // of a damaged tree.
    const auto firstChunk = savedState (processor);
    processor.setStateInformation (firstChunk.getData(), (int) firstChunk.getSize());
    const auto reopened = checkedSnapshot (processor);

    const auto secondChunk = savedState (processor);
    processor.setStateInformation (secondChunk.getData(), (int) secondChunk.getSize());
    const auto again = checkedSnapshot (processor);

    require (again.rawValues == reopened.rawValues, "parameters survive saving and reopening");
    fuzz_checks::requireSameText (corvanel::planToString (reopened.suggested), corvanel::planToString (again.suggested),
                                  "suggested plan survives reopening");
    fuzz_checks::requireSameText (corvanel::planToString (reopened.applied), corvanel::planToString (again.applied),
                                  "applied plan survives reopening");
    require (again.reference.points == reopened.reference.points, "reference curve survives reopening");
    require (again.reference.name == reopened.reference.name, "reference name survives reopening");
    return 0;
}
