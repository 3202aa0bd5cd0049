// The LV2 build's parameters as an LV2 host meets them: the host learns
// every value from the plug-in's change messages, so each is told once when
// the plug-in starts and after its state is restored, and after that only
// what changes, not the same value on every block.
#include "tests/support/PrivateHome.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
std::unique_ptr<juce::AudioPluginInstance> loadLv2()
{
    juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, QMZ_LV2_BUNDLE);
    if (types.isEmpty())
        return nullptr;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

/** How often the host heard of each parameter, by index. */
struct Told : juce::AudioProcessorParameter::Listener
{
    explicit Told (juce::AudioPluginInstance& pluginIn)
        : plugin (pluginIn), counts ((size_t) pluginIn.getParameters().size())
    {
        for (auto* p : plugin.getParameters())
            p->addListener (this);
    }
    ~Told() override
    {
        for (auto* p : plugin.getParameters())
            p->removeListener (this);
    }
    Told (const Told&) = delete;
    Told& operator= (const Told&) = delete;

    void parameterValueChanged (int index, float) override { ++counts[(size_t) index]; }
    void parameterGestureChanged (int, bool) override {}
    void clear() { std::fill (counts.begin(), counts.end(), 0); }

    juce::AudioPluginInstance& plugin;
    std::vector<int> counts;
};

void play (juce::AudioPluginInstance& plugin, int blocks)
{
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        block.clear();
        plugin.processBlock (block, midi);
    }
}

juce::AudioProcessorParameter* byName (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (100) == name)
            return p;
    return nullptr;
}
} // namespace

TEST (Lv2Parameters, EachValueIsToldOnceAtTheStartAndThenOnlyChanges)
{
    const testing_support::PrivateHome home;
    auto plugin = loadLv2();
    ASSERT_NE (plugin, nullptr) << "could not load " << QMZ_LV2_BUNDLE;
    // The plug-in's fifteen and JUCE's host side's own switch for the
    // "enabled" port.
    ASSERT_EQ (plugin->getParameters().size(), 16);
    Told told (*plugin);

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    plugin->setBusesLayout (layout);
    plugin->prepareToPlay (48000.0, 512);
    play (*plugin, 4);
    for (size_t i = 0; i < told.counts.size(); ++i)
        EXPECT_EQ (told.counts[i], 1) << plugin->getParameters()[(int) i]->getName (100)
                                      << ": each value once as the plug-in starts";

    // Two seconds of audio with nothing changing tell the host nothing.
    told.clear();
    play (*plugin, 190);
    for (size_t i = 0; i < told.counts.size(); ++i)
        EXPECT_EQ (told.counts[i], 0) << plugin->getParameters()[(int) i]->getName (100) << " was told on every block";

    // A host's change reaches the plug-in and is not echoed back.
    auto* strength = byName (*plugin, "Strength");
    ASSERT_NE (strength, nullptr);
    strength->setValueNotifyingHost (0.52f);
    told.clear();
    play (*plugin, 20);
    for (size_t i = 0; i < told.counts.size(); ++i)
        EXPECT_EQ (told.counts[i], 0) << plugin->getParameters()[(int) i]->getName (100);

    // A restored state tells the host its values: a second instance takes the
    // first one's state, Strength 52 among it.
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    auto second = loadLv2();
    ASSERT_NE (second, nullptr);
    second->setBusesLayout (layout);
    second->prepareToPlay (48000.0, 512);
    play (*second, 4);
    Told secondTold (*second);
    second->setStateInformation (state.getData(), (int) state.getSize());
    play (*second, 4);
    for (size_t i = 0; i < secondTold.counts.size(); ++i)
        EXPECT_GE (secondTold.counts[i], 1) << second->getParameters()[(int) i]->getName (100);
    EXPECT_NEAR (byName (*second, "Strength")->getValue(), 0.52f, 1e-3f);

    second->releaseResources();
    plugin->releaseResources();
}

// The host's own bypass (the "enabled" port) is the plug-in's crossfaded
// bypass: with the input gain at +6 dB, the tone comes out 6 dB up, and once
// the host bypasses the plug-in it comes out as it went in.
TEST (Lv2Parameters, TheHostsBypassLetsTheSignalThrough)
{
    const testing_support::PrivateHome home;
    auto plugin = loadLv2();
    ASSERT_NE (plugin, nullptr);
    auto* hostBypass = plugin->getBypassParameter();
    ASSERT_NE (hostBypass, nullptr);
    auto* inGain = byName (*plugin, "Input Gain");
    ASSERT_NE (inGain, nullptr);
    ASSERT_NE (hostBypass, inGain);

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    plugin->setBusesLayout (layout);
    plugin->prepareToPlay (48000.0, 512);
    inGain->setValueNotifyingHost ((6.0f + 24.0f) / 48.0f); // -24 .. 24 dB

    const auto gainOfBlocks = [&] (int blocks)
    {
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        double in = 0.0, out = 0.0;
        for (int b = 0; b < blocks; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    block.setSample (c, i, 0.1f * std::sin (0.05f * (float) (b * 512 + i)));
            for (int i = 0; i < 512; ++i)
                in += (double) block.getSample (0, i) * block.getSample (0, i);
            plugin->processBlock (block, midi);
            for (int i = 0; i < 512; ++i)
                out += (double) block.getSample (0, i) * block.getSample (0, i);
        }
        return 10.0 * std::log10 (out / in);
    };
    gainOfBlocks (40);
    EXPECT_NEAR (gainOfBlocks (20), 6.0, 0.1);

    hostBypass->setValueNotifyingHost (1.0f);
    gainOfBlocks (40);
    EXPECT_NEAR (gainOfBlocks (20), 0.0, 0.1);
    plugin->releaseResources();
}
