#include "plugin/PluginProcessor.h"

#include "analysis/Verdict.h"
#include "dsp/LayerSettings.h"
#include "dsp/SuppressorSettings.h"
#include "family/ui/SharedSettings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace
{
// Flush-to-zero and denormals-are-zero for one call, restored on return.
class DenormalGuard
{
public:
    DenormalGuard() noexcept
    {
#if defined(__SSE__) || defined(__x86_64__)
        previous = _mm_getcsr();
        _mm_setcsr (previous | 0x8040u);
#endif
    }

    ~DenormalGuard()
    {
#if defined(__SSE__) || defined(__x86_64__)
        _mm_setcsr (previous);
#endif
    }

    DenormalGuard (const DenormalGuard&) = delete;
    DenormalGuard& operator= (const DenormalGuard&) = delete;

private:
    unsigned int previous = 0;
};

float valueOf (const std::atomic<float>* value, float fallback) noexcept
{
    return value != nullptr ? value->load (std::memory_order_relaxed) : fallback;
}

// JUCE's XML reader trusts its text: on a damaged UTF-8 sequence it reads past
// the end of the chunk, and a processing instruction ("<?...?>") followed by
// text inside an element sends it round in an endless loop, which would hang
// the host while it opens the project. The plug-in writes neither (only the
// declaration at the start), so such a chunk is refused before it gets there,
// like any other unreadable one.
// JUCE's own check accepts a lead byte followed by anything in the right
// numeric range (0xC8 0xC8 passes), which its reader then walks past the end
// of; this one follows the UTF-8 definition. The text ends at a zero byte, as
// the reader's does.
bool isStrictUtf8 (const char* text, int size)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (text);
    for (int i = 0; i < size;)
    {
        const unsigned char lead = bytes[i];
        if (lead == 0)
            return true;
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        int extra = 0;
        unsigned char low = 0x80, high = 0xbf; // allowed range of the first continuation byte
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead == 0xe0)
            extra = 2, low = 0xa0;
        else if (lead == 0xed)
            extra = 2, high = 0x9f;
        else if (lead >= 0xe1 && lead <= 0xef)
            extra = 2;
        else if (lead == 0xf0)
            extra = 3, low = 0x90;
        else if (lead == 0xf4)
            extra = 3, high = 0x8f;
        else if (lead >= 0xf1 && lead <= 0xf3)
            extra = 3;
        else
            return false;

        if (i + extra >= size)
            return false;
        if (bytes[i + 1] < low || bytes[i + 1] > high)
            return false;
        for (int k = 2; k <= extra; ++k)
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

bool chunkTextIsSafe (const void* data, int sizeInBytes)
{
    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (length <= 0)
        return true; // JUCE's envelope reader reads nothing then

    const auto* text = static_cast<const char*> (data) + 8;
    const auto size = std::min (sizeInBytes - 8, length);
    if (!isStrictUtf8 (text, size))
        return false;

    const std::string_view view (text, (size_t) (std::find (text, text + size, '\0') - text));
    auto instruction = view.find ("<?");
    if (instruction != std::string_view::npos && instruction == view.find_first_not_of (" \t\r\n"))
        instruction = view.find ("<?", instruction + 2);
    return instruction == std::string_view::npos;
}

juce::ParameterID pid (const char* id)
{
    return juce::ParameterID{ id, 1 };
}

// Hosts take our defaults as their own reset values, so they come from one place.
std::unique_ptr<juce::AudioParameterFloat> floatParameter (const char* id, const char* name, float low, float high,
                                                           float step, float defaultValue, const char* label)
{
    return std::make_unique<juce::AudioParameterFloat> (pid (id), name,
                                                        juce::NormalisableRange<float> (low, high, step), defaultValue,
                                                        juce::AudioParameterFloatAttributes().withLabel (label));
}
} // namespace

//==============================================================================
CorvanelProcessor::CorvanelProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , parameters (*this, nullptr, juce::Identifier ("STATE"), createLayout())
{
    darkFallback = family::darkModePreferred();

    raw.mode = parameters.getRawParameterValue ("mode");
    raw.match = parameters.getRawParameterValue ("match");
    raw.useEq = parameters.getRawParameterValue ("useEq");
    raw.useSup = parameters.getRawParameterValue ("useSup");
    raw.useMb = parameters.getRawParameterValue ("useMb");
    raw.inGain = parameters.getRawParameterValue ("inGain");
    raw.outGain = parameters.getRawParameterValue ("outGain");
    raw.gainMatch = parameters.getRawParameterValue ("gainMatch");
    raw.bypass = parameters.getRawParameterValue ("bypass");
    raw.delta = parameters.getRawParameterValue ("delta");

    io.inGain = raw.inGain;
    io.outGain = raw.outGain;
    io.gainMatch = raw.gainMatch;
    io.bypass = raw.bypass;
    io.deltaActive = &deltaStage.active;
    deltaStage.delta = raw.delta;

    parameters.addParameterListener ("useSup", this);
}

CorvanelProcessor::~CorvanelProcessor()
{
    parameters.removeParameterListener ("useSup", this);
    cancelPendingUpdate();
}

juce::AudioProcessorValueTreeState::ParameterLayout CorvanelProcessor::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    juce::StringArray targetChoices;
    for (const auto& name : corvanel::targetNames (corvanel::Mode::Music))
        targetChoices.add (juce::String (name));

    layout.add (std::make_unique<juce::AudioParameterChoice> (pid ("target"), "Zuvavu", targetChoices, 0));
    layout.add (
        std::make_unique<juce::AudioParameterChoice> (pid ("mode"), "Mode", juce::StringArray{ "Music", "Speech" }, 0));
    layout.add (std::make_unique<juce::AudioParameterChoice> (
        pid ("tol"), "Forgiveness", juce::StringArray{ "1.5 dB", "3 dB", "4.5 dB", "6 dB" }, 1));
    layout.add (std::make_unique<juce::AudioParameterChoice> (pid ("avg"), "Average",
                                                              juce::StringArray{ "Off", "3 s", "5 s", "10 s" }, 2));
    layout.add (
        std::make_unique<juce::AudioParameterChoice> (pid ("view"), "Show", juce::StringArray{ "Before", "After" }, 1));
    layout.add (std::make_unique<juce::AudioParameterBool> (pid ("useEq"), "EQ", true));
    layout.add (std::make_unique<juce::AudioParameterBool> (pid ("useSup"), "Suppressor", true));
    layout.add (std::make_unique<juce::AudioParameterBool> (pid ("useMb"), "Multiband", true));
    layout.add (floatParameter ("match", "Strength", 0.0f, 100.0f, 1.0f, 100.0f, "%"));
    layout.add (floatParameter ("inGain", "Input Gain", -24.0f, 24.0f, 0.1f, 0.0f, "dB"));
    layout.add (floatParameter ("outGain", "Output Gain", -24.0f, 24.0f, 0.1f, 0.0f, "dB"));
    layout.add (std::make_unique<juce::AudioParameterBool> (pid ("gainMatch"), "Gain Match", false));
    layout.add (std::make_unique<juce::AudioParameterBool> (pid ("bypass"), "Bypass", false));
    layout.add (std::make_unique<juce::AudioParameterBool> (pid ("delta"), "Delta", false));
    return layout;
}

float CorvanelProcessor::toleranceDb (int index) noexcept
{
    return corvanel::toleranceDb (index);
}

//==============================================================================
const juce::String CorvanelProcessor::getName() const
{
    return "QM Zuvavu";
}
void CorvanelProcessor::releaseResources() {}
double CorvanelProcessor::getTailLengthSeconds() const
{
    return 0.0;
}
bool CorvanelProcessor::acceptsMidi() const
{
    return false;
}
bool CorvanelProcessor::producesMidi() const
{
    return false;
}

juce::AudioProcessorParameter* CorvanelProcessor::getBypassParameter() const
{
    return parameters.getParameter ("bypass");
}

juce::AudioProcessorEditor* CorvanelProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

bool CorvanelProcessor::hasEditor() const
{
    return true;
}
int CorvanelProcessor::getNumPrograms()
{
    return 1;
}
int CorvanelProcessor::getCurrentProgram()
{
    return 0;
}
void CorvanelProcessor::setCurrentProgram (int) {}
const juce::String CorvanelProcessor::getProgramName (int)
{
    return {};
}
void CorvanelProcessor::changeProgramName (int, const juce::String&) {}

bool CorvanelProcessor::ioDark() const
{
    const auto stored = parameters.state.getProperty ("darkMode");
    return stored.isVoid() ? darkFallback : static_cast<bool> (stored);
}

bool CorvanelProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == out;
}

//==============================================================================
void CorvanelProcessor::parameterChanged (const juce::String&, float)
{
    // Hosts may deliver automation on the audio thread: no locks here.
    triggerAsyncUpdate();
}

int CorvanelProcessor::latencyFromRule()
{
    if (!family::switchIsOn (raw.useSup))
        return 0;

    const juce::SpinLock::ScopedLockType lock (planLock);
    return corvanel::suppressorLatency (applied, true);
}

void CorvanelProcessor::handleAsyncUpdate()
{
    setLatencySamples (latencyFromRule());
    updateHostDisplay (ChangeDetails().withLatencyChanged (true));
}

//==============================================================================
void CorvanelProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    io.prepare (sampleRate, maximumBlockSize, family::truePeakPreferred());
    deltaStage.prepare (maximumBlockSize);
    analysisRate = sampleRate;

    eqEngine.prepare (sampleRate);
    eqEngine.setSettings (shape::Settings{});
    eqEngine.snap();

    suppressor.prepare (sampleRate);
    suppressor.reset();
    deEsser.prepare (sampleRate);
    multiband.prepare (sampleRate);

    suppressorRunning = false;
    snapFilters = true;
    planDirty.store (true);

    setLatencySamples (latencyFromRule());
}

void CorvanelProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    family::ChannelBlock block;
    block.silent = buffer.hasBeenCleared(); // before taking write pointers, which clears the flag
    block.channels = buffer.getArrayOfWritePointers();
    block.numChannels = buffer.getNumChannels();
    block.numSamples = buffer.getNumSamples();

    const int latency = getLatencySamples();

    io.process (
        block, latency,
        [this, &buffer, latency] (family::ChannelBlock& inner)
        { deltaStage.process (inner, latency, [this, &buffer] (family::ChannelBlock&) { processMain (buffer); }); });
}

void CorvanelProcessor::processMain (juce::AudioBuffer<float>& buffer) noexcept
{
    const DenormalGuard denormals;

    const int n = buffer.getNumSamples();
    const int channels = std::min (buffer.getNumChannels(), 2);
    if (channels <= 0 || n <= 0)
        return;

    std::array<float*, 2> io2{ buffer.getWritePointer (0), channels > 1 ? buffer.getWritePointer (1) : nullptr };

    beforeTap.write (io2[0], io2[1], n);

    if (planDirty.exchange (false))
    {
        if (planLock.tryEnter())
        {
            livePlan = applied;
            planLock.exit();
        }
        else
        {
            planDirty.store (true);
        }
    }

    const float strength = corvanel::layerScale (valueOf (raw.match, 100.0f));
    const bool useEq = family::switchIsOn (raw.useEq);
    const bool useSup = family::switchIsOn (raw.useSup);
    const bool useMb = family::switchIsOn (raw.useMb);

    runEqLayer (io2.data(), channels, n, useEq, strength);

    if (corvanel::multibandRuns (livePlan, useMb))
        runMultibandLayer (io2.data(), channels, n, strength);

    if (corvanel::suppressorRuns (livePlan, useSup))
    {
        suppressor.setSettings (corvanel::suppressorSettings (livePlan, strength));
        if (!suppressorRunning)
            suppressor.reset();
        suppressor.setChannels (channels);
        suppressor.process (io2.data(), channels, n);
        suppressorRunning = true;
    }
    else
    {
        suppressorRunning = false;
    }

    deEsser.setSettings (corvanel::deEsserSettings (livePlan, useSup, strength));
    deEsser.process (io2.data(), channels, n);

    afterTap.write (io2[0], io2[1], n);
    samplesProcessed.fetch_add (n);
}

void CorvanelProcessor::runEqLayer (float* const* channels, int numChannels, int numSamples, bool useEq,
                                    float strength) noexcept
{
    eqEngine.setSettings (corvanel::eqSettings (livePlan, useEq, strength));
    if (snapFilters)
    {
        eqEngine.snap();
        snapFilters = false;
    }
    eqEngine.process (channels, numChannels, numSamples);
}

void CorvanelProcessor::runMultibandLayer (float* const* channels, int numChannels, int numSamples,
                                           float strength) noexcept
{
    multiband.setSettings (corvanel::multibandSettings (livePlan, strength));

    constexpr int maxChunk = 1024;
    for (int offset = 0; offset < numSamples; offset += maxChunk)
    {
        const int length = std::min (maxChunk, numSamples - offset);
        std::array<float*, 2> chunk{ channels[0] + offset, numChannels > 1 ? channels[1] + offset : nullptr };
        multiband.processChunk (chunk.data(), numChannels, length, nullptr);
    }
}

//==============================================================================
void CorvanelProcessor::publish()
{
    corvanel::Plan suggestedCopy, appliedCopy;
    {
        const juce::SpinLock::ScopedLockType lock (planLock);
        suggestedCopy = suggested;
        appliedCopy = applied;
    }

    parameters.state.setProperty ("planSuggestion", juce::String (corvanel::planToString (suggestedCopy)), nullptr);
    parameters.state.setProperty ("planApplied", juce::String (corvanel::planToString (appliedCopy)), nullptr);
    planDirty.store (true);
    triggerAsyncUpdate();
}

corvanel::Curve CorvanelProcessor::currentCurve (int index) const
{
    const auto mode = family::switchIsOn (raw.mode) ? corvanel::Mode::Speech : corvanel::Mode::Music;
    const auto& set = corvanel::curvesFor (mode);

    if (index < (int) set.size())
        return set[(size_t) std::max (index, 0)];

    const juce::SpinLock::ScopedLockType lock (referenceLock);
    if (reference.points.size() < 2)
    {
        auto fallback = set.front();
        fallback.name = "Mine";
        return fallback;
    }
    return reference;
}

void CorvanelProcessor::setReference (const corvanel::Curve& curve)
{
    const auto text = corvanel::curveToString (curve);
    const juce::String name = curve.name.empty() ? juce::String ("Mine") : juce::String (curve.name);
    {
        const juce::SpinLock::ScopedLockType lock (referenceLock);
        if (&curve != &reference)
            reference = curve;
        if (reference.name.empty())
            reference.name = "Mine";
    }

    parameters.state.setProperty ("referenceCurve", juce::String (text), nullptr);
    parameters.state.setProperty ("referenceName", name, nullptr);
}

bool CorvanelProcessor::learnFinished (const corvanel::Plan& plan)
{
    {
        const juce::SpinLock::ScopedLockType lock (planLock);
        suggested = plan;
    }
    publish();

    if (corvanel::isEmptyPlan (plan))
        return false;

    {
        const juce::SpinLock::ScopedLockType lock (planLock);
        previous = applied;
        undoAvailable = true;
        applied = suggested;
    }
    publish();
    return true;
}

bool CorvanelProcessor::undoPlan()
{
    {
        const juce::SpinLock::ScopedLockType lock (planLock);
        if (!undoAvailable)
            return false;
        std::swap (applied, previous);
    }
    publish();
    return true;
}

void CorvanelProcessor::clearPlan()
{
    {
        const juce::SpinLock::ScopedLockType lock (planLock);
        previous = applied;
        undoAvailable = true;
        applied = corvanel::Plan{};
    }
    publish();
}

//==============================================================================
void CorvanelProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();
    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void CorvanelProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8 || !chunkTextIsSafe (data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase ("STATE"))
        return;

    parameters.replaceState (juce::ValueTree::fromXml (*xml));

    // JUCE passes a stored "nan" or "inf" straight into the parameter, and from
    // there into every gain of the audio path; such a value falls back to the
    // parameter's default instead.
    for (auto* param : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            if (!std::isfinite (parameters.getRawParameterValue (ranged->getParameterID())->load()))
                ranged->setValueNotifyingHost (ranged->getDefaultValue());

    const auto& tree = parameters.state;
    const auto suggestionText = tree.getProperty ("planSuggestion").toString().toStdString();
    const auto appliedText = tree.getProperty ("planApplied").toString().toStdString();
    {
        const juce::SpinLock::ScopedLockType lock (planLock);
        suggested = corvanel::planFromString (suggestionText);
        applied = corvanel::planFromString (appliedText);
        undoAvailable = false;
    }

    auto name = tree.getProperty ("referenceName").toString();
    if (name.isEmpty())
        name = "Mine";
    const auto curveText = tree.getProperty ("referenceCurve").toString().toStdString();
    {
        const juce::SpinLock::ScopedLockType lock (referenceLock);
        reference = corvanel::curveFromString (curveText, name.toStdString());
    }

    snapFilters = true;
    planDirty.store (true);
    setLatencySamples (latencyFromRule());
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CorvanelProcessor();
}
