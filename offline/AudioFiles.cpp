#include "offline/AudioFiles.h"

#include "offline/Messages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <unistd.h>
#include <utility>

namespace qmz::offline
{
namespace fs = std::filesystem;

namespace
{
    std::string lowerExtension (const fs::path& path)
    {
        auto ext = path.extension().string();
        std::transform (ext.begin(), ext.end(), ext.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
        return ext;
    }

    fs::path folderOf (const fs::path& path)
    {
        const auto parent = path.parent_path();
        return parent.empty() ? fs::path (".") : parent;
    }

    //==========================================================================
    // Where a WAV file's samples really are. A recorder that was cut off leaves 0 or 0xFFFFFFFF as the data length,
    // and a copy cut short keeps a header that claims more than follows; so the chunk layout is walked here (never
    // past the end of the file) to find the bytes actually present.

    struct WavLayout
    {
        std::uint64_t dataStart = 0;     // the first sample byte
        std::uint64_t frameBytes = 0;    // channels * bits / 8; 0 for a coding not read
        std::uint64_t presentFrames = 0; // whole frames the file holds
        std::uint64_t claimedFrames = 0; // what the header says
        bool claimedUnknown = false;     // the header left the length open (all bits set)
        bool disagrees = false;
        bool rf64 = false;
        std::uint64_t dataSizeAt = 0; // the data chunk's 32-bit length
        std::uint64_t ds64At = 0;     // RF64: the 64-bit RIFF and data lengths (0: no ds64 chunk)
        double sampleRate = 0.0;
        int channels = 0;
        int bits = 0;
        bool floating = false;
    };

    std::uint64_t littleEndian (const unsigned char* bytes, int count)
    {
        std::uint64_t value = 0;
        for (int i = count - 1; i >= 0; --i)
            value = (value << 8) | bytes[i];
        return value;
    }

    class FileBytes
    {
    public:
        explicit FileBytes (const fs::path& file) : in (file, std::ios::binary)
        {
            std::error_code error;
            size = fs::file_size (file, error);
            if (error || !in)
                size = 0;
        }

        // False, touching nothing, when the bytes would run past the end of the file.
        bool read (std::uint64_t at, unsigned char* dest, std::uint64_t count)
        {
            if (at > size || count > size - at)
                return false;
            in.seekg ((std::streamoff) at);
            return (bool) in.read (reinterpret_cast<char*> (dest), (std::streamsize) count);
        }

        std::uint64_t size = 0;

    private:
        std::ifstream in;
    };

    bool isId (const unsigned char* bytes, const char* id)
    {
        return std::memcmp (bytes, id, 4) == 0;
    }

    // Eight bytes that read as a chunk header of printable characters whose body fits in the file.
    bool looksLikeChunk (FileBytes& file, std::uint64_t at)
    {
        unsigned char head[8];
        if (!file.read (at, head, 8))
            return false;
        for (int i = 0; i < 4; ++i)
            if (head[i] < 0x20 || head[i] > 0x7e)
                return false;
        return littleEndian (head + 4, 4) <= file.size - at - 8;
    }

    std::optional<WavLayout> wavLayout (const fs::path& path)
    {
        FileBytes file (path);
        unsigned char head[12];
        if (!file.read (0, head, 12) || !(isId (head, "RIFF") || isId (head, "RF64")) || !isId (head + 8, "WAVE"))
            return std::nullopt;

        WavLayout layout;
        layout.rf64 = isId (head, "RF64");
        std::uint64_t ds64Data = 0;
        int formatTag = 0;
        std::uint64_t at = 12;
        for (int chunk = 0; chunk < 1000; ++chunk)
        {
            unsigned char chunkHead[8];
            if (!file.read (at, chunkHead, 8))
                return std::nullopt;
            const auto size = littleEndian (chunkHead + 4, 4);
            const auto body = at + 8;

            if (isId (chunkHead, "ds64") && layout.rf64 && chunk == 0)
            {
                unsigned char lengths[16];
                if (size < 28 || !file.read (body, lengths, 16))
                    return std::nullopt;
                layout.ds64At = body;
                ds64Data = littleEndian (lengths + 8, 8);
            }
            else if (isId (chunkHead, "fmt "))
            {
                unsigned char format[16];
                if (size < 16 || !file.read (body, format, 16))
                    return std::nullopt;
                formatTag = (int) littleEndian (format, 2);
                const auto channels = littleEndian (format + 2, 2);
                const auto bits = littleEndian (format + 14, 2);
                layout.frameBytes = bits <= 64 ? channels * bits / 8 : 0;
                layout.sampleRate = (double) littleEndian (format + 4, 4);
                layout.channels = (int) channels;
                layout.bits = (int) bits;
                // An extensible format names its coding in the first two bytes of its sub-format.
                unsigned char subFormat[2];
                const bool extensible = formatTag == 0xfffe && size >= 26 && file.read (body + 24, subFormat, 2);
                const int coding = extensible ? (int) littleEndian (subFormat, 2) : formatTag;
                layout.floating = coding == 3;
                // Whole bytes only: 8 to 32-bit integers, 32 and 64-bit floating point.
                const bool readable = layout.floating ? bits == 32 || bits == 64
                                                      : coding == 1 && bits % 8 == 0 && bits >= 8 && bits <= 32;
                if (!readable)
                    layout.frameBytes = 0;
            }
            else if (isId (chunkHead, "data"))
            {
                // Plain and floating-point samples only: other codings are not counted in frames.
                const bool framed = formatTag == 1 || formatTag == 3 || formatTag == 0xfffe;
                if (!framed || layout.frameBytes == 0 || (layout.rf64 && layout.ds64At == 0))
                    return std::nullopt;
                layout.dataStart = body;
                layout.dataSizeAt = at + 4;
                const auto claimedBytes = layout.rf64 && size == 0xffffffffu ? ds64Data : size;
                layout.claimedUnknown = layout.rf64 ? claimedBytes == ~std::uint64_t{ 0 } : size == 0xffffffffu;
                layout.claimedFrames = claimedBytes / layout.frameBytes;

                const auto present = file.size - body;
                std::uint64_t bytes = present;
                if (!layout.claimedUnknown && claimedBytes > 0 && claimedBytes <= present)
                    bytes = claimedBytes; // as the header says: any chunks after the samples are not audio
                else if (!layout.claimedUnknown && claimedBytes == 0 && (present == 0 || looksLikeChunk (file, body)))
                    bytes = 0; // really empty
                else
                    layout.disagrees = true;
                layout.presentFrames = bytes / layout.frameBytes;
                return layout;
            }

            const auto next = body + size + (size & 1);
            if (next > file.size)
                return std::nullopt;
            at = next;
        }
        return std::nullopt;
    }

    //==========================================================================
    // Where an AIFF file's samples are, walked as the WAV layout is: the frame count in its COMM chunk is a claim,
    // the bytes of its SSND chunk that are present are what it holds.

    struct AiffLayout
    {
        std::uint64_t claimedFrames = 0;
        RawSamples samples; // its frames: those present
    };

    std::uint64_t bigEndian (const unsigned char* bytes, int count)
    {
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 8) | bytes[i];
        return value;
    }

    // The 80-bit extended-precision number an AIFF file gives its rate in; 0 for one that is not a rate.
    double extendedToDouble (const unsigned char* bytes)
    {
        const int exponent = (int) (bigEndian (bytes, 2) & 0x7fff);
        const auto mantissa = bigEndian (bytes + 2, 8);
        if ((bytes[0] & 0x80) != 0 || exponent == 0 || exponent == 0x7fff)
            return 0.0;
        return std::ldexp ((double) mantissa, exponent - 16383 - 63);
    }

    /* An AIFF or AIFC file's samples are read here, not by JUCE's reader, which reads past its buffers and loops
       for long on damaged chunks: the COMM chunk's frame count is a claim, the SSND bytes present are what it holds.
       Plain AIFF holds big-endian integers; AIFC names its coding, of which the uncompressed ones are read. */
    std::optional<AiffLayout> aiffLayout (const fs::path& path)
    {
        FileBytes file (path);
        unsigned char head[12];
        if (!file.read (0, head, 12) || !isId (head, "FORM") || !(isId (head + 8, "AIFF") || isId (head + 8, "AIFC")))
            return std::nullopt;
        const bool compressedForm = isId (head + 8, "AIFC");

        AiffLayout layout;
        auto& samples = layout.samples;
        samples.bigEndian = true;
        samples.formatName = "AIFF file";
        bool common = false;
        std::uint64_t at = 12;
        for (int chunk = 0; chunk < 1000; ++chunk)
        {
            unsigned char chunkHead[8];
            if (!file.read (at, chunkHead, 8))
                return std::nullopt;
            const auto size = bigEndian (chunkHead + 4, 4);
            const auto body = at + 8;
            if (isId (chunkHead, "COMM"))
            {
                unsigned char fields[22];
                if (size < 18 || !file.read (body, fields, compressedForm ? 22 : 18))
                    return std::nullopt;
                samples.channels = (int) bigEndian (fields, 2);
                layout.claimedFrames = bigEndian (fields + 2, 4);
                samples.bitsPerSample = (int) bigEndian (fields + 6, 2);
                samples.bytesPerSample = (samples.bitsPerSample + 7) / 8;
                samples.sampleRate = extendedToDouble (fields + 8);
                if (compressedForm)
                {
                    if (size < 22)
                        return std::nullopt;
                    const auto* coding = fields + 18;
                    if (isId (coding, "sowt"))
                        samples.bigEndian = false;
                    else if (isId (coding, "fl32") || isId (coding, "FL32"))
                        samples.floatingPoint = true, samples.bitsPerSample = 32, samples.bytesPerSample = 4;
                    else if (isId (coding, "fl64") || isId (coding, "FL64"))
                        samples.floatingPoint = true, samples.bitsPerSample = 64, samples.bytesPerSample = 8;
                    else if (!(isId (coding, "NONE") || isId (coding, "twos") || isId (coding, "in24") ||
                               isId (coding, "in32")))
                        return std::nullopt;
                }
                if (samples.bitsPerSample < 1 || samples.bitsPerSample > 64)
                    return std::nullopt;
                common = true;
            }
            else if (isId (chunkHead, "SSND"))
            {
                unsigned char offset[4];
                const auto frameBytes = (std::uint64_t) samples.channels * (std::uint64_t) samples.bytesPerSample;
                if (!common || frameBytes == 0 || size < 8 || !file.read (body, offset, 4))
                    return std::nullopt;
                samples.dataStart = body + 8 + bigEndian (offset, 4);
                if (samples.dataStart > file.size || samples.dataStart > body + size)
                    return std::nullopt;
                const auto present = std::min (body + size, file.size) - samples.dataStart;
                samples.frames = present / frameBytes;
                return layout;
            }
            const auto next = body + size + (size & 1);
            if (next > file.size)
                return std::nullopt;
            at = next;
        }
        return std::nullopt;
    }

    /** The one line that says a file's header disagrees with what it holds: what it claims (nothing, when it leaves
        the length open) and what is read. */
    std::string lengthNote (const fs::path& file, std::optional<std::uint64_t> claimed, std::uint64_t present,
                            double rate)
    {
        rate = rate > 0.0 ? rate : 1.0;
        auto holds = clockTime ((double) present / rate);
        if (!claimed)
            return "The header of " + quoted (file) + " leaves the length of its audio open; reading the " + holds +
                   " the file holds.";
        if (*claimed == 0)
            return "The header of " + quoted (file) + " says it holds no audio, but " + holds +
                   " of audio follow it; reading that.";
        auto says = clockTime ((double) *claimed / rate);
        if (says == holds)
        {
            says = std::to_string (*claimed) + " samples";
            holds = std::to_string (present) + " samples";
        }
        if (*claimed > present)
            return "The header of " + quoted (file) + " says its audio lasts " + says + ", but the file holds only " +
                   holds + "; reading what it holds.";
        return "The header of " + quoted (file) + " says its audio lasts " + says + ", but the file holds " + holds +
               "; reading all of it.";
    }
} // namespace

//==============================================================================
Progress::Progress (std::ostream& errIn, bool enabled, std::string labelIn, std::int64_t totalIn)
    : err (errIn), shown (enabled && totalIn > 0), label (std::move (labelIn)), total (totalIn)
{
}

Progress::~Progress()
{
    finish();
}

void Progress::update (std::int64_t done)
{
    if (!shown)
        return;
    const int percent = (int) std::clamp<std::int64_t> (done * 100 / std::max<std::int64_t> (total, 1), 0, 100);
    if (percent == lastPercent)
        return;
    lastPercent = percent;
    constexpr int width = 30;
    const int filled = percent * width / 100;
    err << '\r' << label << " [" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), ' ')
        << "] " << percent << "%" << std::flush;
}

void Progress::finish()
{
    if (!shown)
        return;
    if (lastPercent >= 0)
        err << '\r' << std::string (label.size() + 40, ' ') << '\r' << std::flush;
    shown = false;
}

//==============================================================================
InputAudio::InputAudio (const fs::path& file) : path (file)
{
    std::error_code error;
    if (!fs::exists (file, error))
        fail (1, "The file " + quoted (file) + " does not exist.");
    if (fs::is_directory (file, error))
        fail (1, quoted (file) + " is a folder, not an audio file.");
    {
        std::ifstream probe (file, std::ios::binary);
        if (!probe)
            fail (1, "The file " + quoted (file) + " cannot be read.");
    }

    /* Every file is opened by its name's bytes (a Linux name need not be UTF-8) and read here, not by JUCE's
       readers, which trust what a damaged file's chunks say: a claimed count of cue points becomes a 4 GB
       allocation, a second format chunk a channel count in the thousands, an AIFF chunk a read past a buffer. WAV
       and AIFF are read from the bytes their chunks were found at, FLAC, Ogg Vorbis and MP3 by their own libraries,
       and counted by decoding (see StreamDecoder). */
    const auto layout = wavLayout (file);
    const auto aiff = aiffLayout (file);
    const auto container = [&file]
    {
        std::array<char, 12> head{};
        std::ifstream (file, std::ios::binary).read (head.data(), (std::streamsize) head.size());
        return std::string (head.data(), head.size());
    }();
    const bool riff =
        (container.rfind ("RIFF", 0) == 0 || container.rfind ("RF64", 0) == 0) && container.compare (8, 4, "WAVE") == 0;
    const bool form = container.rfind ("FORM", 0) == 0 &&
                      (container.compare (8, 4, "AIFF") == 0 || container.compare (8, 4, "AIFC") == 0);
    const auto refuseChannels = [&file] (int count)
    {
        if (count < 1 || count > 2)
            fail (1, quoted (file) + " has " + std::to_string (count) + " channels; only mono and stereo files work.");
    };
    const auto notReadable = [&file]
    { fail (1, quoted (file) + " is not an audio file the tool can read (WAV, AIFF, FLAC, Ogg Vorbis or MP3)."); };

    if (riff)
    {
        if (!layout)
            notReadable();
        refuseChannels (layout->channels);
        RawSamples samples;
        samples.dataStart = layout->dataStart;
        samples.frames = layout->presentFrames;
        samples.channels = layout->channels;
        samples.bitsPerSample = layout->bits;
        samples.bytesPerSample = layout->bits / 8;
        samples.floatingPoint = layout->floating;
        samples.unsignedBytes = layout->bits == 8; // WAV's 8-bit samples run from 0 to 255
        samples.sampleRate = layout->sampleRate;
        samples.formatName = "WAV file";
        decoder = openRawSamples (file, samples);
        length = (std::int64_t) layout->presentFrames;
        if (decoder != nullptr && layout->disagrees)
            headerNote =
                lengthNote (file, layout->claimedUnknown ? std::nullopt : std::optional (layout->claimedFrames),
                            layout->presentFrames, layout->sampleRate);
    }
    else if (form)
    {
        if (!aiff)
            notReadable();
        refuseChannels (aiff->samples.channels);
        decoder = openRawSamples (file, aiff->samples);
        length = (std::int64_t) aiff->samples.frames;
        if (decoder != nullptr && aiff->claimedFrames != aiff->samples.frames)
            headerNote = lengthNote (file, aiff->claimedFrames, aiff->samples.frames, aiff->samples.sampleRate);
    }
    else
    {
        decoder = openStreamDecoder (file);
        if (decoder != nullptr)
        {
            std::int64_t decoded = 0;
            if (!decoder->count (decoded))
                fail (1, "Reading " + quoted (file) + " failed part of the way through.");
            length = decoded;
            const auto claimed = decoder->claimedFrames;
            if (claimed != decoded && decoded > 0)
                headerNote = lengthNote (file, claimed < 0 ? std::nullopt : std::optional ((std::uint64_t) claimed),
                                         (std::uint64_t) decoded, decoder->sampleRate);
            else if (!decoder->endsWhole())
                headerNote = quoted (file) + " stops inside its last piece of audio (it was cut short); reading the " +
                             clockTime ((double) decoded / decoder->sampleRate) + " that decode.";
        }
    }
    if (decoder == nullptr)
        notReadable();

    sampleRate = decoder->sampleRate;
    channels = decoder->channels;
    bitsPerSample = decoder->bitsPerSample;
    floatingPoint = decoder->floatingPoint;
    formatName = decoder->formatName;

    if (channels < 1 || channels > 2)
        fail (1, quoted (file) + " has " + std::to_string (channels) + " channels; only mono and stereo files work.");
    if (!(sampleRate >= 22050.0 && sampleRate <= 192000.0))
        fail (1, quoted (file) + " runs at " +
                     (sampleRate > 0.0 && sampleRate < 1.0e12 ? std::to_string ((long long) sampleRate) + " Hz"
                                                              : std::string ("no rate a file can have")) +
                     "; the tool works from 22050 to 192000 Hz.");
    if (length <= 0)
        fail (1, quoted (file) + " holds no audio.");
}

void InputAudio::read (juce::AudioBuffer<float>& buffer, std::int64_t position, int numSamples)
{
    if (numSamples <= 0)
        return;
    if (position < chunkStart || position + numSamples > chunkStart + chunkLength)
        fill (position, numSamples);
    const auto offset = (int) (position - chunkStart);
    for (int c = 0; c < channels; ++c)
        buffer.copyFrom (c, 0, chunk, c, offset, numSamples);
}

void InputAudio::fill (std::int64_t position, int numSamples)
{
    // Past the end the reader gives zeros, so a chunk never reaches further than the block asked for needs.
    const auto wanted = std::max<std::int64_t> (numSamples, std::min<std::int64_t> (chunkSamples, length - position));
    chunkStart = position;
    chunkLength = (int) wanted;
    chunk.setSize (channels, chunkLength, false, false, true);
    // Only what decodes is read; past it (never within the length found when the file was opened) silence.
    chunk.clear();
    const auto available = (int) std::clamp<std::int64_t> (length - position, 0, chunkLength);
    const bool ok = available == 0 || (decoder->seek (position) &&
                                       decoder->read (chunk.getArrayOfWritePointers(), available) == available);
    if (!ok)
    {
        chunkLength = 0;
        fail (1, "Reading " + quoted (path) + " failed part of the way through.");
    }
    if (!floatingPoint)
        return;

    // A NaN or an infinity would run through every filter into the output and every measurement after it.
    std::int64_t replaced = 0;
    for (int c = 0; c < channels; ++c)
    {
        float* x = chunk.getWritePointer (c);
        for (int i = 0; i < chunkLength; ++i)
            if (!std::isfinite (x[i]))
            {
                x[i] = 0.0f;
                ++replaced;
            }
    }
    // Only the first pass counts, so that reading a stretch again does not count it twice.
    if (countedTo < 0 || position == countedTo)
    {
        nonFiniteSamples += replaced;
        countedTo = position + chunkLength;
    }
}

void InputAudio::reportNotes (std::ostream& err)
{
    if (!headerNote.empty() && !headerNoted)
    {
        err << "qm-zuvavu: " << headerNote << "\n";
        headerNoted = true;
    }
    if (nonFiniteSamples > 0 && !nonFiniteNoted)
    {
        err << "qm-zuvavu: " << quoted (path) << " holds " << nonFiniteSamples
            << (nonFiniteSamples == 1 ? " sample that is not a number (NaN or infinity); it reads"
                                      : " samples that are not numbers (NaN or infinity); they read")
            << " as silence.\n";
        nonFiniteNoted = true;
    }
}

//==============================================================================
bool isWritableAudioName (const fs::path& output)
{
    const auto ext = lowerExtension (output);
    return ext == ".wav" || ext == ".aif" || ext == ".aiff" || ext == ".flac" || ext == ".ogg";
}

void checkOutputPath (const fs::path& output, const fs::path& input, const char* option)
{
    std::error_code error;
    if (output.empty())
        fail (2, std::string ("The option ") + option + " needs a file name.");

    const bool sameFile = (fs::exists (output, error) && fs::equivalent (output, input, error)) ||
                          fs::weakly_canonical (output, error) == fs::weakly_canonical (input, error);
    if (sameFile)
        fail (2, "The output " + quoted (output) +
                     " is the input file; choose another name so the input stays as "
                     "it is.");
    if (fs::is_directory (output, error))
        fail (2, "The output " + quoted (output) + " is a folder; give a file name.");

    const auto folder = folderOf (output);
    if (!fs::is_directory (folder, error))
        fail (1, "The folder " + quoted (folder) + " does not exist.");
    if (::access (folder.c_str(), W_OK) != 0)
        fail (1, "Cannot write in the folder " + quoted (folder) + ".");
}

//==============================================================================
AudioOutput::AudioOutput (PendingFile& target, double sampleRate, int channels, int bitsPerSample) : file (target)
{
    const auto& path = file.target();
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (juce::String (path.extension().string()));
    if (format == nullptr || !isWritableAudioName (path))
        fail (2, "Cannot write " + quoted (path) + ": name the output .wav, .aiff, .flac or .ogg.");

    const auto depths = format->getPossibleBitDepths();
    bits = bitsPerSample;
    if (!depths.contains (bits))
    {
        // The nearest depth the format offers, rounding up where it can so nothing is lost.
        int best = depths.getLast();
        for (int d : depths)
            if (d >= bits)
            {
                best = d;
                break;
            }
        bits = best;
    }

    const auto qualities = format->getQualityOptions();
    const bool vorbis = lowerExtension (path) == ".ogg";
    int quality = 0;
    if (vorbis)
    {
        quality = std::max (0, qualities.indexOf ("320 kbps"));
        // JUCE's writer encodes option i at Vorbis quality i / 10, which Vorbis's own tools call quality i.
        vorbisQuality = quality;
    }
    else if (lowerExtension (path) == ".flac")
        quality = std::min (5, std::max (0, qualities.size() - 1));

    auto stream = file.stream();
    writer.reset (format->createWriterFor (stream.get(), sampleRate, (unsigned) channels, bits, juce::StringPairArray(),
                                           quality));
    if (writer == nullptr)
        fail (1, "Cannot write " + format->getFormatName().toStdString() + " at " +
                     std::to_string ((long long) sampleRate) + " Hz with " + std::to_string (channels) +
                     " channel(s); try a .wav output.");
    stream.release(); // the writer owns it now
    if (file.failed())
        file.failWriting();
    // The Vorbis encoder guesses the audio before the start from the first samples it is given, so what it writes
    // depends on how the samples are handed over; it gets them block by block, as it always has.
    if (!vorbis)
        batch.setSize (channels, batchSamples);
}

AudioOutput::~AudioOutput()
{
    // The writer's stream writes into the pending file, which outlives it.
    writer.reset();
}

void AudioOutput::write (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    if (batch.getNumSamples() == 0)
    {
        // JUCE's Vorbis writer reports success whatever its stream did; the stream itself knows.
        if (numSamples > 0 && (!writer->writeFromAudioSampleBuffer (buffer, 0, numSamples) || file.failed()))
            file.failWriting();
        return;
    }
    for (int done = 0; done < numSamples;)
    {
        const int count = std::min (numSamples - done, batchSamples - batched);
        for (int c = 0; c < batch.getNumChannels(); ++c)
            batch.copyFrom (c, batched, buffer, c, done, count);
        batched += count;
        done += count;
        if (batched == batchSamples)
            flush();
    }
}

void AudioOutput::flush()
{
    const int count = std::exchange (batched, 0);
    if (count > 0 && (!writer->writeFromAudioSampleBuffer (batch, 0, count) || file.failed()))
        file.failWriting();
}

void AudioOutput::finish()
{
    flush();
    // Destroying the writer writes what the encoder still holds, rewrites the header with the final length and
    // flushes the stream: every one of those writes lands in the pending file's record, which finish() checks.
    writer.reset();
    file.finish();
}

std::string AudioOutput::summary() const
{
    if (vorbisQuality >= 0)
        return "Ogg Vorbis, quality " + std::to_string (vorbisQuality);
    return std::to_string (bits) + "-bit";
}
} // namespace qmz::offline
