// Arbitrary bytes as an audio file, under each name the readers know: opening must never crash or read out of
// bounds, must refuse with the tool's error or give a file within the limits it promises, and reading it, in order
// and then back from the middle, must give the same finite samples each time. A length is what decodes, so what a
// file can claim is bounded by what it holds; a file that decodes to a long stretch is only read in part, as the
// run must stay within its time.
#include "offline/AudioFiles.h"
#include "offline/Messages.h"
#include "tests/fuzz/FuzzChecks.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using fuzz_checks::require;

namespace
{
namespace fs = std::filesystem;

fs::path scratchFolder()
{
    static const fs::path folder = []
    {
        auto path = fs::temp_directory_path() / ("qmz-fuzz-audio-" + std::to_string (::getpid()));
        fs::create_directories (path);
        return path;
    }();
    return folder;
}

void readBack (qmz::offline::InputAudio& in)
{
    constexpr std::int64_t mostRead = 1 << 18;
    const auto end = std::min (in.length, mostRead);
    juce::AudioBuffer<float> first (in.channels, (int) end), again (in.channels, 813);
    for (std::int64_t at = 0; at < end; at += 4096)
    {
        const int n = (int) std::min<std::int64_t> (4096, end - at);
        juce::AudioBuffer<float> block (in.channels, n);
        in.read (block, at, n);
        for (int c = 0; c < in.channels; ++c)
            first.copyFrom (c, (int) at, block, c, 0, n);
    }
    for (int c = 0; c < in.channels; ++c)
        for (int i = 0; i < (int) end; ++i)
            require (std::isfinite (first.getSample (c, i)), "every sample read is a number");

    // Back to the middle, as a second pass over the file (or the player's seek) goes.
    const auto middle = end / 2;
    const int n = (int) std::min<std::int64_t> (813, end - middle);
    if (n <= 0)
        return;
    in.read (again, middle, n);
    for (int c = 0; c < in.channels; ++c)
        for (int i = 0; i < n; ++i)
            require (
                std::memcmp (again.getReadPointer (c) + i, first.getReadPointer (c) + middle + i, sizeof (float)) == 0,
                "a stretch read again holds the same samples");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the name: the MP3 reader is chosen by its extension where the bytes say nothing.
    static const char* const names[] = { "in.wav", "in.aiff", "in.flac", "in.ogg", "in.mp3" };
    const auto path = scratchFolder() / names[data[0] % 5];
    {
        std::ofstream out (path, std::ios::binary | std::ios::trunc);
        out.write (reinterpret_cast<const char*> (data + 1), (std::streamsize) (size - 1));
    }
    try
    {
        qmz::offline::InputAudio in (path);
        require (in.channels == 1 || in.channels == 2, "mono or stereo");
        require (in.sampleRate >= 22050.0 && in.sampleRate <= 192000.0, "a rate the tool works at");
        require (in.length > 0, "some audio");
        readBack (in);
    }
    catch (const qmz::offline::ToolError& e)
    {
        require (!e.message.empty(), "a refusal says why");
    }
    return 0;
}
