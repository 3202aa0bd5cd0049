#pragma once

#include "offline/Decoders.h"
#include "offline/OutputFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace qmz::offline
{
// A bar on standard error while a long file is read or processed; silent unless enabled (a terminal).
class Progress
{
public:
    Progress (std::ostream& err, bool enabled, std::string label, std::int64_t total);
    ~Progress();

    void update (std::int64_t done);
    void finish();

private:
    std::ostream& err;
    bool shown;
    std::string label;
    std::int64_t total;
    int lastPercent = -1;
};

// An audio file opened for reading: mono or stereo, 22.05 to 192 kHz.
class InputAudio
{
public:
    explicit InputAudio (const std::filesystem::path& file);

    std::filesystem::path path;
    double sampleRate = 0.0;
    int channels = 0;
    std::int64_t length = 0;
    int bitsPerSample = 16;
    bool floatingPoint = false;
    std::string formatName;

    /** Reads numSamples from position into the buffer's first channels (one or two, as the file has), zeros past the
        end of the file. Samples that are not numbers (NaN or infinite) read as silence; the first pass over the file
        counts them. */
    void read (juce::AudioBuffer<float>& buffer, std::int64_t position, int numSamples);

    /** Once each: the line saying that the file's header disagreed with what the file holds, and, after a pass over
        the file, how many samples were not numbers. One sentence per line, prefixed like the tool's errors. */
    void reportNotes (std::ostream& err);

private:
    // Decoding a few hundred samples at a time costs a call into the file per block; the reader is asked for this
    // many at once, and blocks are copied out of what it gave.
    static constexpr int chunkSamples = 1 << 16;

    void fill (std::int64_t position, int numSamples);

    std::unique_ptr<StreamDecoder> decoder;
    juce::AudioBuffer<float> chunk;
    std::int64_t chunkStart = 0;
    int chunkLength = 0;
    std::string headerNote;
    std::int64_t nonFiniteSamples = 0;
    std::int64_t countedTo = -1;
    bool headerNoted = false, nonFiniteNoted = false;
};

// Checks an output path before any work: a writable, existing folder and not the input itself.
void checkOutputPath (const std::filesystem::path& output, const std::filesystem::path& input, const char* option);

// Whether the output's extension names a format the tool writes (WAV, AIFF, FLAC, Ogg Vorbis).
bool isWritableAudioName (const std::filesystem::path& output);

/** An audio file written into a pending file, in the format its target's extension names, with the input's sample
    rate, channel count and (where the format allows) bit depth. */
class AudioOutput
{
public:
    AudioOutput (PendingFile& file, double sampleRate, int channels, int bitsPerSample);
    ~AudioOutput();

    /** Takes the first numSamples of the buffer's channels; they reach the file in larger batches. A failure to
        write stops the tool as soon as it shows (here or in finish(), whichever hands the batch over). */
    void write (const juce::AudioBuffer<float>& buffer, int numSamples);

    /** Hands over the last samples and closes the writer, which rewrites the header with the final length, then
        checks that the whole file is on the disk (PendingFile::finish). */
    void finish();

    // What the file holds, for the report: "24-bit", or "Ogg Vorbis, quality 9" (Vorbis has no bit depth).
    std::string summary() const;

private:
    // The writer converts through scratch space it allocates on every call; it is called once per this many samples
    // (the batch is left empty where the writer must see every block as it comes).
    static constexpr int batchSamples = 1 << 15;

    void flush();

    PendingFile& file;
    juce::AudioFormatManager formats;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::AudioBuffer<float> batch;
    int batched = 0;
    int bits = 16;
    int vorbisQuality = -1;
};
} // namespace qmz::offline
