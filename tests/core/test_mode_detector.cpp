/*
 * Feeds stereo signals to the mode detector block by block and checks whether it calls them speech
 * or music. Synthetic signals come first, in several block sizes, with short and silent input
 * expected to fall back to music. A labelled set of WAV files follows, read by a small parser, and
 * the share of right guesses is held to a minimum. That second test is skipped when the set's
 * folders are absent.
 */
#include "analysis/ModeDetector.h"
#include "tests/support/RealLike.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

using namespace testing_support;

namespace
{
// Reads channels 0 and 1, so the signal must hold two of equal length. The last block is cut to
// what remains: 10000 samples in blocks of 4096 go in as 4096, 4096 and 1808.
corvanel::ModeGuess guessOf (const Stereo& signal, double rate, int blockSize = 4096)
{
    corvanel::ModeDetector detector (rate);
    for (std::size_t start = 0; start < signal[0].size(); start += (std::size_t) blockSize)
    {
        const float* channels[] = { signal[0].data() + start, signal[1].data() + start };
        detector.push (channels, 2, (int) std::min<std::size_t> ((std::size_t) blockSize, signal[0].size() - start));
    }
    return detector.guess();
}

// The 16-bit stereo WAV files the set is made of (as ffmpeg writes them); empty for anything else.
Stereo readWav (const std::filesystem::path& path, double& rate)
{
    std::ifstream in (path, std::ios::binary);
    std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    // Little-endian: the loop starts at the highest byte, so 80 BB 00 00 becomes 0xBB80, or 48000.
    const auto u32 = [&] (std::size_t at)
    {
        std::uint32_t v = 0;
        for (int k = 3; k >= 0; --k)
            v = (v << 8) | (unsigned char) bytes[at + (std::size_t) k];
        return v;
    };
    Stereo out (2);
    if (bytes.size() < 12 || std::string (bytes.data(), 4) != "RIFF")
        return {};
    for (std::size_t at = 12; at + 8 <= bytes.size();)
    {
        const std::string id (bytes.data() + at, 4);
        const std::size_t size = u32 (at + 4);
        // The sample rate sits four bytes into the chunk's body, after its 8-byte header. It must
        // come before "data", where reading ends; otherwise the caller's rate stands.
        if (id == "fmt ")
            rate = (double) u32 (at + 12);
        if (id == "data")
        {
            // Bounded by both the file and the declared size, so a size larger than the file is
            // harmless, and a trailing partial frame is dropped.
            for (std::size_t i = at + 8; i + 4 <= std::min (bytes.size(), at + 8 + size); i += 4)
                for (std::size_t c = 0; c < 2; ++c)
                {
                    const auto lo = (unsigned char) bytes[i + 2 * c], hi = (unsigned char) bytes[i + 2 * c + 1];
                    // The cast to 16 bits restores the sign: FF FF is 65535 as an int, -1 after
                    // the cast.
                    out[c].push_back ((float) (std::int16_t) (lo | (hi << 8)) / 32768.0f);
                }
            return out;
        }
        // RIFF chunks are padded to an even length, and the pad byte is not counted in size.
        at += 8 + size + (size & 1);
    }
    return {};
}
} // namespace

TEST (ModeDetector, TellsAVoiceWithPausesFromMusicWhateverTheBlocks)
{
    for (const int blockSize : awkwardBlockSizes)
    {
        SCOPED_TRACE (blockSize);
        const auto voice = guessOf (speechLike (48000.0, 12.0), 48000.0, blockSize);
        EXPECT_EQ (voice.mode, corvanel::Mode::Speech) << voice.reason();
        EXPECT_NE (voice.reason().find ("speech: pauses "), std::string::npos) << voice.reason();
        EXPECT_EQ (guessOf (denseMusic (48000.0, 12.0), 48000.0, blockSize).mode, corvanel::Mode::Music);
    }
    EXPECT_EQ (guessOf (quietClassical (44100.0, 20.0), 44100.0).mode, corvanel::Mode::Music);
    EXPECT_EQ (guessOf (clippedMaster (44100.0, 10.0), 44100.0).mode, corvanel::Mode::Music);

    // Too little sound to tell: music, and it says so.
    const auto brief = guessOf (speechLike (48000.0, 2.0), 48000.0);
    EXPECT_FALSE (brief.heardEnough);
    EXPECT_EQ (brief.mode, corvanel::Mode::Music);
    EXPECT_EQ (guessOf (Stereo (2, std::vector<float> (48000 * 5, 0.0f)), 48000.0).mode, corvanel::Mode::Music);
}

// The labelled set of scripts/build-mode-set.sh (voices of ktuberling-data, music of hyperrogue-music and
// drascula-music, each clean and with noise, hum and a tonal fault): at least 95 % right.
TEST (ModeDetector, IsRightOnTheLabelledSetFromDebianDataPackages)
{
    const std::filesystem::path set (QMZ_MODE_SET_DIR);
    if (!std::filesystem::is_directory (set / "speech") || !std::filesystem::is_directory (set / "music"))
        GTEST_SKIP() << "no labelled set: build it with scripts/build-mode-set.sh " << set.string();

    std::map<std::string, std::map<std::string, int>> confusion;
    int right = 0, total = 0;
    for (const char* label : { "speech", "music" })
        for (const auto& entry : std::filesystem::directory_iterator (set / label))
        {
            double rate = 48000.0;
            const auto signal = readWav (entry.path(), rate);
            if (signal.empty() || signal[0].empty())
                continue;
            const auto g = guessOf (signal, rate);
            // Spelled like the folder names, so it can be compared with the label and index the
            // table.
            const std::string said = g.mode == corvanel::Mode::Speech ? "speech" : "music";
            ++confusion[label][said];
            ++total;
            right += said == label ? 1 : 0;
            if (said != label)
                std::printf ("wrong: %s (%s)\n", entry.path().filename().c_str(), g.reason().c_str());
        }
    // Keeps a nearly empty set from passing on a few lucky guesses, and stops before the division
    // by total.
    ASSERT_GT (total, 100);
    std::printf ("             said speech  said music\n");
    for (const char* label : { "speech", "music" })
        std::printf ("%-12s %11d %11d\n", label, confusion[label]["speech"], confusion[label]["music"]);
    std::printf ("%d of %d right (%.1f %%)\n", right, total, 100.0 * right / total);
    EXPECT_GE ((double) right / total, 0.95);
}
