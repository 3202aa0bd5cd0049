/*
 * Reads mono or stereo audio, and writes audio or text so that the target name appears only once
 * the output is complete. Input is checked in full when it is opened, before the first block is
 * read. Output goes to a hidden temporary beside the target; commit renames it into place, and
 * destruction without a commit removes it. A small table of these temporaries is shared with a
 * signal handler, which deletes them on an interrupt. Errors leave as a thrown ToolError, so the
 * destructors do the cleaning up.
 */
#include "cli/AudioFiles.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <fstream>
#include <random>
#include <unistd.h>

namespace qmz::cli
{
namespace fs = std::filesystem;

namespace
{
    // Temporary files that an interrupt should remove; plain buffers so the handler only calls unlink().
    constexpr int maxPending = 8;
    std::array<std::array<char, 4096>, maxPending> pendingPaths{};
    std::array<volatile std::sig_atomic_t, maxPending> pendingUsed{};

    int registerPending (const fs::path& path)
    {
        // A path must fit with its terminator, so 4095 characters is the longest accepted. For a
        // longer one, or when all eight slots are taken, -1 comes back and an interrupt will not
        // remove that file; PendingFile still does.
        const std::string text = path.string();
        if (text.size() >= pendingPaths[0].size())
            return -1;
        for (int i = 0; i < maxPending; ++i)
            if (pendingUsed[(size_t) i] == 0)
            {
                // The path goes in before the flag, because the handler reads only slots whose
                // flag is set.
                std::memcpy (pendingPaths[(size_t) i].data(), text.c_str(), text.size() + 1);
                pendingUsed[(size_t) i] = 1;
                return i;
            }
        return -1;
    }

    void unregisterPending (const fs::path& path)
    {
        const std::string text = path.string();
        for (int i = 0; i < maxPending; ++i)
            if (pendingUsed[(size_t) i] != 0 && text == pendingPaths[(size_t) i].data())
                pendingUsed[(size_t) i] = 0;
    }

    extern "C" void removePendingAndExit (int signal)
    {
        for (int i = 0; i < maxPending; ++i)
            if (pendingUsed[(size_t) i] != 0)
                ::unlink (pendingPaths[(size_t) i].data());
        // With the default action restored, raising the signal again ends the process by that
        // signal, so a calling shell sees an interrupt and not an ordinary exit.
        std::signal (signal, SIG_DFL);
        std::raise (signal);
    }

    std::string lowerExtension (const fs::path& path)
    {
        auto ext = path.extension().string();
        // tolower is undefined for negative values, which a plain char can hold for non-ASCII
        // bytes, hence the unsigned char.
        std::transform (ext.begin(), ext.end(), ext.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
        return ext;
    }

    juce::File juceFile (const fs::path& path)
    {
        // juce::File expects an absolute path, while the command line may give a relative one.
        return juce::File (juce::String (fs::absolute (path).string()));
    }

    fs::path folderOf (const fs::path& path)
    {
        const auto parent = path.parent_path();
        // A bare "mix.wav" has an empty parent, which stands for the current folder.
        return parent.empty() ? fs::path (".") : parent;
    }
} // namespace

// Does not return. Status 2 goes with an output name that cannot be used, 1 with files and folders
// that fail when they are looked at, read or written.
void fail (int status, const std::string& message)
{
    throw ToolError{ status, message };
}

std::string quoted (const fs::path& path)
{
    std::string text (1, '"');
    text += path.string();
    text += '"';
    return text;
}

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
    // Redraws only when the whole percent changes, so frequent calls stay cheap. With 500 of 2000
    // done this is 25, and 25 * 30 / 100 fills 7 of the 30 cells.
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
    // Blanks the line if anything was drawn. Brackets, spaces, bar and "100%" take 38 columns
    // after the label, so 40 cover it.
    if (lastPercent >= 0)
        err << '\r' << std::string (label.size() + 40, ' ') << '\r' << std::flush;
    // Makes the destructor's call, and later updates, do nothing.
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
        // Opening the file first tells one that cannot be read from one in an unknown format; the
        // reader would be null for both.
        std::ifstream probe (file, std::ios::binary);
        if (!probe)
            fail (1, "The file " + quoted (file) + " cannot be read.");
    }

    formats.registerBasicFormats();
    reader.reset (formats.createReaderFor (juceFile (file)));
    if (reader == nullptr)
        fail (1, quoted (file) + " is not an audio file the tool can read (WAV, AIFF, FLAC, Ogg Vorbis or MP3).");

    sampleRate = reader->sampleRate;
    channels = (int) reader->numChannels;
    length = reader->lengthInSamples;
    bitsPerSample = (int) reader->bitsPerSample;
    floatingPoint = reader->usesFloatingPointData;
    formatName = reader->getFormatName().toStdString();

    if (channels < 1 || channels > 2)
        fail (1, quoted (file) + " has " + std::to_string (channels) + " channels; only mono and stereo files work.");
    // Written as a negated range so that a NaN rate is refused too.
    if (!(sampleRate >= 22050.0 && sampleRate <= 192000.0))
        fail (1, quoted (file) + " runs at " + std::to_string ((long long) sampleRate) +
                     " Hz; the tool works from 22050 to 192000 Hz.");
    if (length <= 0)
        fail (1, quoted (file) + " holds no audio.");
}

void InputAudio::read (juce::AudioBuffer<float>& buffer, std::int64_t position, int numSamples)
{
    // The last two flags choose the left and right channels; the right is asked for only when the
    // file has one.
    const bool ok = reader->read (&buffer, 0, numSamples, position, true, channels > 1);
    if (!ok)
        fail (1, "Reading " + quoted (path) + " failed part of the way through.");
}

//==============================================================================
PendingFile::PendingFile (const fs::path& target) : finalPath (target)
{
    std::random_device device;
    std::mt19937 rng (device());
    const auto folder = folderOf (target);
    for (int attempt = 0; attempt < 50 && tempPath.empty(); ++attempt)
    {
        std::string name (1, '.');
        name += target.filename().string();
        // For "out.wav" this gives a name like ".out.wav.part12345". It sits in the target's
        // folder because a rename cannot cross file systems.
        name += ".part";
        name += std::to_string (rng() % 100000);
        const auto candidate = folder / name;
        std::error_code error;
        if (!fs::exists (candidate, error))
            tempPath = candidate;
    }

    // Creates the file, which claims the name and proves the folder writable. An empty path, left
    // when 50 tries found no free name, fails here as well.
    std::ofstream probe (tempPath, std::ios::binary | std::ios::trunc);
    if (tempPath.empty() || !probe)
    {
        tempPath.clear();
        fail (1, "Cannot write in the folder " + quoted (folder) + ".");
    }
    registerPending (tempPath);
}

PendingFile::~PendingFile()
{
    discard();
}

void PendingFile::commit()
{
    if (done)
        return;
    std::error_code error;
    // Replaces an existing target in one step. On failure done stays false, so the destructor
    // still removes the temporary.
    fs::rename (tempPath, finalPath, error);
    if (error)
        fail (1, "Cannot put the output at " + quoted (finalPath) + ": " + error.message() + ".");
    unregisterPending (tempPath);
    done = true;
}

void PendingFile::discard()
{
    if (done || tempPath.empty())
        return;
    std::error_code error;
    fs::remove (tempPath, error);
    unregisterPending (tempPath);
    done = true;
}

void writeText (PendingFile& file, const std::string& text)
{
    std::ofstream out (file.temporary(), std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a write error that shows up only then is caught by the test
    // below.
    out.close();
    if (!out)
        fail (1, "Cannot write " + quoted (file.target()) + ".");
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

    // equivalent catches links to the same file under another name; the canonical comparison
    // catches spellings such as "a/../mix.wav".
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
AudioOutput::AudioOutput (const fs::path& target, double sampleRate, int channels, int bitsPerSample) : file (target)
{
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (juce::String (target.extension().string()));
    if (format == nullptr || !isWritableAudioName (target))
        fail (2, "Cannot write " + quoted (target) + ": name the output .wav, .aiff, .flac or .ogg.");

    const auto depths = format->getPossibleBitDepths();
    bits = bitsPerSample;
    if (!depths.contains (bits))
    {
        // The nearest depth the format offers, rounding up where it can so nothing is lost.
        int best = depths.getLast();
        // Relies on the depths being in rising order. From 16 and 24, a request for 20 gives 24,
        // and one for 32 keeps the last, 24.
        for (int d : depths)
            if (d >= bits)
            {
                best = d;
                break;
            }
        bits = best;
    }

    // The quality is an index into the format's own list. indexOf gives -1 for a missing entry,
    // which becomes 0; FLAC takes 5 or the last index if the list is shorter.
    const auto qualities = format->getQualityOptions();
    int quality = 0;
    if (lowerExtension (target) == ".ogg")
        quality = std::max (0, qualities.indexOf ("320 kbps"));
    else if (lowerExtension (target) == ".flac")
        quality = std::min (5, std::max (0, qualities.size() - 1));

    auto stream = std::make_unique<juce::FileOutputStream> (juceFile (file.temporary()));
    if (!stream->openedOk())
        fail (1, "Cannot write " + quoted (target) + ".");
    // FileOutputStream appends to an existing file, and PendingFile has already created this one.
    stream->setPosition (0);
    stream->truncate();

    writer.reset (format->createWriterFor (stream.get(), sampleRate, (unsigned) channels, bits, juce::StringPairArray(),
                                           quality));
    if (writer == nullptr)
        fail (1, "Cannot write " + format->getFormatName().toStdString() + " at " +
                     std::to_string ((long long) sampleRate) + " Hz with " + std::to_string (channels) +
                     " channel(s); try a .wav output.");
    // Released only after the null check: when no writer is made, the unique_ptr still has to
    // delete the stream.
    stream.release(); // the writer owns it now
}

AudioOutput::~AudioOutput()
{
    // The writer must let go of the temporary before PendingFile removes it.
    writer.reset();
}

void AudioOutput::write (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    if (numSamples <= 0)
        return;
    if (!writer->writeFromAudioSampleBuffer (buffer, 0, numSamples))
        fail (1, "Writing " + quoted (file.target()) + " failed (is the disk full?).");
}

// Closing must come before the rename, so that the finished file is what moves into place. No
// write may follow, as the writer is gone.
void AudioOutput::commit()
{
    writer.reset(); // flushes and closes
    file.commit();
}

void installInterruptCleanup()
{
    // Until this has run, an interrupt leaves the temporaries behind, since a signal's default
    // action runs no destructors.
    std::signal (SIGINT, removePendingAndExit);
    std::signal (SIGTERM, removePendingAndExit);
    std::signal (SIGHUP, removePendingAndExit);
}
} // namespace qmz::cli
