/*
 * Runs the plug-in: each block passes through io and deltaStage into processMain, where the
 * equaliser, multiband, suppressor and de-esser work in that order between two analysis taps.
 * Parameters reach the audio thread through cached atomics, while plans travel from planStore into
 * livePlan by a flag and a lock that is only tried. A plan change goes through publish, which
 * refreshes the saved state, the audio thread's copy and the reported latency. Switching between
 * Studio and Live is spread over blocks: fade out, swap in silence, fade in. prepareToPlay has to
 * come before the first block.
 */
#include "plugin/PluginProcessor.h"

#include "analysis/LayerSettings.h"
#include "analysis/Verdict.h"
#include "family/DenormalGuard.h"
#include "family/ui/SharedSettings.h"
#include "plugin/StateChunkCheck.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
float valueOf (const std::atomic<float>* value, float fallback) noexcept
{
    return value != nullptr ? value->load (std::memory_order_relaxed) : fallback;
}

juce::ParameterID pid (const char* id)
{
    return juce::ParameterID{ id, 1 };
}

// Hosts take our defaults as their own reset values, so they come from one place.
// The value texts carry the unit ("34 %", "-3.5 dB"): hosts that show the
// text alone (Ardour's generic controls) would show a bare number otherwise.
// A text typed in a host is read up to its first non-number.
std::unique_ptr<juce::AudioParameterFloat> floatParameter (const char* id, const char* name, float low, float high,
                                                           float step, float defaultValue, const char* label)
{
    // A step of 1 shows whole numbers and a step of 0.1 one decimal. The lambda below outlives
    // this call, so it takes decimals and unit by value.
    const int decimals = step >= 1.0f ? 0 : 1;
    const juce::String unit (label);
    auto attributes =
        juce::AudioParameterFloatAttributes()
            .withLabel (label)
            .withStringFromValueFunction (
                [decimals, unit] (float value, int)
                {
                    // No "-0.0" for a value that rounds to zero.
                    const auto shown =
                        decimals == 0 ? juce::String (juce::roundToInt (value)) : juce::String (value, decimals);
                    // At one decimal -0.04 prints as "-0.0", which reads back as zero and is
                    // replaced by "0.0"; testing the printed text catches whatever rounds to zero.
                    const bool zero = shown.getDoubleValue() == 0.0;
                    return (zero ? juce::String (decimals == 0 ? "0" : "0.0") : shown) + " " + unit;
                })
            .withValueFromStringFunction ([] (const juce::String& text) { return text.trim().getFloatValue(); });
    return std::make_unique<juce::AudioParameterFloat> (
        pid (id), name, juce::NormalisableRange<float> (low, high, step), defaultValue, attributes);
}
} // namespace

//==============================================================================
CorvanelProcessor::CorvanelProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , parameters (*this, nullptr, juce::Identifier (stateKeys::tree), createLayout())
{
    // A project without a stored theme opens in the one last chosen anywhere;
    // before the family file existed, the choice lived in the older "Vorn" file.
    theme.fallback = family::ThemeState::fallbackFromSettings ("Vorn", "Vorn");

    // The value atomics are looked up by id once, so the audio thread reads them without a search
    // by name. They belong to parameters and live as long as it does.
    raw.mode = parameters.getRawParameterValue (parameterIds::mode);
    raw.match = parameters.getRawParameterValue (parameterIds::match);
    raw.useEq = parameters.getRawParameterValue (parameterIds::useEq);
    raw.useSup = parameters.getRawParameterValue (parameterIds::useSup);
    raw.useMb = parameters.getRawParameterValue (parameterIds::useMb);
    raw.inGain = parameters.getRawParameterValue (parameterIds::inGain);
    raw.outGain = parameters.getRawParameterValue (parameterIds::outGain);
    raw.gainMatch = parameters.getRawParameterValue (parameterIds::gainMatch);
    raw.bypass = parameters.getRawParameterValue (parameterIds::bypass);
    raw.delta = parameters.getRawParameterValue (parameterIds::delta);
    raw.live = parameters.getRawParameterValue (parameterIds::live);

    io.inGain = raw.inGain;
    io.outGain = raw.outGain;
    io.gainMatch = raw.gainMatch;
    // io gets bypassNow instead of the raw parameter, because processWith merges the host's bypass
    // and the plug-in's own switch into it.
    io.bypass = &bypassNow;
    io.deltaActive = &deltaStage.active;
    deltaStage.delta = raw.delta;

    // These two switches decide the latency together with the plan, and a plan change reports its
    // own through publish, so the other parameters need no listener.
    parameters.addParameterListener (parameterIds::useSup, this);
    parameters.addParameterListener (parameterIds::live, this);

    // A host may build the plug-in on another thread; then no id is taken here, and
    // parameterChanged treats a null id as not being on the message thread.
    if (juce::MessageManager::existsAndIsCurrentThread())
        messageThread = juce::Thread::getCurrentThreadId();
    switchWatch.startTimer (50);
}

CorvanelProcessor::~CorvanelProcessor()
{
    // Whatever could ask for an update stops first and the pending one is cancelled last; in the
    // other order a late tick or parameter change could post a new one to an object that is going
    // away.
    switchWatch.stopTimer();
    parameters.removeParameterListener (parameterIds::live, this);
    parameters.removeParameterListener (parameterIds::useSup, this);
    cancelPendingUpdate();
}

// Whole values lose their decimal and others keep one: with the unit " dB", 3.0 becomes "3 dB" and
// 2.5 becomes "2.5 dB".
juce::StringArray forgivenessLabels (const juce::String& unit)
{
    juce::StringArray labels;
    for (const float db : corvanel::forgivenessDb)
        labels.add (juce::String (db, db == std::floor (db) ? 0 : 1) + unit);
    return labels;
}

// The order of the add calls gives the hosts their parameter indices and follows
// parameterIds::all, so a new parameter goes at the end. The constructor calls this while it
// initialises parameters, before its body has run, so nothing set up there can be used here.
juce::AudioProcessorValueTreeState::ParameterLayout CorvanelProcessor::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    juce::StringArray targetChoices;
    // The choice texts are fixed at construction, so the Music names serve both modes;
    // currentCurve looks the index up in the set of the mode in use.
    for (const auto& name : corvanel::targetNames (corvanel::Mode::Music))
        targetChoices.add (juce::String (name));

    layout.add (std::make_unique<juce::AudioParameterChoice> (pid (parameterIds::target), "Zuvavu", targetChoices, 0));
    const auto choices = [] (const auto& names) { return juce::StringArray (names, (int) std::size (names)); };
    layout.add (std::make_unique<juce::AudioParameterChoice> (pid (parameterIds::mode), "Mode",
                                                              choices (parameterChoices::mode), 0));
    layout.add (std::make_unique<juce::AudioParameterChoice> (pid (parameterIds::tol), "Forgiveness",
                                                              forgivenessLabels (" dB"), 1));
    // Index 2 is "5 s". This default and Forgiveness's 1 equal averageIndex and toleranceIndex in
    // GraphFrame.
    layout.add (std::make_unique<juce::AudioParameterChoice> (pid (parameterIds::avg), "Average",
                                                              choices (parameterChoices::average), 2));
    layout.add (std::make_unique<juce::AudioParameterChoice> (pid (parameterIds::view), "Show",
                                                              choices (parameterChoices::view), 1));
    layout.add (std::make_unique<juce::AudioParameterBool> (pid (parameterIds::useEq), "EQ", true));
    layout.add (std::make_unique<juce::AudioParameterBool> (pid (parameterIds::useSup), "Suppressor", true));
    layout.add (std::make_unique<juce::AudioParameterBool> (pid (parameterIds::useMb), "Multiband", true));
    layout.add (floatParameter (parameterIds::match, "Strength", 0.0f, 100.0f, 1.0f, 100.0f, "%"));
    layout.add (floatParameter (parameterIds::inGain, "Input Gain", -24.0f, 24.0f, 0.1f, 0.0f, "dB"));
    layout.add (floatParameter (parameterIds::outGain, "Output Gain", -24.0f, 24.0f, 0.1f, 0.0f, "dB"));
    layout.add (std::make_unique<juce::AudioParameterBool> (pid (parameterIds::gainMatch), "Gain Match", false));
    layout.add (std::make_unique<juce::AudioParameterBool> (pid (parameterIds::bypass), "Bypass", false));
    layout.add (std::make_unique<juce::AudioParameterBool> (pid (parameterIds::delta), "Delta", false));
    layout.add (std::make_unique<juce::AudioParameterBool> (pid (parameterIds::live), "Live", false));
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

// Clears the audio held from before but keeps the settings and the plan. bypassNow is refreshed
// first because io holds a pointer to it; only the plug-in's own switch counts here, as the host's
// bypass is known per block. streamStarting lets the multiband layer start at its full mix in the
// next block instead of fading in.
void CorvanelProcessor::reset()
{
    bypassNow.store (valueOf (raw.bypass, 0.0f) > 0.5f ? 1.0f : 0.0f, std::memory_order_relaxed);
    io.reset();
    deltaStage.reset();
    resetChain();
    chainStale = false;
    streamStarting = true;
}

// Also runs on the audio thread, when processWith finds the chain stale after a bypass. With
// multibandMix at 0 the layer then fades in from the dry signal.
void CorvanelProcessor::resetChain() noexcept
{
    eqEngine.reset();
    multiband.reset();
    multibandRunning = false;
    multibandMix = 0.0f;
    suppressor.reset();
    suppressorRunning = false;
    liveSuppressor.reset();
    deEsser.reset();
}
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
    // JUCE's LV2 wrapper writes the host's "enabled" port into the bypass
    // parameter on every block, with a change notice that goes to the host as
    // a property change on every block (Ardour logs each one). There the
    // host's bypass comes through processBlockBypassed instead, and "bypass"
    // stays the plug-in's own switch.
    if (wrapperType == wrapperType_LV2)
        return nullptr;
    return parameters.getParameter (parameterIds::bypass);
}

// Called after preparation and after a state load, so that an LV2 host's listeners hear each
// parameter's present value even where it did not change.
void CorvanelProcessor::announceParametersToLv2Host()
{
    if (wrapperType != wrapperType_LV2)
        return;
    for (auto* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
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
    return theme.isDark();
}

// Blocks are processed in place, so input and output need the same channel set: mono to mono and
// stereo to stereo are accepted, mono to stereo is refused.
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
    // Hosts deliver automation on the audio thread, where posting a message
    // would take a lock, may allocate and writes to a socket. From any thread
    // but the message thread only a flag is set, which the timer picks up.
    if (messageThread != nullptr && juce::Thread::getCurrentThreadId() == messageThread)
        triggerAsyncUpdate();
    else
        switchChangeDue.store (true, std::memory_order_release);
}

// exchange reads and clears the flag in one step, so a change that arrives during
// handleAsyncUpdate raises it afresh for the next call. Several changes before one call cost a
// single report.
void CorvanelProcessor::pickUpSwitchChange()
{
    if (switchChangeDue.exchange (false, std::memory_order_acquire))
        handleAsyncUpdate();
}

// chainLatency holds Studio's figure even while Live is on, so the audio thread finds it ready on
// a switch back; the host is told the figure of the mode asked for.
void CorvanelProcessor::reportLatency()
{
    chainLatency.store (studioLatencyFromRule(), std::memory_order_relaxed);
    setLatencySamples (latencyFromRule());
}

// The mode asked for. It can run ahead of chainLive, the mode the audio chain is in, until
// fadeModeChange has reached silence.
bool CorvanelProcessor::liveMode() const noexcept
{
    return family::switchIsOn (raw.live);
}

// applied() waits for the plan lock, so this stays off the audio thread, which reads chainLatency
// instead. With the Suppressor switch off the figure is 0, because runSuppressor then passes
// Studio's audio on undelayed.
int CorvanelProcessor::studioLatencyFromRule()
{
    if (!family::switchIsOn (raw.useSup))
        return 0;

    return corvanel::suppressorLatency (planStore.applied(), true);
}

// Live's figure depends on the sample rate alone, so neither a new plan nor the Suppressor switch
// moves it.
int CorvanelProcessor::latencyFromRule()
{
    return liveMode() ? shape::LiveSuppressor::latencyAt (analysisRate) : studioLatencyFromRule();
}

void CorvanelProcessor::handleAsyncUpdate()
{
    // JUCE tells the host when the figure changes; in Live it never does, so
    // a host is never asked to compensate again while the mode stays.
    reportLatency();
}

//==============================================================================
void CorvanelProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    bypassNow.store (valueOf (raw.bypass, 0.0f) > 0.5f ? 1.0f : 0.0f, std::memory_order_relaxed);
    io.prepare (sampleRate, maximumBlockSize, family::truePeakPreferred());
    deltaStage.prepare (maximumBlockSize);
    analysisRate = sampleRate;

    eqEngine.prepare (sampleRate);
    // These defaults hold only until the first block with audio, where planDirty brings in the
    // plan and snapFilters makes the equaliser jump to it.
    eqEngine.setSettings (shape::Settings{});
    eqEngine.snap();

    suppressor.prepare (sampleRate);
    suppressor.reset();
    liveSuppressor.prepare (sampleRate);
    deEsser.prepare (sampleRate);
    multiband.prepare (sampleRate);

    suppressorRunning = false;
    multibandRunning = false;
    multibandMix = 0.0f;
    chainStale = false;
    streamStarting = true;
    // No audio is running yet, so the mode is taken at once, with full gain and no hold, rather
    // than through fadeModeChange.
    chainLive.store (liveMode());
    modeGain = 1.0f;
    modeHold = 0;
    // The fallback keeps the division in fadeModeChange finite when a host gives a rate of zero or
    // less.
    chainRate = sampleRate > 0.0 ? sampleRate : 48000.0;
    snapFilters.store (true);
    planDirty.store (true);

    // Has to follow the assignment of analysisRate, from which Live's latency is worked out.
    reportLatency();
    announceParametersToLv2Host();
}

void CorvanelProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processWith (buffer, false);
}

void CorvanelProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processWith (buffer, true);
}

// Serves both of the host's entry points. Either the host's request or the plug-in's own switch is
// enough for a bypass, and io sees just the merged value.
void CorvanelProcessor::processWith (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept
{
    bypassNow.store (hostBypassed || valueOf (raw.bypass, 0.0f) > 0.5f ? 1.0f : 0.0f, std::memory_order_relaxed);

    family::ChannelBlock block;
    block.silent = buffer.hasBeenCleared(); // before taking write pointers, which clears the flag
    block.channels = buffer.getArrayOfWritePointers();
    block.numChannels = buffer.getNumChannels();
    block.numSamples = buffer.getNumSamples();

    // Follows chainLive and not the switch: while a mode change fades out, the old mode still
    // runs, and io and deltaStage must be given the delay it really has.
    const int latency = chainLive.load (std::memory_order_relaxed) ? liveSuppressor.latency()
                                                                   : chainLatency.load (std::memory_order_relaxed);

    // Set from inside the callback, so it stays false when io leaves the chain out of a block;
    // chainStale then remembers the gap until the chain next runs.
    bool chainRan = false;
    io.process (block, latency,
                [this, &buffer, latency, &chainRan] (family::ChannelBlock& inner)
                {
                    chainRan = true;
                    if (chainStale)
                    {
                        // Fully bypassed blocks skipped the chain: what it holds is
                        // audio from before the bypass, which must not be heard now.
                        deltaStage.reset();
                        resetChain();
                        chainStale = false;
                    }
                    deltaStage.process (inner, latency,
                                        [this, &buffer] (family::ChannelBlock&) { processMain (buffer); });
                });
    if (!chainRan)
        chainStale = true;

    // Needed while the two modes differ and, after the swap, until the gain is back at 1. A
    // settled stream skips the per-sample loop.
    if (modeGain < 1.0f || liveMode() != chainLive.load (std::memory_order_relaxed))
        fadeModeChange (buffer);
}

// Carries a mode change over as many blocks as it takes: the gain falls to 0, the chain swaps,
// modeHold waits out the new delay, and the gain rises to 1. If the switch flips back while the
// gain is at 0.4, leaving turns false and the gain climbs again from 0.4 with nothing reset. It
// works on the buffer after io and deltaStage, so the whole output fades.
void CorvanelProcessor::fadeModeChange (juce::AudioBuffer<float>& buffer) noexcept
{
    const bool live = chainLive.load (std::memory_order_relaxed);
    const bool leaving = liveMode() != live;
    const auto step = static_cast<float> (1.0 / (modeFadeSeconds * chainRate));
    const int n = buffer.getNumSamples();
    for (int i = 0; i < n; ++i)
    {
        // The gain stands still while modeHold counts down. A hold of 480 samples in blocks of 256
        // uses up the first block and 224 samples of the second, whose last 32 begin the fade in.
        if (modeHold > 0)
            --modeHold;
        else
            modeGain = leaving ? std::max (0.0f, modeGain - step) : std::min (1.0f, modeGain + step);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.getWritePointer (c)[i] *= modeGain;
    }

    // The swap waits for the end of the block: the samples after the gain reached 0 were
    // multiplied by 0, so the old mode is no longer heard when its state is cleared.
    if (leaving && modeGain <= 0.0f)
    {
        // Silent now: the other mode starts from cleared state, as its own
        // suppressor would after a reset.
        suppressor.reset();
        suppressorRunning = false;
        liveSuppressor.reset();
        liveSuppressor.setRunning (false);
        chainLive.store (!live, std::memory_order_relaxed);
        // The new mode's first samples are the silence its delay starts with; the fade in waits for its sound.
        modeHold = !live ? liveSuppressor.latency() : chainLatency.load (std::memory_order_relaxed);
    }
}

// The Before tap is written ahead of the first layer and the After tap behind the last. A block
// for which io leaves out the chain never gets here, so it feeds neither tap and does not advance
// samplesProcessed.
void CorvanelProcessor::processMain (juce::AudioBuffer<float>& buffer) noexcept
{
    const family::DenormalGuard denormals;

    const int n = buffer.getNumSamples();
    const int channels = std::min (buffer.getNumChannels(), 2);
    if (channels <= 0 || n <= 0)
        return;

    // For mono the second pointer is null: the taps then copy the left channel into both rings,
    // and the layers go by the channel count.
    std::array<float*, 2> io2{ buffer.getWritePointer (0), channels > 1 ? buffer.getWritePointer (1) : nullptr };

    beforeTap.write (io2[0], io2[1], n);

    // The flag is lowered before the copy, so a plan published meanwhile raises it again. If
    // another thread holds the lock, this block goes on with the former livePlan and the flag is
    // put back for the next block to retry.
    if (planDirty.exchange (false))
    {
        if (!planStore.tryCopyApplied (livePlan))
            planDirty.store (true);
    }

    const float strength = corvanel::layerScale (valueOf (raw.match, 100.0f));
    const bool useEq = family::switchIsOn (raw.useEq);
    const bool useSup = family::switchIsOn (raw.useSup);
    const bool useMb = family::switchIsOn (raw.useMb);

    runEqLayer (io2.data(), channels, n, useEq, strength);

    runMultibandLayer (io2.data(), channels, n, corvanel::multibandRuns (livePlan, useMb), strength);

    runSuppressor (io2.data(), channels, n, corvanel::suppressorRuns (livePlan, useSup), strength);

    // The de-esser has no switch of its own: it follows the Suppressor switch, and it runs in
    // Studio and Live alike.
    deEsser.setSettings (corvanel::deEsserSettings (livePlan, useSup, strength));
    deEsser.process (io2.data(), channels, n);

    afterTap.write (io2[0], io2[1], n);
    // Counted after both taps are written, so a reader that sees the new total finds the audio
    // already in the rings.
    samplesProcessed.fetch_add (n);
    streamStarting = false;
}

void CorvanelProcessor::runSuppressor (float* const* channels, int numChannels, int numSamples, bool runs,
                                       float strength) noexcept
{
    if (chainLive.load (std::memory_order_relaxed))
    {
        // Live: the block's delay always, so that the latency stays whatever the switch and the plan do.
        if (runs)
            liveSuppressor.setSettings (corvanel::suppressorSettings (livePlan, strength));
        liveSuppressor.setRunning (runs);
        liveSuppressor.process (channels, numChannels, numSamples);
        return;
    }

    if (runs)
    {
        suppressor.setSettings (corvanel::suppressorSettings (livePlan, strength));
        // True only for the first block of a run. A stream that is just starting takes
        // resetToSilence; a start in mid-stream, such as the switch turned on during playback,
        // takes reset.
        if (!suppressorRunning)
        {
            if (streamStarting)
                suppressor.resetToSilence();
            else
                suppressor.reset();
        }
        suppressor.setChannels (numChannels);
        suppressor.process (channels, numChannels, numSamples);
        suppressorRunning = true;
    }
    else
    {
        suppressorRunning = false;
    }
}

void CorvanelProcessor::runEqLayer (float* const* channels, int numChannels, int numSamples, bool useEq,
                                    float strength) noexcept
{
    eqEngine.setSettings (corvanel::eqSettings (livePlan, useEq, strength));
    // The settings go in before the snap, so it lands on the new ones. The plain load spares the
    // audio thread an atomic exchange on every block, and the exchange lets one block use up the
    // request.
    if (snapFilters.load (std::memory_order_relaxed) && snapFilters.exchange (false))
        eqEngine.snap();
    eqEngine.process (channels, numChannels, numSamples);
}

void CorvanelProcessor::runMultibandLayer (float* const* channels, int numChannels, int numSamples, bool runs,
                                           float strength) noexcept
{
    // A layer that was switched off is still processed while its mix is above 0. Once skipped, it
    // is marked as not running, so its next start resets it.
    if (!runs && multibandMix <= 0.0f)
    {
        multibandRunning = false;
        return;
    }

    // The layer comes in from cleared state, so nothing it held from before
    // is heard, and it fades in and out: its all-pass phase and its static
    // gains would otherwise switch in one step.
    if (!multibandRunning)
        multiband.reset();
    multibandRunning = true;
    multiband.setSettings (corvanel::multibandSettings (livePlan, strength));

    const float target = runs ? 1.0f : 0.0f;
    // At the start of a stream there is no earlier sound to blend from, so the ramps and the mix
    // go straight to their targets.
    if (streamStarting)
    {
        multiband.settleRamps();
        multibandMix = target;
    }
    const auto step = static_cast<float> (1.0 / (multibandFadeSeconds * multiband.getSampleRate()));
    constexpr int maxChunk = span::MultibandEngine::maxChunk;
    for (int offset = 0; offset < numSamples; offset += maxChunk)
    {
        const int length = std::min (maxChunk, numSamples - offset);
        std::array<float*, 2> chunk{ channels[0] + offset, numChannels > 1 ? channels[1] + offset : nullptr };
        const bool fading = multibandMix != target;
        // processChunk writes over its input, so the dry signal has to be copied beforehand for
        // the blend below.
        if (fading)
            for (int c = 0; c < numChannels; ++c)
                std::copy (chunk[(size_t) c], chunk[(size_t) c] + length, multibandDry[(size_t) c].data());

        multiband.processChunk (chunk.data(), numChannels, length);

        if (fading)
        {
            for (int i = 0; i < length; ++i)
            {
                const float remaining = target - multibandMix;
                // The last step lands exactly on the target: with a step of 0.01, a mix of 0.995
                // becomes 1 and not 1.005. Without that the exact comparison behind fading might
                // never come true.
                multibandMix = std::abs (remaining) <= step ? target : multibandMix + std::copysign (step, remaining);
                for (int c = 0; c < numChannels; ++c)
                {
                    const float dry = multibandDry[(size_t) c][(size_t) i];
                    float& y = chunk[(size_t) c][i];
                    // A linear blend: dry 0.2 and processed 0.4 at a mix of 0.25 give 0.25.
                    y = dry + multibandMix * (y - dry);
                }
            }
        }
    }
}

//==============================================================================
void CorvanelProcessor::publish()
{
    // Has to be called after each change to planStore by the message thread. The tree gets both
    // plans as text for saving, planDirty makes the audio thread fetch the applied one, and the
    // async update reports a latency the plan may have changed. Raising planDirty before the store
    // changed would let a block copy the old plan and lower the flag.
    const auto plans = planStore.snapshot();
    parameters.state.setProperty (stateKeys::planSuggestion, juce::String (corvanel::planToString (plans.suggested)),
                                  nullptr);
    parameters.state.setProperty (stateKeys::planApplied, juce::String (corvanel::planToString (plans.applied)),
                                  nullptr);
    planDirty.store (true);
    triggerAsyncUpdate();
}

corvanel::Curve CorvanelProcessor::reference() const
{
    const juce::SpinLock::ScopedLockType lock (userCurveLock);
    return userCurve;
}

std::string CorvanelProcessor::referenceName() const
{
    const juce::SpinLock::ScopedLockType lock (userCurveLock);
    return userCurve.name;
}

corvanel::Mode CorvanelProcessor::mode() const noexcept
{
    return family::switchIsOn (raw.mode) ? corvanel::Mode::Speech : corvanel::Mode::Music;
}

// Reads the same eight values that setRenderSettings writes; Bypass and Delta are not among them.
RenderSettings CorvanelProcessor::renderSettings() const noexcept
{
    RenderSettings s;
    s.strength = raw.match->load (std::memory_order_relaxed);
    s.useEq = family::switchIsOn (raw.useEq);
    s.useSup = family::switchIsOn (raw.useSup);
    s.useMb = family::switchIsOn (raw.useMb);
    s.inGainDb = raw.inGain->load (std::memory_order_relaxed);
    s.outGainDb = raw.outGain->load (std::memory_order_relaxed);
    s.gainMatch = family::switchIsOn (raw.gainMatch);
    s.live = liveMode();
    return s;
}

void CorvanelProcessor::setRenderSettings (const RenderSettings& s)
{
    const auto set = [this] (const char* id, float value)
    {
        auto* parameter = parameters.getParameter (id);
        // Hosts work in 0 to 1: an input gain of 6 dB in the range -24 to 24 becomes 30 / 48 =
        // 0.625, and a strength of 50 becomes 0.5.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    };
    set (parameterIds::match, s.strength);
    set (parameterIds::useEq, s.useEq ? 1.0f : 0.0f);
    set (parameterIds::useSup, s.useSup ? 1.0f : 0.0f);
    set (parameterIds::useMb, s.useMb ? 1.0f : 0.0f);
    set (parameterIds::inGain, s.inGainDb);
    set (parameterIds::outGain, s.outGainDb);
    set (parameterIds::gainMatch, s.gainMatch ? 1.0f : 0.0f);
    set (parameterIds::live, s.live ? 1.0f : 0.0f);
}

// An index within the mode's set picks a built-in curve, a negative one the first, and anything
// beyond the set means the user's curve. One with fewer than two points cannot span a line, so the
// first built-in curve stands in for it under mineName.
corvanel::Curve CorvanelProcessor::currentCurve (int index) const
{
    const auto& set = corvanel::curvesFor (mode());

    if (index < (int) set.size())
        return set[(size_t) std::max (index, 0)];

    const juce::SpinLock::ScopedLockType lock (userCurveLock);
    if (userCurve.points.size() < 2)
    {
        auto fallback = set.front();
        fallback.name = corvanel::mineName;
        return fallback;
    }
    return userCurve;
}

// The text is made before the lock is taken, which keeps the lock to the assignment. Curve and
// name go into the tree as separate properties, the way setStateInformation reads them back.
void CorvanelProcessor::setReference (const corvanel::Curve& curve)
{
    const auto text = corvanel::curveToString (curve);
    const juce::String name = curve.name.empty() ? juce::String (corvanel::mineName) : juce::String (curve.name);
    {
        const juce::SpinLock::ScopedLockType lock (userCurveLock);
        userCurve = curve;
        if (userCurve.name.empty())
            userCurve.name = corvanel::mineName;
    }

    parameters.state.setProperty (stateKeys::referenceCurve, juce::String (text), nullptr);
    parameters.state.setProperty (stateKeys::referenceName, name, nullptr);
}

// An empty plan replaces the suggestion and leaves the applied plan and Undo as they were. The
// return value says whether the plan took effect.
bool CorvanelProcessor::learnFinished (const corvanel::Plan& plan)
{
    planStore.suggest (plan);
    publish();

    if (corvanel::isEmptyPlan (plan))
        return false;

    planStore.applySuggestion();
    publish();
    return true;
}

bool CorvanelProcessor::undoPlan()
{
    if (!planStore.undo())
        return false;
    publish();
    return true;
}

void CorvanelProcessor::clearPlan()
{
    planStore.clear();
    publish();
}

// Suggestion and applied plan both end up empty, yet clear keeps the plan that was in effect, so
// undoPlan can still bring that one back.
void CorvanelProcessor::clearPlanForNewMaterial()
{
    planStore.suggest (corvanel::Plan{});
    planStore.clear();
    publish();
}

void CorvanelProcessor::restorePlans (const corvanel::Plan& suggested, const corvanel::Plan& applied)
{
    planStore.restore (suggested, applied);
    publish();
}

// Waits for the plan lock through applied(), so it is not for the audio thread. Layers that are
// switched off or absent from the plan keep the record's initial values.
corvanel::LayerActivity CorvanelProcessor::liveActivity() const
{
    corvanel::LayerActivity activity;
    const auto applied = planStore.applied();
    if (applied.supOn && family::switchIsOn (raw.useSup))
    {
        std::array<float, corvanel::suppressorShownBins> gains{};
        // gains is filled by whichever suppressor is in the chain, so its length has to match
        // both.
        static_assert (decltype (suppressor)::numBins == corvanel::suppressorShownBins);
        static_assert (decltype (liveSuppressor)::numBins == corvanel::suppressorShownBins);
        if (chainLive.load (std::memory_order_relaxed))
            liveSuppressor.copyShownGainDb (gains.data());
        else
            suppressor.copyShownGainDb (gains.data());
        activity.suppressorDb = corvanel::suppressorReductionDb (gains.data(), analysisRate);
    }
    const bool useMb = family::switchIsOn (raw.useMb);
    for (size_t k = 0; k < applied.mb.size(); ++k)
        if (applied.mb[k].on && useMb)
            activity.multibandDb[k] = std::max (0.0f, multiband.shownReductionDb[k].load());
    return activity;
}

//==============================================================================
void CorvanelProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // publish and setReference have already written the plans and the user's curve into the tree,
    // so copying it saves them along with the parameters.
    const auto state = parameters.copyState();
    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void CorvanelProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A chunk refused here or at the tag check below leaves the present state as it was. JUCE's
    // binary form opens with eight bytes of header, so eight or fewer hold no XML.
    if (data == nullptr || sizeInBytes <= 8 || !stateChunkIsSafeToParse (data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase (stateKeys::tree))
        return;

    // Asked of the XML before replaceState, because afterwards the parameter exists whether or not
    // the state held it.
    const bool hasLive = xml->getChildByAttribute ("id", parameterIds::live) != nullptr;
    parameters.replaceState (juce::ValueTree::fromXml (*xml));
    // A state saved before Live existed holds Studio's sound and latency.
    if (!hasLive)
        if (auto* live = parameters.getParameter (parameterIds::live))
            live->setValueNotifyingHost (live->getDefaultValue());

    // JUCE passes a stored "nan" or "inf" straight into the parameter, and from
    // there into every gain of the audio path; such a value falls back to the
    // parameter's default instead.
    for (auto* param : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            if (!std::isfinite (parameters.getRawParameterValue (ranged->getParameterID())->load()))
                ranged->setValueNotifyingHost (ranged->getDefaultValue());

    const auto& tree = parameters.state;
    const auto suggestionText = tree.getProperty (stateKeys::planSuggestion).toString().toStdString();
    const auto appliedText = tree.getProperty (stateKeys::planApplied).toString().toStdString();
    // Goes straight to planStore rather than through restorePlans: the tree already holds these
    // texts, and the flags and reportLatency below do the rest of publish's work.
    planStore.restore (corvanel::planFromString (suggestionText), corvanel::planFromString (appliedText));

    auto name = tree.getProperty (stateKeys::referenceName).toString();
    if (name.isEmpty())
        name = corvanel::mineName;
    const auto curveText = tree.getProperty (stateKeys::referenceCurve).toString().toStdString();
    {
        const juce::SpinLock::ScopedLockType lock (userCurveLock);
        userCurve = corvanel::curveFromString (curveText, name.toStdString());
    }

    // Makes the next processed block jump to the restored equaliser settings instead of moving
    // there from the old ones.
    snapFilters.store (true);
    planDirty.store (true);
    reportLatency();
    announceParametersToLv2Host();
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CorvanelProcessor();
}
