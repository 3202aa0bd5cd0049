// The offline tool and the plug-in in a host must sound the same: the plan that
// "qm-zuvavu learn" writes, restored into the VST3 through its state chunk,
// gives the tool's output on the same input, once the host's latency is
// accounted for.
#include "tests/support/StateChunk.h"
#include <juce_audio_formats/juce_audio_formats.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/wait.h>

namespace
{
namespace fs = std::filesystem;

// One signal takes two ways and the results are compared sample by sample. It is written to a WAV
// file, which the command-line tool turns into a processed file and a one-line plan; that line
// then becomes the state of a freshly loaded plug-in, which processes the same signal in blocks.
// The state has to be in place before prepareToPlay and before the latency is read, since the plan
// decides the latency. The plug-in's input is lengthened by that latency, and the comparison skips
// as many samples at its start.
std::unique_ptr<juce::AudioPluginInstance> loadAgreementPlugin()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, QMZ_VST3_BUNDLE);
    if (types.isEmpty())
        return nullptr;
    juce::String error;
    return format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
}

// A file that cannot be read gives an empty buffer, which the caller notices by its length. The
// reader owns the stream; the true has it deleted when no reader can be made.
juce::AudioBuffer<float> readWav (const fs::path& path)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::FileInputStream (juce::File (juce::String (path.string()))), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}

// Wraps a string in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string quote (const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string ("'\\''") : std::string (1, c);
    return q + "'";
}
} // namespace

TEST (HostCliAgreement, PluginWithTheLearnedPlanSoundsLikeTheTool)
{
    std::random_device device;
    // The random suffix keeps test runs at the same time out of each other's files.
    const auto dir = fs::temp_directory_path() / ("qmz-agree-" + std::to_string (device()));
    fs::create_directories (dir);

    // Six seconds of noise with a ringing 3 kHz tone and a heavy low end: enough for every layer to have work.
    const double rate = 48000.0;
    const int n = (int) (6.0 * rate);
    juce::AudioBuffer<float> input (2, n);
    std::mt19937 rng (5);
    std::normal_distribution<float> gauss (0.0f, 0.05f);
    double low[2] = { 0.0, 0.0 };
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        // The tone starts anew every 0.4 s and fades from 0.08 to about 0.011 before the next
        // start.
        const double ring = 0.08 * std::exp (-std::fmod (t, 0.4) / 0.2) * std::sin (2.0 * M_PI * 3000.0 * t);
        for (int c = 0; c < 2; ++c)
        {
            const float x = gauss (rng);
            // A one-pole low-pass with a gain of 1 / (1 - 0.995) = 200 at the lowest frequencies.
            // With the factor 0.08 below and the noise itself, the bottom end comes out up to 17
            // times stronger.
            low[c] = 0.995 * low[c] + x;
            input.setSample (c, i, (float) (x + 0.08 * low[c] + ring));
        }
    }
    {
        juce::WavAudioFormat wav;
        auto* stream = new juce::FileOutputStream (juce::File (juce::String ((dir / "in.wav").string())));
        // 32 bits makes JUCE write float samples, so the tool reads exactly what the plug-in is
        // given. The writer takes over the stream and closes the file at the end of this block,
        // before the tool opens it.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, rate, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (input, 0, n));
    }

    const std::string command = quote (QMZ_CLI_TOOL) + " learn " + quote ((dir / "in.wav").string()) + " -o " +
                                quote ((dir / "out.wav").string()) + " --plan-out " +
                                quote ((dir / "plan.txt").string()) + " --target Pink >/dev/null 2>&1";
    const int status = std::system (command.c_str());
    // std::system returns a wait status, not the exit code, so it is taken apart here.
    ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << command;

    std::ifstream planStream (dir / "plan.txt");
    std::string planText;
    std::getline (planStream, planText);
    ASSERT_FALSE (planText.empty());
    const auto toolOutput = readWav (dir / "out.wav");
    ASSERT_EQ (toolOutput.getNumSamples(), n);

    auto plugin = loadAgreementPlugin();
    ASSERT_NE (plugin, nullptr) << "could not load " << QMZ_VST3_BUNDLE;
    const auto state =
        testing_support::hostStateFor ("<STATE planApplied=\"" + juce::String (planText) + "\"></STATE>");
    plugin->setStateInformation (state.getData(), (int) state.getSize());
    plugin->prepareToPlay (rate, 512);
    const int latency = plugin->getLatencySamples();
    // The plan's suppressor decides the latency; the tool took the same amount out.
    const auto bar = planText.find ('|');
    // The npos test must come first, because compare throws when its position is past the end.
    const bool supOn = bar != std::string::npos && planText.compare (bar, 3, "|1,") == 0;
    EXPECT_TRUE (supOn) << "the ringing tone should bring in the suppressor and its latency: " << planText;
    EXPECT_EQ (latency, supOn ? 2048 : 0) << planText;

    // The extra samples are silence that pushes the last delayed input out of the plug-in. With a
    // latency of 2048 that makes 290048 samples.
    juce::AudioBuffer<float> hosted (2, n + latency);
    hosted.clear();
    for (int c = 0; c < 2; ++c)
        hosted.copyFrom (c, 0, input, c, 0, n);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    for (int start = 0; start < n + latency; start += 512)
    {
        // The total need not be a multiple of 512: 290048 leaves a last block of 256. The block
        // shrinks to fit without a new allocation.
        const int len = std::min (512, n + latency - start);
        block.setSize (2, len, false, false, true);
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, hosted, c, start, len);
        plugin->processBlock (block, midi);
        for (int c = 0; c < 2; ++c)
            hosted.copyFrom (c, start, block, c, 0, len);
    }

    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            worst = std::max (worst, std::abs (hosted.getSample (c, i + latency) - toolOutput.getSample (c, i)));
    // The limit is 100 dB below full scale, which leaves room for rounding but not for a shift of
    // one sample.
    EXPECT_LT (worst, 1e-5f);

    // And the plan really changed the sound, so the comparison means something.
    float change = 0.0f;
    for (int i = 0; i < n; ++i)
        change = std::max (change, std::abs (toolOutput.getSample (0, i) - input.getSample (0, i)));
    // A hundred times the tolerance above, so the plan's effect cannot be mistaken for rounding.
    EXPECT_GT (change, 1e-3f);

    plugin->releaseResources();
    std::error_code ignored;
    // With an error_code, remove_all reports a failed clean-up there instead of throwing.
    fs::remove_all (dir, ignored);
}
