/*
 * Gives the command-line tests their audio files, two ways to run the tool and a private place to
 * work. CliTest sets up the scratch folder and environment first; a test then writes inputs with
 * writeAudio, runs the tool with runInProcess or, as a separate process, runProgram, and checks
 * the results with readAudio and readText. Both ways of running fill the same RunResult. The
 * environment is that of the whole process, so a started program inherits the private HOME.
 */
#pragma once

#include "cli/Commands.h"
#include "cli/Synth.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace clitest
{
namespace fs = std::filesystem;

// Samples are held per channel. An Audio without channels and with rate 0 is what readAudio
// returns for a file it cannot read, so check for that before comparing.
struct Audio
{
    std::vector<std::vector<float>> channels;
    double rate = 0.0;
    int bits = 0;
    std::string format;

    size_t length() const { return channels.empty() ? 0 : channels[0].size(); }
};

// Needs at least one channel, and all of equal length, since the first one's length is used for
// every channel. A failed assertion leaves only this function; the calling test goes on.
inline void writeAudio (const fs::path& path, const std::vector<std::vector<float>>& channels, double rate, int bits)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (juce::String (path.extension().string()));
    ASSERT_NE (format, nullptr) << path;
    // A FileOutputStream starts at the end of an existing file, so an old file must go first or
    // the new audio would be appended to it.
    fs::remove (path);
    auto stream = std::make_unique<juce::FileOutputStream> (juce::File (juce::String (fs::absolute (path).string())));
    ASSERT_TRUE (stream->openedOk());
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), rate, (unsigned) channels.size(), bits, {}, 0));
    ASSERT_NE (writer, nullptr) << path;
    // The writer owns the stream once it exists; without the release it would be deleted twice.
    // Until then the unique_ptr frees it if no writer could be made.
    stream.release();
    std::vector<const float*> pointers;
    for (const auto& c : channels)
        pointers.push_back (c.data());
    ASSERT_TRUE (writer->writeFromFloatArrays (pointers.data(), (int) channels.size(), (int) channels[0].size()));
}

inline Audio readAudio (const fs::path& path)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (
        formats.createReaderFor (juce::File (juce::String (fs::absolute (path).string()))));
    Audio audio;
    if (reader == nullptr)
        return audio;
    audio.rate = reader->sampleRate;
    audio.bits = (int) reader->bitsPerSample;
    audio.format = reader->getFormatName().toStdString();
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        audio.channels.emplace_back (buffer.getReadPointer (c), buffer.getReadPointer (c) + buffer.getNumSamples());
    return audio;
}

inline std::string readText (const fs::path& path)
{
    // Binary, so that texts can be compared byte for byte; a file that cannot be opened reads as
    // an empty string.
    std::ifstream in (path, std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
}

// Pink noise with a bell of bumpDb at bumpHz (0 for none), stereo.
inline std::vector<std::vector<float>> pinkWithBump (double rate, double seconds, double bumpHz, double bumpDb)
{
    auto level = [=] (double f) { return bumpHz > 0.0 ? qmz::cli::bellDb (f, bumpHz, bumpDb, 0.5) : 0.0; };
    // Rounded down to whole samples: 5 seconds at 44100 Hz is 220500 per channel.
    const int n = (int) (seconds * rate);
    return { qmz::cli::shapedNoise (n, rate, 11, level, 0.1), qmz::cli::shapedNoise (n, rate, 12, level, 0.1) };
}

struct RunResult
{
    int status = -1;
    std::string out, err;
};

// The tool in this process, as the tests link its commands.
inline RunResult runInProcess (const std::vector<std::string>& args)
{
    std::ostringstream out, err;
    RunResult r;
    r.status = qmz::cli::runTool (args, out, err, false);
    r.out = out.str();
    r.err = err.str();
    return r;
}

// Inside single quotes the shell leaves everything alone but the quote itself, so each one closes
// the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An empty argument
// becomes '' and is not lost.
inline std::string shellQuote (const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string ("'\\''") : std::string (1, c);
    return q + "'";
}

/** A built program, with this process's environment (the tests' temporary HOME) passed on. launcher, when given,
    is shell text put before the program (a change of folder, env, timeout); input is what it reads as standard
    input. */
inline RunResult runBuilt (const std::string& program, const std::vector<std::string>& args, const fs::path& scratch,
                           const std::string& launcher = {}, const fs::path& input = "/dev/null")
{
    // The names are fixed, so runs sharing a scratch folder must follow one another. Both files
    // are removed at the end and do not show up in listing().
    const auto outFile = scratch / ".stdout", errFile = scratch / ".stderr";
    // The launcher stays unquoted so that the shell interprets it. The redirections come after the
    // program, so if the launcher changes folder, relative scratch or input paths would be
    // resolved in the new one.
    std::string command = launcher.empty() ? std::string() : launcher + " ";
    command += shellQuote (program);
    for (const auto& a : args)
    {
        command += ' ';
        command += shellQuote (a);
    }
    command += " >";
    command += shellQuote (outFile.string());
    command += " 2>";
    command += shellQuote (errFile.string());
    command += " <";
    command += shellQuote (input.string());
    const int raw = std::system (command.c_str());
    RunResult r;
    // std::system returns a wait status, not the exit code, so it has to be unpacked; -1 stands
    // for a shell that did not exit normally.
    r.status = WIFEXITED (raw) ? WEXITSTATUS (raw) : -1;
    r.out = readText (outFile);
    r.err = readText (errFile);
    fs::remove (outFile);
    fs::remove (errFile);
    return r;
}

// The built tool, as runBuilt runs it.
inline RunResult runProgram (const std::vector<std::string>& args, const fs::path& scratch,
                             const std::string& launcher = {}, const fs::path& input = "/dev/null")
{
    return runBuilt (QMZ_CLI_TOOL, args, scratch, launcher, input);
}

// Whether a file whose name passes the test appears in the folder within a minute, looked for every few milliseconds.
template <typename NameTest>
bool waitForFile (const fs::path& folder, NameTest passes)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (std::chrono::steady_clock::now() < deadline)
    {
        // With an error_code a folder that does not exist yet is simply an empty loop, so waiting
        // can start before the tool has made it.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator (folder, error))
            if (passes (entry.path().filename().string()))
                return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return false;
}

// A scratch folder per test, and a private HOME and config folder so saved targets never reach the real ones.
class CliTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::random_device device;
        // A random number keeps tests running at the same time out of each other's folders.
        dir = fs::temp_directory_path() / ("qmz-cli-" + std::to_string (device()));
        fs::create_directories (dir / "home" / "config");
        saveEnv ("HOME", (dir / "home").string());
        saveEnv ("XDG_CONFIG_HOME", (dir / "home" / "config").string());
    }

    void TearDown() override
    {
        // Undone in reverse order, so a variable saved twice would end with its oldest value.
        for (auto it = savedEnv.rbegin(); it != savedEnv.rend(); ++it)
        {
            if (it->second.has_value())
                ::setenv (it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv (it->first.c_str());
        }
        // A failed clean-up is ignored and does not throw out of the teardown.
        std::error_code ignored;
        fs::remove_all (dir, ignored);
    }

    // Every file under the scratch folder except the private home, for "nothing was written" checks.
    std::vector<std::string> listing() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator (dir))
            names.push_back (fs::relative (entry.path(), dir).string());
        // Directory order is unspecified, so sorting makes two listings comparable.
        std::sort (names.begin(), names.end());
        return names;
    }

    fs::path dir;

private:
    void saveEnv (const std::string& name, const std::string& value)
    {
        // The old value is copied into a string before setenv, which may invalidate this pointer.
        // A variable that was not set is kept as nullopt, so that TearDown unsets it and does not
        // leave it empty.
        const char* old = std::getenv (name.c_str());
        savedEnv.emplace_back (name, old != nullptr ? std::optional<std::string> (old) : std::nullopt);
        ::setenv (name.c_str(), value.c_str(), 1);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv;
};

// The "±x.x" after a label such as "Before: " in the tool's report.
inline double distanceAfter (const std::string& text, const std::string& label)
{
    // Returns -1.0 when the label, or a ± anywhere after it, is missing.
    const auto at = text.find (label);
    if (at == std::string::npos)
        return -1.0;
    // In UTF-8 the sign takes two bytes, hence the step of 2 before the number: "Before: ±2.5"
    // with the label "Before: " gives 2.5.
    const auto pm = text.find ("\xC2\xB1", at);
    return pm == std::string::npos ? -1.0 : std::atof (text.c_str() + pm + 2);
}
} // namespace clitest
