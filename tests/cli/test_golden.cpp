// A record of what the offline tool says and writes for a fixed set of generated inputs, compared byte for byte
// with the fixture files in tests/golden. It exists so that moving code around (a rule given a new home, a file
// split in two) is proven to change nothing: every verdict line, every band of the CSV, every Learn plan text and
// the exact output samples must come out the same.
//
// After a deliberate change of behaviour, run the test once with QMZ_REGENERATE_GOLDEN=1 in the environment; it then
// rewrites the fixture files instead of comparing, and the diff of tests/golden shows what the change did.
//
// Why these inputs: the music-like mix (stereo, 44.1 kHz) has a bump, a resonance and a dull top, so Learn uses
// the EQ, the suppressor and the multiband layer; the speech-like take (mono, 48 kHz) has rumble under 100 Hz, which
// the Speech verdict must ignore, and sibilants for the de-esser; a file with a silent stretch holds the analyser and
// Learn's count in the middle;
// plain pink noise against "Pink" reads ON TARGET, the others CLOSE or OFF TARGET, so all three verdict words and
// all four Forgiveness values and Average choices appear. A saved target, --from, --strength and a switched-off
// layer each change one thing, and the every-layer plan applied to the mix runs every stage of the processor.
#include "CliTestSupport.h"

#include "analysis/Plan.h"
#include "tests/support/Golden.h"
#include "tests/support/Plans.h"

#include <algorithm>

using namespace clitest;

namespace
{
std::string samplesHash (const Audio& audio)
{
    return testing_support::samplesHash (audio.channels);
}

std::string replaceAll (std::string text, const std::string& from, const std::string& to)
{
    for (auto at = text.find (from); at != std::string::npos; at = text.find (from, at + to.size()))
        text.replace (at, from.size(), to);
    return text;
}

struct GoldenCase
{
    const char* name;
    std::vector<std::string> args; // "$DIR" stands for the scratch folder
    std::vector<std::string> textOutputs;
    std::vector<std::string> audioOutputs;
};

class Golden : public CliTest
{
protected:
    void SetUp() override
    {
        CliTest::SetUp();
        writeAudio (dir / "music.wav", qmz::cli::demoMusic (44100.0), 44100.0, 24);
        writeAudio (dir / "speech.wav", qmz::cli::demoSpeech (48000.0), 48000.0, 24);
        writeAudio (dir / "pink.wav", pinkWithBump (48000.0, 5.0, 0.0, 0.0), 48000.0, 24);
        writeAudio (dir / "bump.wav", pinkWithBump (48000.0, 8.0, 400.0, 6.0), 48000.0, 16);
        // Three seconds of sound, a second and a half of silence, three more: the held ticks in between.
        auto gap = pinkWithBump (48000.0, 7.5, 2500.0, 5.0);
        for (auto& channel : gap)
            std::fill (channel.begin() + 3 * 48000, channel.begin() + 9 * 24000, 0.0f);
        writeAudio (dir / "gap.wav", gap, 48000.0, 24);
        std::ofstream (dir / "every-layer.txt") << corvanel::planToString (testing_support::everyLayerPlan()) << "\n";
        std::ofstream (dir / "tilt.target") << "music\r\n20,4;1000,0;20000,-8;\r\n";
    }

    // The record of one run: the command, its status, both streams, and every file it wrote.
    std::string record (const GoldenCase& c)
    {
        std::vector<std::string> args;
        std::string line = "qm-zuvavu";
        for (const auto& a : c.args)
        {
            args.push_back (replaceAll (a, "$DIR", dir.string()));
            line += " " + a;
        }
        const auto r = runInProcess (args);
        std::string text =
            "$ " + line + "\nstatus " + std::to_string (r.status) + "\n--- stdout\n" + r.out + "--- stderr\n" + r.err;
        for (const auto& name : c.textOutputs)
            text += "--- " + name + "\n" + readText (dir / name);
        for (const auto& name : c.audioOutputs)
        {
            const auto audio = readAudio (dir / name);
            text += "--- " + name + "\n" + std::to_string (audio.channels.size()) + " channels, " +
                    std::to_string (audio.length()) + " frames at " + std::to_string ((int) audio.rate) + " Hz, " +
                    std::to_string (audio.bits) + "-bit, samples " + samplesHash (audio) + "\n";
        }
        return replaceAll (text, dir.string(), "$DIR");
    }
};
} // namespace

TEST_F (Golden, ToolOutputsMatchTheRecordedSnapshot)
{
    const GoldenCase cases[] = {
        { "analyse-music-balanced", { "analyse", "$DIR/music.wav", "--csv", "$DIR/bands.csv" }, { "bands.csv" }, {} },
        { "analyse-speech-broadcast",
          { "analyse", "$DIR/speech.wav", "--mode", "speech", "--target", "Broadcast", "--average", "3",
            "--forgiveness", "6", "--csv", "$DIR/bands.csv" },
          { "bands.csv" },
          {} },
        { "analyse-pink-on-target",
          { "analyse", "$DIR/pink.wav", "--target", "Pink", "--average", "off", "--forgiveness", "1.5" },
          {},
          {} },
        { "analyse-bump-saved-target",
          { "analyse", "$DIR/bump.wav", "--target", "$DIR/tilt.target", "--average", "10", "--forgiveness", "4.5" },
          {},
          {} },
        { "learn-music-balanced",
          { "learn", "$DIR/music.wav", "-o", "$DIR/out.wav", "--plan-out", "$DIR/plan.txt" },
          { "plan.txt" },
          { "out.wav" } },
        { "learn-music-warm",
          { "learn", "$DIR/music.wav", "-o", "$DIR/out.wav", "--plan-out", "$DIR/plan.txt", "--target", "Warm",
            "--forgiveness", "1.5", "--strength", "70", "--no-suppressor" },
          { "plan.txt" },
          { "out.wav" } },
        { "learn-speech-natural",
          { "learn", "$DIR/speech.wav", "-o", "$DIR/out.wav", "--plan-out", "$DIR/plan.txt", "--mode", "speech" },
          { "plan.txt" },
          { "out.wav" } },
        { "learn-speech-clear",
          { "learn", "$DIR/speech.wav", "-o", "$DIR/out.flac", "--plan-out", "$DIR/plan.txt", "--mode", "speech",
            "--target", "Clear", "--forgiveness", "4.5", "--average", "10", "--no-multiband" },
          { "plan.txt" },
          { "out.flac" } },
        { "learn-bump-pink-from",
          { "learn", "$DIR/bump.wav", "-o", "$DIR/out.wav", "--plan-out", "$DIR/plan.txt", "--target", "Pink", "--from",
            "1.5", "--average", "off" },
          { "plan.txt" },
          { "out.wav" } },
        { "learn-gap-open",
          { "learn", "$DIR/gap.wav", "-o", "$DIR/out.wav", "--plan-out", "$DIR/plan.txt", "--target", "Open",
            "--forgiveness", "3", "--average", "5" },
          { "plan.txt" },
          { "out.wav" } },
        { "apply-music-every-layer",
          { "apply", "$DIR/music.wav", "--plan", "$DIR/every-layer.txt", "-o", "$DIR/out.wav", "--strength", "50" },
          {},
          { "out.wav" } },
        { "target-bump", { "target", "$DIR/bump.wav", "--name", "Golden" }, {}, {} },
    };

    const fs::path goldenDir (QMZ_GOLDEN_DIR);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::string text = record (c);
        if (std::string (c.name) == "target-bump")
            text += "--- Golden.target\n" +
                    readText (dir / "home" / "config" / "Quenmoor Audio" / "Targets" / "Golden.target");

        const auto file = goldenDir / (std::string (c.name) + ".txt");
        if (testing_support::regeneratingGolden())
        {
            std::ofstream (file, std::ios::binary) << text;
            continue;
        }
        const auto expected = readText (file);
        ASSERT_FALSE (expected.empty()) << file << " is missing: run once with QMZ_REGENERATE_GOLDEN=1";
        EXPECT_TRUE (text == expected) << "differs from " << file << ":\n" << text;
        for (const auto& name : c.textOutputs)
            fs::remove (dir / name);
    }
}
