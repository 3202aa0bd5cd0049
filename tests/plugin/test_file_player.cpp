// The standalone program's player as a sound device drives it: the recording,
// resampled to the device's rate, through the processor to the outputs, with
// no allocation on the audio thread and no gap where the loop goes round.

#include "offline/AudioFiles.h"
#include "plugin/PluginProcessor.h"
#include "standalone/FilePlayer.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>

namespace
{
// A one-second stereo tone at 44.1 kHz, written as a 24-bit WAV.
juce::File writeTone (const juce::File& folder)
{
    const auto file = folder.getChildFile ("tone.wav");
    juce::AudioBuffer<float> tone (2, 44100);
    for (int i = 0; i < tone.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            tone.setSample (c, i,
                            0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / 44100.0));
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 2, 24, {}, 0));
    stream.release();
    writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
    return file;
}

class Player : public ::testing::Test
{
protected:
    Player()
    {
        folder.createDirectory();
        player.load (std::make_unique<qmz::offline::InputAudio> (
            std::filesystem::path (writeTone (folder).getFullPathName().toStdString())));
    }

    ~Player() override { folder.deleteRecursively(); }

    /** Renders seconds of the device in blocks; returns the smallest peak of
        any block, and counts the audio thread's allocations meanwhile. */
    float render (double seconds, int blockSize, std::size_t& allocations)
    {
        juce::AudioBuffer<float> out (2, blockSize);
        float quietest = 1.0f;
        const auto blocks = (int) std::lround (seconds * player.deviceRate() / blockSize);
        for (int b = 0; b < blocks; ++b)
        {
            // The read-ahead thread keeps ahead, as it does while a device's callbacks come in real time.
            if (b % std::max (1, 480 / blockSize) == 0)
                juce::Thread::sleep (1);
            const testing_support::AllocationCounter counter;
            player.render (nullptr, 0, out.getArrayOfWritePointers(), 2, blockSize);
            allocations += counter.count();
            quietest = std::min (quietest, out.getMagnitude (0, blockSize));
        }
        return quietest;
    }

    const juce::File folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("qmz-player", "");
    CorvanelProcessor processor;
    qmz::standalone::FilePlayer player{ processor };
};

TEST_F (Player, LoopsWithoutAGapAndAllocatesNothingWhilePlaying)
{
    for (const int blockSize : { 13, 480, 1024 })
    {
        SCOPED_TRACE (blockSize);
        player.prepare (48000.0, blockSize);
        player.seek (0.0);
        player.setPlaying (true);
        juce::Thread::sleep (200);
        std::size_t allocations = 0;
        // 2.5 s of a 1 s recording: round the loop twice.
        EXPECT_GT (render (2.5, blockSize, allocations), 0.05f) << "a block without the tone";
        EXPECT_EQ (allocations, 0u);
        EXPECT_TRUE (player.isPlaying());
        EXPECT_NEAR (player.position(), 0.5, 0.03);
        player.setPlaying (false);
        player.release();
    }
}

TEST_F (Player, LiveInputReplacesTheRecording)
{
    player.prepare (48000.0, 256);
    player.setLiveInput (true);
    player.setPlaying (true);
    juce::Thread::sleep (100);

    // A mono input reaches both outputs; the recording is not heard.
    std::vector<float> input (256, 0.0f);
    juce::AudioBuffer<float> out (2, 256);
    const float* inputs[] = { input.data() };
    for (int b = 0; b < 40; ++b)
    {
        player.render (inputs, 1, out.getArrayOfWritePointers(), 2, 256);
        EXPECT_EQ (out.getMagnitude (0, 256), 0.0f) << "silent input, block " << b;
    }
    for (int b = 0; b < 40; ++b)
    {
        for (int i = 0; i < 256; ++i)
            input[(size_t) i] = 0.3f * (float) std::sin (0.05 * (b * 256 + i));
        player.render (inputs, 1, out.getArrayOfWritePointers(), 2, 256);
    }
    EXPECT_GT (out.getMagnitude (0, 0, 256), 0.1f);
    EXPECT_GT (out.getMagnitude (1, 0, 256), 0.1f);
}
} // namespace
