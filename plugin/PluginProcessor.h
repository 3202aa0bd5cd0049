#pragma once

#include "analysis/Curves.h"
#include "analysis/Picture.h"
#include "analysis/Plan.h"
#include "dsp/DeEsser.h"
#include "dsp/EqEngine.h"
#include "dsp/LiveSuppressor.h"
#include "dsp/MultibandEngine.h"
#include "dsp/Suppressor.h"
#include "family/AnalysisTap.h"
#include "family/DeltaStage.h"
#include "family/IoHost.h"
#include "family/IoStage.h"
#include "family/ui/ThemeState.h"
#include "plugin/ParameterIds.h"
#include "plugin/PlanStore.h"
#include "plugin/RenderSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>

/** The Forgiveness choices' names, each followed by unit: "1.5 dB" ... for hosts, "1.5" ... for the window's
    switch. */
juce::StringArray forgivenessLabels (const juce::String& unit);

/** The plug-in instance the host creates: parameters, the input/output stage
    around the corrective chain, the plans and the user's own target.

    Threads: processBlock runs on the audio thread and never waits; everything
    else runs on the message thread, apart from reset(), which hosts may call
    from either while audio is stopped, and parameterChanged(), which hosts
    call on the audio thread while they automate; mode() and renderSettings()
    read atomics and suit any thread. Plans cross over through
    the plan store (the audio thread only ever tries its lock, once per
    block) and planDirty; the latency and the snap request through atomics. */
class CorvanelProcessor : public juce::AudioProcessor,
                          public family::IoHost,
                          public juce::AudioProcessorValueTreeState::Listener,
                          public juce::AsyncUpdater
{
public:
    CorvanelProcessor();
    ~CorvanelProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;

    /** The host stopped and will start again: every stage forgets the audio it
        holds (filter and detector state, the suppressor's rings, the dry
        histories), so that nothing of before the stop is heard after it.
        Allocates nothing. */
    void reset() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using AudioProcessor::processBlock;

    /** The host bypasses the plug-in without a bypass parameter (the LV2's
        "enabled" port): the same crossfaded, latency-aligned bypass as the
        "bypass" switch. */
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState& ioState() override { return parameters; }
    family::IoStage& ioStage() override { return io; }
    const char* ioOutputId() const override { return parameterIds::outGain; }
    bool ioHasMatch() const override { return true; }
    bool ioDark() const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void handleAsyncUpdate() override;

    /** Message thread: applies the latency rule when "useSup" or "live" changed on
        another thread since the last call. The processor's own timer calls
        it a few times a second. */
    void pickUpSwitchChange();

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    /** Forgiveness in dB for a "tol" index (clamped to the four choices). */
    static float toleranceDb (int index) noexcept;

    /** The corrective chain, in place on channels 0 and 1. */
    void processMain (juce::AudioBuffer<float>& buffer) noexcept;

    //==========================================================================
    // Plan and target hand-over (message thread).

    /** Makes the current plans audible and saveable. */
    void publish();

    /** The target in use for a value of "target" in the current mode. */
    corvanel::Curve currentCurve (int index) const;

    /** The mode the "mode" switch stands at; any thread. */
    corvanel::Mode mode() const noexcept;

    /** The controls that shape the sound as they stand (any thread), and set as a user sets them. */
    RenderSettings renderSettings() const noexcept;
    void setRenderSettings (const RenderSettings& settings);

    /** Stores the user's own target ("Mine"). */
    void setReference (const corvanel::Curve& curve);

    /** The user's own target as stored, with its name ("Mine" unless it was saved under another). */
    corvanel::Curve reference() const;
    std::string referenceName() const;

    /** Learn finished with this plan: it becomes the suggestion and, when it
        has a layer on, the applied plan with Undo available. Returns whether
        it was applied. */
    bool learnFinished (const corvanel::Plan& plan);

    /** The plans as they stand, for the window and the tests; changed only
        through learnFinished(), undoPlan(), clearPlan() and a state restore. */
    const PlanStore& plans() const noexcept { return planStore; }

    /** Both plans as a saved project would hold them, with nothing to undo, made audible and saveable. */
    void restorePlans (const corvanel::Plan& suggested, const corvanel::Plan& applied);

    /** What the layers are doing now, for the graph: the suppressor's
        reduction in each analysis band and the multiband's in each broad
        band, in dB (0 where a layer is off or not in the applied plan). */
    corvanel::LayerActivity liveActivity() const;

    /** Swaps the applied and previous plans when Undo is available. Returns
        whether anything changed. */
    bool undoPlan();

    /** Replaces the applied plan by the default one, keeping it for Undo. */
    void clearPlan();

    /** As clearPlan(), and the suggestion goes too: for new material (the
        standalone program's next recording), which no earlier Learn heard. */
    void clearPlanForNewMaterial();

    /** The latency the rule gives for the current switches and applied plan: in Live always the live
        suppressor's block at the rate, whatever the switches, bypass, delta and plan do; in Studio the spectral
        suppressor's delay while it runs, else 0. */
    int latencyFromRule();

    /** Whether the "live" switch is on; any thread. */
    bool liveMode() const noexcept;

    /** How long the output takes to fade out before the chain changes mode, and as long to fade in after. */
    static constexpr double modeFadeSeconds = 0.01;

    /** How long the multiband layer takes to come in or go out. */
    static constexpr double multibandFadeSeconds = 0.02;

    //==========================================================================
    juce::AudioProcessorValueTreeState parameters;
    family::IoStage io;
    family::DeltaStage deltaStage;
    family::ThemeState theme{ parameters.state };
    double analysisRate = 48000.0;
    AnalysisTap beforeTap, afterTap;
    std::atomic<std::int64_t> samplesProcessed{ 0 };

    corvanel::Plan livePlan;

    std::atomic<bool> planDirty{ true };
    std::atomic<bool> snapFilters{ true };

private:
    class SwitchWatch : public juce::Timer
    {
    public:
        explicit SwitchWatch (CorvanelProcessor& p) : owner (p) {}
        void timerCallback() override { owner.pickUpSwitchChange(); }

    private:
        CorvanelProcessor& owner;
    };

    struct RawParameters
    {
        std::atomic<float>* mode = nullptr;
        std::atomic<float>* match = nullptr;
        std::atomic<float>* useEq = nullptr;
        std::atomic<float>* useSup = nullptr;
        std::atomic<float>* useMb = nullptr;
        std::atomic<float>* inGain = nullptr;
        std::atomic<float>* outGain = nullptr;
        std::atomic<float>* gainMatch = nullptr;
        std::atomic<float>* bypass = nullptr;
        std::atomic<float>* delta = nullptr;
        std::atomic<float>* live = nullptr;
    };

    void runEqLayer (float* const* channels, int numChannels, int numSamples, bool useEq, float strength) noexcept;
    void runMultibandLayer (float* const* channels, int numChannels, int numSamples, bool runs,
                            float strength) noexcept;
    void resetChain() noexcept;
    void reportLatency();
    int studioLatencyFromRule();
    void runSuppressor (float* const* channels, int numChannels, int numSamples, bool runs, float strength) noexcept;

    /** Fades the output out while the chain still runs in the mode it was in, changes the mode between blocks
        once silent, and fades back in. */
    void fadeModeChange (juce::AudioBuffer<float>& buffer) noexcept;

    RawParameters raw;

    PlanStore planStore;

    mutable juce::SpinLock userCurveLock;
    corvanel::Curve userCurve; // what reference() returns
    shape::EqEngine eqEngine;
    shape::BasicSuppressor<11, 8> suppressor;
    shape::LiveSuppressor liveSuppressor;
    shape::DeEsser deEsser;
    span::MultibandEngine multiband;
    bool suppressorRunning = false;
    bool multibandRunning = false; // the multiband engine ran in the previous block
    float multibandMix = 0.0f;     // 0: the layer's input is heard, 1: its output

    // No block has passed the chain since prepareToPlay or reset: a layer that runs now starts as a running one
    // would after silence, since there is no earlier output for it to fade in against.
    bool streamStarting = true;

    // What the audio thread reads of Studio's latency rule (JUCE's own copy is
    // the message thread's); in Live the chain's latency is a constant.
    std::atomic<int> chainLatency{ 0 };

    // The mode the chain runs in, which follows "live" through a fade; read by liveActivity.
    std::atomic<bool> chainLive{ false };
    float modeGain = 1.0f;
    int modeHold = 0; // samples the output stays silent after a change of mode
    double chainRate = 48000.0;

    // The chain was skipped by a fully bypassed block and holds audio from
    // before it; cleared when the chain next runs.
    bool chainStale = false;

    // The multiband layer's input while it fades in or out, one chunk at a time.
    std::array<std::array<float, span::MultibandEngine::maxChunk>, 2> multibandDry{};

    void processWith (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept;

    /** An LV2 host learns a parameter's value only from the plug-in's change
        messages: every value is sent once, as if it had just changed. */
    void announceParametersToLv2Host();

    // What the input/output stage reads as the bypass switch: "bypass", or the
    // host's own bypass where it has no bypass parameter.
    std::atomic<float> bypassNow{ 0.0f };

    // "useSup" changed on a thread other than the message thread.
    std::atomic<bool> switchChangeDue{ false };
    juce::Thread::ThreadID messageThread = nullptr;
    SwitchWatch switchWatch{ *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvanelProcessor)
};
