// Loads the built VST3 bundle through the VST3 interface, as a host does, and
// checks what a host sees: identity, parameters, layouts, latency, audio,
// bypass, the state chunk and the plug-in's window.
#include "tests/host/HostRig.h"
#include "tests/support/MessagePump.h"
#include "tests/support/PrivateHome.h"
#include "tests/support/Signals.h"
#include "tests/support/StateChunk.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <random>
#include <thread>

namespace
{
// Each test loads a fresh instance of the built bundle, drives it only through the hosted plug-in
// interface and compares what comes back with fixed figures. Helpers in the unnamed namespaces
// supply repeatable noise, look parameters up by their displayed name and measure the level of a
// tone. Audio tests set state and layout first, then prepare, then feed blocks that the plug-in
// overwrites in place. Latency and window tests also run the message loop between an action and
// the check that depends on it. Window tests keep a second thread processing audio while editors
// open and close on the test's own thread.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (juce::PluginDescription* descriptionOut = nullptr)
{
    juce::String error;
    auto instance = testing_support::loadVst3 (QMZ_VST3_BUNDLE, error, descriptionOut);
    // A failed load is recorded here without stopping, because gtest's ASSERT macros cannot be
    // used in a function that returns a value. Callers therefore check the pointer for null before
    // they use it.
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

// The seed fixes the whole sequence, so a failing sample turns up at the same place on each run.
// One generator runs on through the channels, which gives left and right different noise; swapped
// or summed channels would show.
juce::AudioBuffer<float> noiseBuffer (int channels, int n, unsigned seed)
{
    juce::AudioBuffer<float> buffer (channels, n);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-0.3f, 0.3f);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            buffer.setSample (c, i, dist (rng));
    return buffer;
}

// The displayed name must match exactly. A name that is not found gives nullptr, so renaming a
// parameter makes the tests that look it up fail.
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (100) == name)
            return p;
    return nullptr;
}

// Correlates channel 0 with a cosine and a sine at freq, so the phase of the tone does not matter.
// Twice the magnitude over the number of samples is the amplitude: a 0.25 sine reads
// 20·log10(0.25), about −12.04 dB. The range [from, to) should hold whole cycles, or the figure
// shifts with the phase, and it must not be empty.
double toneDb (const juce::AudioBuffer<float>& buffer, int from, int to, double freq, double rate)
{
    double re = 0.0, im = 0.0;
    for (int i = from; i < to; ++i)
    {
        const double phase = 2.0 * juce::MathConstants<double>::pi * freq * i / rate;
        re += buffer.getSample (0, i) * std::cos (phase);
        im += buffer.getSample (0, i) * std::sin (phase);
    }
    return 20.0 * std::log10 (2.0 * std::sqrt (re * re + im * im) / (to - from));
}
} // namespace

TEST (Host, IdentityAndParameters)
{
    juce::PluginDescription description;
    auto plugin = loadPlugin (&description);
    ASSERT_NE (plugin, nullptr) << "could not load " << QMZ_VST3_BUNDLE;

    EXPECT_EQ (description.name, "QM Zuvavu");
    EXPECT_EQ (description.manufacturerName, "Quenmoor Audio");
    EXPECT_EQ (description.version, "0.9.6");
    EXPECT_EQ (description.category, "Fx");
    EXPECT_FALSE (description.isInstrument);

    struct Row
    {
        const char* name;
        const char* defaultText;
    };
    // The order is part of the check: row i is compared with parameter i, and the bare indices
    // further down rely on it, with 8 for Strength, 9 for Input Gain and 10 for Output Gain. A
    // parameter added in the middle moves them.
    const Row rows[] = { { "Zuvavu", "Balanced" },   { "Mode", "Music" },         { "Forgiveness", "3 dB" },
                         { "Average", "5 s" },       { "Show", "After" },         { "EQ", "On" },
                         { "Suppressor", "On" },     { "Multiband", "On" },       { "Strength", "100 %" },
                         { "Input Gain", "0.0 dB" }, { "Output Gain", "0.0 dB" }, { "Gain Match", "Off" },
                         { "Bypass", "Off" },        { "Delta", "Off" },          { "Live", "Off" } };

    const auto& params = plugin->getParameters();
    // Stops the test on a different count, since the loop below indexes rows by the plug-in's own
    // parameter count.
    ASSERT_EQ (params.size(), (int) std::size (rows));
    for (int i = 0; i < params.size(); ++i)
    {
        SCOPED_TRACE (rows[i].name);
        EXPECT_EQ (params[i]->getName (100), rows[i].name);
        EXPECT_EQ (params[i]->getCurrentValueAsText(), rows[i].defaultText);
        EXPECT_FLOAT_EQ (params[i]->getValue(), params[i]->getDefaultValue());
    }
    EXPECT_EQ (params[8]->getLabel(), "%");
    EXPECT_EQ (params[9]->getLabel(), "dB");

    // The texts a host shows and takes for the numbers carry their units.
    struct Text
    {
        int index;
        const char* typed;
        const char* shown;
    };
    // Each text goes to a normalised value and back. The cases cover a number without its unit, a
    // number with it, a small negative that must show as 0.0 dB rather than −0.0 dB, and 99 dB,
    // which is held to the top of the range at 24 dB.
    for (const auto& t : { Text{ 8, "34", "34 %" }, Text{ 8, "52 %", "52 %" }, Text{ 9, "-3.5 dB", "-3.5 dB" },
                           Text{ 10, "6", "6.0 dB" }, Text{ 9, "-0.01", "0.0 dB" }, Text{ 10, "99 dB", "24.0 dB" } })
    {
        SCOPED_TRACE (t.typed);
        const float value = params[t.index]->getValueForText (t.typed);
        EXPECT_EQ (params[t.index]->getText (value, 100), t.shown);
    }

    // The host's own bypass is the plug-in's "Bypass" parameter.
    ASSERT_NE (plugin->getBypassParameter(), nullptr);
    EXPECT_EQ (plugin->getBypassParameter()->getName (100), "Bypass");
}

// With default parameters and no plan restored, the plug-in must report no latency and return its
// input bit for bit. The comparison is exact on purpose: a gain of almost one, or a delay of a
// single sample, would fail it.
TEST (Host, LayoutsLatencyAndAudio)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    auto layoutOf = [] (juce::AudioChannelSet in, juce::AudioChannelSet out)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        return layout;
    };
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (layoutOf (mono, mono)));
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (layoutOf (stereo, stereo)));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layoutOf (mono, stereo)));

    // The layout is settled before prepareToPlay, so the plug-in prepares for the two channels
    // that the blocks below carry.
    ASSERT_TRUE (plugin->setBusesLayout (layoutOf (stereo, stereo)));
    plugin->prepareToPlay (48000.0, 512);
    EXPECT_EQ (plugin->getLatencySamples(), 0);

    const auto input = noiseBuffer (2, 512 * 8, 11);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    for (int b = 0; b < 8; ++b)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, input, c, b * 512, 512);
        plugin->processBlock (block, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (block.getSample (c, i), input.getSample (c, b * 512 + i)) << c << " " << i;
    }
    plugin->releaseResources();
}

// The changed values differ from the defaults, so a restore that did nothing could not pass:
// Strength is set to 0.37 and must read 37 % in the second instance, where a fresh one reads 100
// %. The loop over all parameters also catches a restore that disturbs those left alone.
TEST (Host, StateMovesBetweenInstances)
{
    auto first = loadPlugin();
    auto second = loadPlugin();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    struct Change
    {
        const char* name;
        float normalised;
    };
    for (const auto& change : { Change{ "Strength", 0.37f }, Change{ "Input Gain", 0.25f }, Change{ "Mode", 1.0f },
                                Change{ "Forgiveness", 1.0f }, Change{ "Delta", 1.0f } })
    {
        auto* p = findParameter (*first, change.name);
        ASSERT_NE (p, nullptr) << change.name;
        p->setValueNotifyingHost (change.normalised);
    }

    juce::MemoryBlock state;
    first->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);
    second->setStateInformation (state.getData(), (int) state.getSize());

    const auto& a = first->getParameters();
    const auto& b = second->getParameters();
    ASSERT_EQ (a.size(), b.size());
    for (int i = 0; i < a.size(); ++i)
        EXPECT_NEAR (a[i]->getValue(), b[i]->getValue(), 1e-6f) << a[i]->getName (100);
    EXPECT_EQ (findParameter (*second, "Strength")->getCurrentValueAsText(), "37 %");
}

TEST (Host, RestoredPlanIsHeard)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);

    // An applied plan with one +4 dB bell at 1 kHz, saved the way the plug-in writes it.
    const juce::String planText = "EQ;1,1000.00,4.00,1.00;0,1000.00,0.00,1.00;0,1000.00,0.00,1.00;"
                                  "0,1000.00,0.00,1.00;0,1000.00,0.00,1.00;0,1000.00,0.00,1.00;";
    const auto xml = "<STATE planApplied=\"" + planText + "\"></STATE>";

    const auto framed = testing_support::hostStateFor (xml);
    auto* instance = plugin.get();
    // The state goes in before prepareToPlay, so the plan also has to survive being prepared. One
    // that holds only an EQ bell must leave the latency at zero.
    instance->setStateInformation (framed.getData(), (int) framed.getSize());
    EXPECT_EQ (instance->getLatencySamples(), 0);

    instance->prepareToPlay (48000.0, 512);
    const int n = 48000;
    juce::AudioBuffer<float> signal (2, n);
    const auto tone = testing_support::sine (1000.0, 48000.0, n, 0.25);
    for (int c = 0; c < 2; ++c)
        signal.copyFrom (c, 0, tone.data(), n);
    // Taken before the loop, which writes the processed blocks back into signal.
    const auto dry = signal;

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    // Only whole blocks are processed: 93 blocks of 512 end at sample 47616, and the last 384
    // samples of signal stay dry.
    for (int start = 0; start + 512 <= n; start += 512)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, signal, c, start, 512);
        instance->processBlock (block, midi);
        for (int c = 0; c < 2; ++c)
            signal.copyFrom (c, start, block, c, 0, 512);
    }
    // Subtracting the dry level leaves the gain alone. The range skips the first half second,
    // where the filter may still be settling, and stops at 47616, before the unprocessed tail. Its
    // 23616 samples are 492 whole cycles of 48 samples.
    const double gain = toneDb (signal, 24000, 47616, 1000.0, 48000.0) - toneDb (dry, 24000, 47616, 1000.0, 48000.0);
    EXPECT_NEAR (gain, 2.8, 0.05);
}

// In Live the latency a host sees is one figure from the moment the mode is chosen: the switches, the host's
// bypass, delta and a restored plan that runs the suppressor do not move it, and the host is never told of a
// change. The chain is late by exactly that figure.
TEST (Host, InLiveTheLatencyStaysWhileTheSwitchesAndBypassMove)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);

    // Counts latency notices only. The parameter moves below raise notices of their own, which say
    // nothing about compensation.
    struct LatencyWatch : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.latencyChanged)
                ++changes;
        }
        int changes = 0;
    } watch;

    // A plan whose suppressor acts everywhere, in Studio, saved as the plug-in writes it.
    const juce::String planText =
        "0,1000.00,0.000,1.000;0,1000.00,0.000,1.000;0,1000.00,0.000,1.000;0,1000.00,0.000,1.000;"
        "0,1000.00,0.000,1.000;0,1000.00,0.000,1.000;|1,0.900,1.50,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,150|"
        "0,0.00,0,-24.00,2.000;0,0.00,0,-24.00,2.000;0,0.00,0,-24.00,2.000;0,0.00,0,-24.00,2.000;"
        "0,0.00,0,-24.00,2.000;0,0.00,0,-24.00,2.000;|0|0,6500,6.0,5.0";
    const auto studioState = testing_support::hostStateFor ("<STATE planApplied=\"" + planText + "\"></STATE>");
    plugin->setStateInformation (studioState.getData(), (int) studioState.getSize());
    plugin->prepareToPlay (48000.0, 256);
    testing_support::pumpMessages (20);
    EXPECT_EQ (plugin->getLatencySamples(), 2048) << "Studio with the suppressor running";

    auto* live = findParameter (*plugin, "Live");
    ASSERT_NE (live, nullptr);
    live->setValueNotifyingHost (1.0f);
    testing_support::pumpMessages (20);
    ASSERT_EQ (plugin->getLatencySamples(), 128);

    // Added only after Live is on and its message-loop turn is over, so the expected step from
    // 2048 to 128 samples is not counted.
    plugin->addListener (&watch);
    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;
    const auto play = [&] (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            // Refilled each time because processBlock overwrites the block. The block number is
            // the seed, so each call to play starts from the same noise.
            block.makeCopyOf (noiseBuffer (2, 256, (unsigned) b), true);
            plugin->processBlock (block, midi);
        }
        testing_support::pumpMessages (10);
    };
    // The order matters for the end of the test: Suppressor and Delta return to where the impulse
    // measurement needs them, while Multiband and EQ stay off so that only the suppressor is left
    // in the chain.
    const std::pair<const char*, float> moves[] = { { "Suppressor", 0.0f }, { "Suppressor", 1.0f }, { "Delta", 1.0f },
                                                    { "Delta", 0.0f },      { "Multiband", 0.0f },  { "EQ", 0.0f } };
    for (const auto& [name, value] : moves)
    {
        SCOPED_TRACE (name);
        findParameter (*plugin, name)->setValueNotifyingHost (value);
        play (8);
        EXPECT_EQ (plugin->getLatencySamples(), 128);
    }
    // Ends with bypass off, so the impulse later passes through the running chain.
    for (const float bypass : { 1.0f, 0.0f })
    {
        plugin->getBypassParameter()->setValueNotifyingHost (bypass);
        play (8);
        EXPECT_EQ (plugin->getLatencySamples(), 128) << "bypass " << bypass;
    }
    // A state saved in Live brings Live back with it, plan and all.
    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);
    plugin->setStateInformation (saved.getData(), (int) saved.getSize());
    play (8);
    EXPECT_EQ (plugin->getLatencySamples(), 128);
    EXPECT_EQ (watch.changes, 0) << "the host was never asked to compensate again";

    // With the suppressor running (its sensitivities all open) and the rest of the chain off, an impulse comes
    // out the reported latency late.
    juce::AudioBuffer<float> impulse (2, 256);
    int peakAt = -1;
    float peak = 0.0f;
    // Twenty silent blocks, 5120 samples, let the earlier noise die away before the impulse enters
    // at the start of block 20. The search runs over all 40 blocks and keeps the first of equal
    // peaks. With 128 samples of latency the peak must land at 5120 + 128 = 5248.
    for (int b = 0; b < 40; ++b)
    {
        impulse.clear();
        if (b == 20)
            for (int c = 0; c < 2; ++c)
                impulse.setSample (c, 0, 1.0f);
        plugin->processBlock (impulse, midi);
        for (int i = 0; i < 256; ++i)
            if (std::abs (impulse.getSample (0, i)) > peak)
            {
                peak = std::abs (impulse.getSample (0, i));
                peakAt = b * 256 + i;
            }
    }
    EXPECT_EQ (peakAt, 20 * 256 + 128);
    // watch is declared after plugin and so is destroyed before it; without this the plug-in would
    // be left with a pointer to a dead listener.
    plugin->removeListener (&watch);
    plugin->releaseResources();
}

namespace
{
// The heap in use on the main arena, where the message thread allocates.
long long heapInUse()
{
    // Signed, so that a heap that shrank between two readings gives a negative difference instead
    // of a huge one.
    return (long long) mallinfo2().uordblks;
}

// A host's audio thread: blocks of noise through the plug-in until stopped.
class AudioRunner
{
public:
    explicit AudioRunner (juce::AudioPluginInstance& pluginIn) : plugin (pluginIn)
    {
        // Preparing comes before the thread starts, so the first processBlock never meets an
        // unprepared plug-in.
        plugin.prepareToPlay (48000.0, 512);
        thread = std::thread ([this] { run(); });
    }

    ~AudioRunner()
    {
        // The flag ends the loop and join waits for the block in progress; only then may resources
        // be released, or processBlock could still be using them. The runner holds a plain
        // reference, so it must be declared after the plug-in it plays.
        running.store (false);
        thread.join();
        plugin.releaseResources();
    }

    int blocks() const { return processed.load(); }

private:
    void run()
    {
        auto block = noiseBuffer (2, 512, 5);
        const auto source = block;
        juce::MidiBuffer midi;
        while (running.load())
        {
            // Restores the same noise before each block, because the plug-in's output would
            // otherwise become its next input.
            block.makeCopyOf (source, true);
            plugin.processBlock (block, midi);
            processed.fetch_add (1);
            // 512 samples at 48 kHz last about 10.7 ms, so a 5 ms pause runs the plug-in faster
            // than real time without keeping a core busy.
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    juce::AudioPluginInstance& plugin;
    std::atomic<bool> running{ true };
    std::atomic<int> processed{ 0 };
    std::thread thread;
};

using testing_support::HostWindow;
} // namespace

TEST (Host, TheWindowOpensResizesClosesAndReopensWhileAudioPlays)
{
    // Declared first so that it outlives the plug-in, its windows and the audio thread. The later
    // checks need a settings file that does not exist yet when the first window opens.
    const testing_support::PrivateHome home;
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());
    AudioRunner audio (*plugin);
    const auto settings = home.sharedSettingsFile();

    {
        HostWindow window (*plugin);
        ASSERT_NE (window.editor, nullptr);
        testing_support::pumpMessages (300);
        // No settings file: the whole window at its design size.
        EXPECT_EQ (window.editor->getWidth(), 1228);
        EXPECT_EQ (window.editor->getHeight(), 718);

        // The host drags the corner to one and a half times the size.
        window.resize (1842, 1077);
        testing_support::pumpMessages (300);
        EXPECT_EQ (window.editor->getWidth(), 1842);
    }
    // The inner scope has just destroyed the window; the message loop runs once more before the
    // file is looked for.
    testing_support::pumpMessages (100);
    EXPECT_TRUE (settings.existsAsFile()) << "closing the window remembers its scale";

    {
        // The next window opens at the scale the last one closed with, as far
        // as the screen allows.
        HostWindow window (*plugin);
        ASSERT_NE (window.editor, nullptr);
        testing_support::pumpMessages (300);
        const auto room = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
        // The smallest of three limits wins: the remembered 1.5, 90 % of the usable height and the
        // full usable width. On a usable area of 1920 by 1080 these are 1.5, about 1.354 and about
        // 1.564, so the window opens at 1662 by 972.
        const double scale = std::min ({ 1.5, room.getHeight() * 0.9 / 718.0, room.getWidth() / 1228.0 });
        EXPECT_EQ (window.editor->getWidth(), (int) std::nearbyint (1228 * scale));
        EXPECT_EQ (window.editor->getHeight(), (int) std::nearbyint (718 * scale));
    }
    testing_support::pumpMessages (100);
    // A low bar that only shows the thread kept going; it does not measure dropouts.
    EXPECT_GT (audio.blocks(), 20) << "audio ran all along";
}

TEST (Host, OpeningAndClosingTheWindowAgainAndAgainLeavesNothingBehind)
{
    // JUCE's leak detector reports only in debug builds; this suite builds
    // for release, so the heap itself is watched instead. The first rounds
    // build what lives as long as the process (fonts, typefaces, caches).
    const testing_support::PrivateHome home;
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    AudioRunner audio (*plugin);

    auto round = [&plugin]
    {
        HostWindow window (*plugin);
        // A failure here returns from the lambda only, so the remaining rounds still run.
        ASSERT_NE (window.editor, nullptr);
        testing_support::pumpMessages (150);
    };
    for (int i = 0; i < 3; ++i)
        round();
    testing_support::pumpMessages (200);

    // Read after the warm-up rounds and a turn of the message loop, so one-time allocations and
    // deferred clean-up are not charged to the measured rounds.
    const auto before = heapInUse();
    constexpr int rounds = 8;
    for (int i = 0; i < rounds; ++i)
        round();
    testing_support::pumpMessages (200);
    const auto grown = heapInUse() - before;

    // One editor holds two analysers and their buffers, far over this.
    EXPECT_LT (grown / rounds, 16 * 1024) << "the heap grew by " << grown << " bytes over " << rounds << " windows";
}
