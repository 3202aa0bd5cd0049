// The plug-in in a host process that also holds other FFTW users: the host's
// own analyser planning on a thread of its own, and this plug-in's other
// format loaded beside it. Each plug-in library carries a private FFTW, so
// none of them can disturb another's planner.
#include "tests/support/ForeignFftw.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

namespace
{
std::unique_ptr<juce::AudioPluginInstance> create (juce::AudioPluginFormat& format, const juce::String& file)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, file);
    if (types.isEmpty())
        return nullptr;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

// Prepares the instance as a stereo effect.
void prepare (juce::AudioPluginInstance& plugin)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    plugin.setBusesLayout (layout);
    plugin.prepareToPlay (48000.0, 512);
}

// Runs a few blocks of a tone through a prepared instance; false when anything that came out is not a number.
bool play (juce::AudioPluginInstance& plugin, int blocks)
{
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    bool finite = true;
    for (int b = 0; b < blocks; ++b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                block.setSample (c, i, 0.25f * std::sin (0.05f * static_cast<float> (b * 512 + i)));
        plugin.processBlock (block, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                finite = finite && std::isfinite (block.getSample (c, i));
    }
    return finite;
}

bool prepareAndPlay (juce::AudioPluginInstance& plugin, int blocks)
{
    prepare (plugin);
    const bool finite = play (plugin, blocks);
    plugin.releaseResources();
    return finite;
}
} // namespace

TEST (HostNeighbours, InstancesComeAndGoWhileTheHostPlansWithItsOwnFftw)
{
    testing_support::ForeignFftw hostAnalyser;
    if (!hostAnalyser.available())
        GTEST_SKIP() << "the system's libfftw3f.so.3 could not be opened, so there is no host FFTW to test beside";

    juce::VST3PluginFormat vst3;
    hostAnalyser.start();
    for (int round = 0; round < 12; ++round)
    {
        auto plugin = create (vst3, QMZ_VST3_BUNDLE);
        ASSERT_NE (plugin, nullptr) << "could not load " << QMZ_VST3_BUNDLE;
        EXPECT_TRUE (prepareAndPlay (*plugin, 4)) << "round " << round;
    }
    hostAnalyser.stop();

    EXPECT_TRUE (hostAnalyser.allRight());
    EXPECT_GT (hostAnalyser.plansMade(), 0);
}

// The VST3 and the LV2 build side by side in one process, as a host that
// offers both formats holds them, each made, prepared and played while the
// other plays on another thread, and the host's analyser planning all along.
TEST (HostNeighbours, TheVst3AndTheLv2InOneProcessPlayAtOnce)
{
    testing_support::ForeignFftw hostAnalyser;
    if (!hostAnalyser.available())
        GTEST_SKIP() << "the system's libfftw3f.so.3 could not be opened, so there is no host FFTW to test beside";

    juce::VST3PluginFormat vst3;
    juce::LV2PluginFormat lv2;
    hostAnalyser.start();

    std::atomic<bool> playing{ true };
    std::atomic<bool> allFinite{ true };
    // The steady one is prepared here and played on its audio thread, as a host does. (JUCE's LV2 hosting makes a
    // new instance on every prepare; the old one would then be freed on the audio thread, which no host does.)
    auto steady = create (lv2, QMZ_LV2_BUNDLE);
    ASSERT_NE (steady, nullptr) << "could not load " << QMZ_LV2_BUNDLE;
    prepare (*steady);
    std::thread player (
        [&]
        {
            while (playing)
                if (!play (*steady, 2))
                    allFinite = false;
        });

    for (int round = 0; round < 8; ++round)
    {
        auto& format = round % 2 == 0 ? static_cast<juce::AudioPluginFormat&> (vst3) : lv2;
        auto plugin = create (format, round % 2 == 0 ? QMZ_VST3_BUNDLE : QMZ_LV2_BUNDLE);
        if (plugin == nullptr)
        {
            ADD_FAILURE() << "could not load the plug-in in round " << round;
            break; // the player thread still has to be joined
        }
        EXPECT_TRUE (prepareAndPlay (*plugin, 4)) << "round " << round;
    }

    playing = false;
    player.join();
    steady->releaseResources();
    steady.reset();
    hostAnalyser.stop();

    EXPECT_TRUE (allFinite);
    EXPECT_TRUE (hostAnalyser.allRight());
}
