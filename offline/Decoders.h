#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qmz::offline
{
/** Frames of one file decoded in order, by the format's own library, so that what is read is what decodes: a stream
    ends where its data stops decoding, whatever its header says its length is, and nothing is made up past that. */
class StreamDecoder
{
public:
    virtual ~StreamDecoder() = default;

    double sampleRate = 0.0;
    int channels = 0;
    int bitsPerSample = 16;
    bool floatingPoint = false;
    std::string formatName;
    // The length the file's header gives, -1 where it gives none.
    std::int64_t claimedFrames = -1;

    /** Up to max frames into dest's first channels, from where the last call (or seek) left off; fewer only at the
        end, 0 past it. */
    int read (float* const* dest, int max);

    // Moves to the frame given; false when the stream cannot go there (it is then at an unknown place).
    bool seek (std::int64_t frame);

    std::int64_t position() const { return at; }

    /** Decodes from the start to the end, counting the frames, and returns to the start: the only length of the file
        that can be believed. False when even the start cannot be decoded again. */
    bool count (std::int64_t& frames);

    // False when the file visibly stops inside its last piece of audio, where its format says where that ends.
    virtual bool endsWhole() { return true; }

protected:
    /** Decodes the next piece into `pending` (channels * frames, channel after channel, `pendingFrames` set); false at
        the end or where the data stops decoding. */
    virtual bool decodeMore() = 0;
    // Goes to the frame; the first frames decoded next are that frame's. False where the format cannot.
    virtual bool seekTo (std::int64_t frame) = 0;
    // Back to the start, as when just opened.
    virtual bool restart() = 0;

    void setPending (int frames);
    float* pendingChannel (int channel) { return pending.data() + (size_t) channel * (size_t) pendingCapacity; }

private:
    std::vector<float> pending;
    int pendingCapacity = 0;
    int pendingFrames = 0;
    int pendingUsed = 0;
    std::int64_t at = 0;
    bool ended = false;
};

/** The decoder for a FLAC, Ogg Vorbis or MP3 file, by what its first bytes are, or by its extension for MP3 (which
    has no mark of its own); nullptr for other files. The name is opened as the bytes it is. */
std::unique_ptr<StreamDecoder> openStreamDecoder (const std::filesystem::path& file);

/** Plain samples at a known place in a file, as a WAV or AIFF chunk holds them: integers of 1 to 4 bytes, or 32-
    or 64-bit floating point numbers, either byte order, channels interleaved. */
struct RawSamples
{
    std::uint64_t dataStart = 0;
    std::uint64_t frames = 0; // present in the file
    int channels = 0;
    int bytesPerSample = 2;
    int bitsPerSample = 16;
    bool floatingPoint = false;
    bool bigEndian = false;
    bool unsignedBytes = false; // 8-bit samples from 0 to 255, as WAV has them
    double sampleRate = 0.0;
    std::string formatName;
};

// A decoder for them; nullptr for a width it does not read.
std::unique_ptr<StreamDecoder> openRawSamples (const std::filesystem::path& file, const RawSamples& layout);
} // namespace qmz::offline
