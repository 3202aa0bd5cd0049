// The command line as Linux users expect it, driven by the tool's own command table: every command's help lists
// exactly the options the parser takes for it (and no other command's), --version, --quiet, "-" for standard input
// and standard output in real pipes, formats to convert first, and the batch table at the terminal's width.
#include "CliTestSupport.h"

#include "analysis/Plan.h"
#include "cli/CommandTable.h"
#include "cli/Options.h"
#include "offline/Messages.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <regex>
#include <set>
#include <thread>
#include <unistd.h>

using namespace clitest;
using qmz::cli::CommandSpec;
using qmz::cli::OptionSpec;

namespace
{
// Every option the command takes, as the table gives them.
std::vector<OptionSpec> optionsOf (const CommandSpec& command)
{
    auto all = command.options;
    if (command.batch)
        all.insert (all.end(), qmz::cli::batchOptions().begin(), qmz::cli::batchOptions().end());
    all.insert (all.end(), qmz::cli::commonOptions().begin(), qmz::cli::commonOptions().end());
    return all;
}

// Whether the text names the option as a word of its own ("--plan" is not in "--plan-out").
bool mentions (const std::string& text, const std::string& option)
{
    for (auto at = text.find (option); at != std::string::npos; at = text.find (option, at + 1))
    {
        const auto end = at + option.size();
        const bool wordEnds = end == text.size() || !(std::isalnum ((unsigned char) text[end]) || text[end] == '-');
        const bool wordStarts = at == 0 || text[at - 1] == ' ' || text[at - 1] == '(' || text[at - 1] == '"';
        if (wordEnds && wordStarts)
            return true;
    }
    return false;
}

size_t columnsOf (const std::string& line)
{
    return (size_t) std::count_if (line.begin(), line.end(),
                                   [] (char c) { return ((unsigned char) c & 0xc0u) != 0x80u; });
}

std::vector<std::string> linesOf (const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in (text);
    for (std::string line; std::getline (in, line);)
        lines.push_back (line);
    return lines;
}

// The parser's answer to a command line: the status it fails with (0 when it takes it) and its message.
std::pair<int, std::string> parse (const std::vector<std::string>& args)
{
    try
    {
        qmz::cli::parseOptions (args);
        return { 0, {} };
    }
    catch (const qmz::offline::ToolError& e)
    {
        return { e.status, e.message };
    }
}

class ScopedColumns
{
public:
    explicit ScopedColumns (const char* value)
    {
        if (const char* old = std::getenv ("COLUMNS"))
            saved = old;
        if (value != nullptr)
            ::setenv ("COLUMNS", value, 1);
        else
            ::unsetenv ("COLUMNS");
    }
    ~ScopedColumns()
    {
        if (saved)
            ::setenv ("COLUMNS", saved->c_str(), 1);
        else
            ::unsetenv ("COLUMNS");
    }

private:
    std::optional<std::string> saved;
};
} // namespace

// Each command's help, the parser and the table agree: the help lists exactly the options the parser takes for the
// command, no other command's option is named in it, and the options line up, one sentence each, within 79 columns.
TEST_F (CliTest, EachCommandsHelpListsExactlyTheOptionsItTakes)
{
    std::set<std::string> everyOption;
    for (const auto& command : qmz::cli::commandTable())
        for (const auto& option : optionsOf (command))
            everyOption.insert (option.name);

    for (const auto& command : qmz::cli::commandTable())
    {
        SCOPED_TRACE (command.name);
        const auto help = runInProcess ({ command.name, "--help" });
        ASSERT_EQ (help.status, 0);
        EXPECT_EQ (help.out, runInProcess ({ "help", command.name }).out);
        EXPECT_EQ (help.out.rfind (std::string ("Usage: qm-zuvavu ") + command.name + " ", 0), 0u) << help.out;

        // The options the help lists, by the lines that start with one.
        std::set<std::string> listed;
        for (const auto& line : linesOf (help.out))
        {
            EXPECT_LE (columnsOf (line), 79u) << line;
            std::smatch m;
            if (std::regex_search (line, m, std::regex ("^  (-[a-zA-Z], )?(--[a-z-]+)")))
            {
                listed.insert (m[2]);
                // The sentence starts in the options' column, or on the next line when the name is too long.
                if (const auto gap = line.find ("  ", 2); gap != std::string::npos)
                {
                    EXPECT_EQ (line.find_first_not_of (' ', gap), 26u) << line;
                }
            }
        }
        std::set<std::string> own;
        for (const auto& option : optionsOf (command))
        {
            own.insert (option.name);
            // One sentence: it ends the text and nothing before it ends one.
            const std::string text = option.help;
            EXPECT_EQ (text.back(), '.') << option.name;
            EXPECT_FALSE (std::regex_search (text.substr (0, text.size() - 1), std::regex ("\\. [A-Z]")))
                << option.name << ": " << text;
            EXPECT_TRUE (std::isupper ((unsigned char) text[0])) << option.name;
        }
        EXPECT_EQ (listed, own);
        for (const auto& option : everyOption)
            if (own.count (option) == 0)
            {
                EXPECT_FALSE (mentions (help.out, option)) << option << " is not " << command.name << "'s";
            }

        // The parser takes every listed option and refuses every other command's.
        const std::string input = command.inputs == qmz::cli::Inputs::optionalDir ? "folder" : "in.wav";
        for (const auto& option : optionsOf (command))
        {
            if (option.name == std::string ("--help"))
                continue;
            std::vector<std::string> args{ command.name, input, option.name };
            if (option.value != nullptr)
                args.push_back ("1");
            EXPECT_EQ (parse (args).first, 0) << option.name << ": " << parse (args).second;
            if (option.shortName != nullptr)
            {
                args[2] = option.shortName;
                EXPECT_EQ (parse (args).first, 0) << option.shortName;
            }
        }
        for (const auto& option : everyOption)
            if (own.count (option) == 0)
            {
                const auto [status, message] = parse ({ command.name, input, option, "1" });
                EXPECT_EQ (status, 2) << option;
                EXPECT_NE (message.find ("Unknown option " + option), std::string::npos) << message;
            }
    }

    // The program's help lists every command of the table, and the table every command the parser takes.
    const auto program = runInProcess ({ "--help" });
    for (const auto& command : qmz::cli::commandTable())
        EXPECT_NE (program.out.find (std::string ("\n  ") + command.name + " "), std::string::npos) << command.name;
    EXPECT_EQ (parse ({ "analyze", "in.wav" }).first, 0);
    EXPECT_EQ (parse ({ "mix", "in.wav" }).first, 2);
    for (const auto& line : linesOf (program.out))
        EXPECT_LE (columnsOf (line), 79u) << line;
}

// The version, from the tool and from the standalone program, which answers before it opens anything: no display is
// needed. The program's help is plain text on standard output too, for the manual page made from it.
TEST_F (CliTest, VersionAndHelpOfTheToolAndTheProgram)
{
    const auto homeFiles = [&]
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator (dir / "home"))
            names.push_back (entry.path().string());
        return names;
    };
    const auto homeBefore = homeFiles();
    const std::string version = QMZ_VERSION_STRING;
    const std::string noDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY timeout 60";
    for (const char* flag : { "--version", "-V" })
    {
        SCOPED_TRACE (flag);
        const auto tool = runProgram ({ flag }, dir);
        EXPECT_EQ (tool.status, 0);
        EXPECT_EQ (tool.out, "qm-zuvavu " + version + "\n");
        EXPECT_TRUE (tool.err.empty()) << tool.err;

        const auto program = runBuilt (QMZ_STANDALONE_PROGRAM, { flag }, dir, noDisplay);
        EXPECT_EQ (program.status, 0) << program.err;
        EXPECT_EQ (program.out, "QM Zuvavu " + version + "\n");
    }
    for (const char* flag : { "--help", "-h" })
    {
        SCOPED_TRACE (flag);
        const auto program = runBuilt (QMZ_STANDALONE_PROGRAM, { flag }, dir, noDisplay);
        EXPECT_EQ (program.status, 0) << program.err;
        EXPECT_EQ (program.out.rfind ("Usage: ", 0), 0u) << program.out;
        for (const char* option : { "  -V, --version ", "  -h, --help " })
            EXPECT_NE (program.out.find (option), std::string::npos) << program.out;
        for (const auto& line : linesOf (program.out))
            EXPECT_LE (columnsOf (line), 79u) << line;
        EXPECT_EQ (runProgram ({ flag }, dir).out, runInProcess ({ "--help" }).out);
    }
    // The program answered before it read or wrote its settings.
    EXPECT_EQ (homeFiles(), homeBefore);
}

// The built tool with a temporary folder of the test's own, to see that the copies of the streams are gone after.
class Streams : public CliTest
{
protected:
    void SetUp() override
    {
        CliTest::SetUp();
        tmp = dir / "tmp";
        fs::create_directories (tmp);
        launcher = "env TMPDIR=" + shellQuote (tmp.string());
    }

    fs::path tmp;
    std::string launcher;
};

// Standard input and standard output in real pipes: the audio through a pipe is the file the named output gets, byte
// for byte (WAV) or sample for sample (FLAC); the report goes to standard error; nothing is left in the temporary
// folder.
TEST_F (Streams, StandardInputAndOutputInPipes)
{
    const auto input = dir / "in.wav";
    writeAudio (input, pinkWithBump (44100.0, 4.0, 400.0, 6.0), 44100.0, 24);
    writeAudio (dir / "in.flac", pinkWithBump (48000.0, 4.0, 2000.0, -4.0), 48000.0, 16);
    corvanel::Plan plan;
    plan.eq[0] = corvanel::EqBand{ true, 1000.0f, -3.0f, 1.0f };
    const auto planPath = dir / "plan.txt";
    std::ofstream (planPath) << corvanel::planToString (plan) << "\n";

    // Learn from a pipe into a pipe gives the file a named learn gives.
    const auto named = runProgram ({ "learn", input.string(), "-o", (dir / "named.wav").string() }, dir);
    ASSERT_EQ (named.status, 0) << named.err;
    const auto piped = runProgram ({ "learn", "-", "-o", "-" }, dir, launcher, input);
    ASSERT_EQ (piped.status, 0) << piped.err;
    EXPECT_EQ (piped.out.substr (0, 4), "RIFF");
    EXPECT_TRUE (piped.out == readText (dir / "named.wav")) << "the piped WAV differs from the named one";
    EXPECT_NE (piped.err.find ("Wrote the audio to standard output (24-bit"), std::string::npos) << piped.err;
    EXPECT_NE (piped.err.find ("Before: "), std::string::npos) << piped.err;

    // FLAC on standard output, from a FLAC on standard input (known by its first bytes, not by a name).
    ASSERT_EQ (runProgram ({ "apply", (dir / "in.flac").string(), "--plan", planPath.string(), "-o",
                             (dir / "named.flac").string() },
                           dir)
                   .status,
               0);
    const auto flac = runProgram ({ "apply", "-", "--plan", planPath.string(), "-o", "-", "--format", "flac" }, dir,
                                  launcher, dir / "in.flac");
    ASSERT_EQ (flac.status, 0) << flac.err;
    EXPECT_EQ (flac.out.substr (0, 4), "fLaC");
    {
        std::ofstream (dir / "piped.flac", std::ios::binary) << flac.out;
    }
    const auto a = readAudio (dir / "piped.flac"), b = readAudio (dir / "named.flac");
    EXPECT_EQ (a.rate, 48000.0);
    EXPECT_EQ (a.bits, 16);
    EXPECT_TRUE (a.channels == b.channels);

    // analyse from standard input says what analyse of the file says.
    const auto fromFile = runProgram ({ "analyse", input.string() }, dir);
    const auto fromPipe = runProgram ({ "analyse", "-" }, dir, launcher, input);
    ASSERT_EQ (fromPipe.status, 0) << fromPipe.err;
    EXPECT_EQ (fromPipe.out.substr (fromPipe.out.find ('\n')), fromFile.out.substr (fromFile.out.find ('\n')));

    // The JSON report names the streams as the user did.
    const auto json = runProgram (
        { "apply", "-", "--plan", planPath.string(), "-o", (dir / "j.wav").string(), "--json" }, dir, launcher, input);
    ASSERT_EQ (json.status, 0) << json.err;
    juce::var doc;
    ASSERT_TRUE (juce::JSON::parse (juce::String::fromUTF8 (json.out.c_str()), doc).wasOk()) << json.out;
    EXPECT_EQ (doc["files"][0]["input"].toString(), "-");

    EXPECT_TRUE (fs::is_empty (tmp)) << "a temporary file was left";
}

// What goes wrong with the streams: one sentence, the right status, nothing on standard output, nothing left behind.
TEST_F (Streams, StreamsAndFormatsToConvertFailWithOneSentence)
{
    const auto input = dir / "in.wav";
    writeAudio (input, pinkWithBump (44100.0, 4.0, 0.0, 0.0), 44100.0, 16);
    std::ofstream (dir / "empty.bin");
    std::ofstream (dir / "text.bin") << "not audio at all";
    // The first bytes of an MP4 file with AAC in it, and of an Ogg file with Opus in it.
    std::ofstream (dir / "song.m4a", std::ios::binary) << std::string ("\0\0\0\x20"
                                                                       "ftypM4A \0\0\0\0",
                                                                       16);
    std::ofstream (dir / "voice.opus", std::ios::binary)
        << std::string ("OggS\0\x02", 6) + std::string (22, '\0') + "OpusHead" + std::string (20, '\0');
    const auto out = (dir / "out.wav").string();

    struct Case
    {
        std::vector<std::string> args;
        fs::path input;
        int status;
        const char* message;
    };
    const Case cases[] = {
        { { "analyse", "-" }, dir / "empty.bin", 1, "Standard input holds no audio" },
        { { "analyse", "-" }, dir / "text.bin", 1, "Standard input is not an audio file" },
        { { "analyse", "-", input.string() }, input, 2, "can only be the one input" },
        { { "learn", "-", "-o", "-", "--json" }, input, 2, "choose one" },
        { { "learn", "-", "--out-dir", (dir / "o").string() }, input, 2, "name the output with -o" },
        { { "learn", "-", "-o", out, "--format", "flac" }, input, 2, "--format goes with -o -" },
        { { "learn", "-", "-o", "-", "--format", "mp3" }, input, 2, "wav or flac" },
        { { "learn", input.string(), "--out-dir", (dir / "o").string(), "--format", "flac" },
          "/dev/null",
          2,
          "--format goes with -o -" },
        { { "analyse", (dir / "song.m4a").string() }, "/dev/null", 1, "convert it to WAV or FLAC first" },
        { { "analyse", (dir / "voice.opus").string() }, "/dev/null", 1, "\"ffmpeg -i voice.opus voice.wav\"" },
        { { "analyse", "-" }, dir / "song.m4a", 1, "Standard input is AAC or ALAC audio" },
        { { "analyse", (dir / "missing.m4a").string() }, "/dev/null", 1, "does not exist" },
        { { "analyse", "-", "-q" }, dir / "text.bin", 1, "Standard input is not an audio file" },
    };
    const auto before = listing();
    for (const auto& c : cases)
    {
        std::string line;
        for (const auto& arg : c.args)
            line += arg + " ";
        SCOPED_TRACE (line);
        const auto r = runProgram (c.args, dir, launcher, c.input);
        EXPECT_EQ (r.status, c.status);
        EXPECT_NE (r.err.find (c.message), std::string::npos) << r.err;
        EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE (r.out.empty()) << r.out;
        EXPECT_EQ (r.err.find (tmp.string()), std::string::npos) << "the temporary copy is named: " << r.err;
        EXPECT_EQ (listing(), before);
    }
}

// -q: errors only, in a single file and in a batch; the outputs are written all the same.
TEST_F (CliTest, QuietPrintsErrorsOnly)
{
    writeAudio (dir / "a.wav", pinkWithBump (44100.0, 4.0, 400.0, 6.0), 44100.0, 16);
    fs::create_directories (dir / "in");
    writeAudio (dir / "in" / "b.wav", pinkWithBump (44100.0, 4.0, 400.0, 6.0), 44100.0, 16);
    std::ofstream (dir / "in" / "broken.wav") << "RIFF and nothing";

    const auto single =
        runProgram ({ "learn", (dir / "a.wav").string(), "-o", (dir / "a-fixed.wav").string(), "-q" }, dir);
    EXPECT_EQ (single.status, 0) << single.err;
    EXPECT_TRUE (single.out.empty()) << single.out;
    EXPECT_TRUE (single.err.empty()) << single.err;
    EXPECT_EQ (readAudio (dir / "a-fixed.wav").length(), (size_t) (4 * 44100));

    const auto batch =
        runProgram ({ "learn", (dir / "in").string(), "--out-dir", (dir / "out").string(), "--quiet" }, dir);
    EXPECT_EQ (batch.status, 1);
    EXPECT_TRUE (batch.out.empty()) << batch.out;
    EXPECT_EQ (std::count (batch.err.begin(), batch.err.end(), '\n'), 1) << batch.err;
    EXPECT_NE (batch.err.find ("broken.wav\" is not an audio file"), std::string::npos) << batch.err;
    EXPECT_TRUE (fs::is_regular_file (dir / "out" / "b.wav"));

    const auto demo = runInProcess ({ "demo", (dir / "demo").string(), "-q" });
    EXPECT_EQ (demo.status, 0) << demo.err;
    EXPECT_TRUE (demo.out.empty() && demo.err.empty()) << demo.out << demo.err;

    // The tool says nothing of the window's Undo button, in its report or in its JSON.
    const auto learned =
        runInProcess ({ "learn", (dir / "a.wav").string(), "-o", (dir / "a2.wav").string(), "--json" });
    ASSERT_EQ (learned.status, 0) << learned.err;
    EXPECT_NE (learned.err.find ("Learned from"), std::string::npos) << learned.err;
    EXPECT_EQ ((learned.out + learned.err).find ("Undo"), std::string::npos) << learned.err;
}

// The batch table fits the terminal's width: COLUMNS, else 80; long names keep their ends, and whole names come
// back where the line has room for them.
TEST_F (CliTest, BatchTableFitsTheTerminalsWidth)
{
    fs::create_directories (dir / "in" / "a rather long folder name");
    const std::string longName = "a rather long folder name/the take that went on and on and on.wav";
    writeAudio (dir / "in" / longName, pinkWithBump (44100.0, 4.0, 400.0, 6.0), 44100.0, 16);
    writeAudio (dir / "in" / "short.wav", pinkWithBump (44100.0, 4.0, 0.0, 0.0), 44100.0, 16);
    std::ofstream (dir / "in" / "broken.wav") << "RIFF and nothing";

    const auto table = [] (const std::string& out)
    {
        std::vector<std::string> rows;
        bool inTable = false;
        for (const auto& line : linesOf (out))
        {
            if (line.rfind ("File ", 0) == 0)
                inTable = true;
            if (inTable)
                rows.push_back (line);
            if (line.find (" failed, in ") != std::string::npos)
                inTable = false;
        }
        return rows;
    };

    const struct
    {
        const char* columns;
        const char* command;
        size_t width;
        bool wholeNames;
    } cases[] = {
        { nullptr, "learn", 80, false }, { "60", "learn", 60, false },  { "100", "analyse", 100, true },
        { "60", "analyse", 60, false },  { "200", "learn", 200, true }, { "lots", "analyse", 80, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.command) + " at " + (c.columns != nullptr ? c.columns : "(unset)"));
        const ScopedColumns columns (c.columns);
        fs::remove_all (dir / "out");
        const auto r = runInProcess (
            { c.command, (dir / "in").string(), "--recursive", "--out-dir", (dir / "out").string(), "--jobs", "2" });
        EXPECT_EQ (r.status, 1);
        const auto rows = table (r.out);
        ASSERT_EQ (rows.size(), 5u) << r.out;
        for (const auto& row : rows)
            EXPECT_LE (columnsOf (row), c.width) << row;
        const bool whole = r.out.find ("\n" + longName + "  ") != std::string::npos;
        EXPECT_EQ (whole, c.wholeNames) << r.out;
        if (!c.wholeNames)
        {
            // The name's end, which names the file, is kept after an ellipsis.
            EXPECT_NE (r.out.find ("\xE2\x80\xA6"), std::string::npos) << r.out;
            EXPECT_NE (r.out.find ("on.wav  "), std::string::npos) << r.out;
        }
        EXPECT_TRUE (std::regex_search (r.out, std::regex ("\nshort\\.wav +(CLOSE|ON|OFF)"))) << r.out;
        EXPECT_TRUE (std::regex_search (r.out, std::regex ("\nbroken\\.wav +failed: "))) << r.out;
    }
}

// The progress bar only on a terminal (a pseudo-terminal that script(1) gives the tool), and not even there with -q.
TEST_F (CliTest, ProgressOnlyOnATerminalAndNeverWhenQuiet)
{
    if (std::system ("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "script(1) is not installed";
    const auto input = dir / "long.wav";
    writeAudio (input, { pinkWithBump (22050.0, 25.0, 0.0, 0.0)[0] }, 22050.0, 16);
    const auto onTerminal = [&] (const std::string& extra)
    {
        return runBuilt (
            "script",
            { "-qec", shellQuote (QMZ_CLI_TOOL) + " analyse " + shellQuote (input.string()) + extra, "/dev/null" },
            dir);
    };
    const auto shown = onTerminal ("");
    EXPECT_EQ (shown.status, 0) << shown.out;
    EXPECT_NE (shown.out.find ("\rReading ["), std::string::npos) << shown.out;
    EXPECT_NE (shown.out.find ("dB from Balanced"), std::string::npos) << shown.out;

    const auto quiet = onTerminal (" -q");
    EXPECT_EQ (quiet.status, 0);
    EXPECT_TRUE (quiet.out.empty()) << quiet.out;

    const auto piped = runProgram ({ "analyse", input.string() }, dir);
    EXPECT_EQ (piped.status, 0);
    EXPECT_EQ ((piped.out + piped.err).find ('\r'), std::string::npos) << piped.err;
}

// Ctrl-C (or TERM, HUP) while the audio goes from a pipe into a pipe: the tool ends by the signal, and the copies it
// made of both streams are gone with the pending output. A reader of standard output that goes away is an error of
// the tool's own, which leaves nothing behind either.
TEST_F (Streams, AnInterruptLeavesNoCopyOfTheStreams)
{
    const auto input = dir / "long.wav";
    writeAudio (input, pinkWithBump (48000.0, 60.0, 2000.0, 5.0), 48000.0, 24);
    const auto leftInTmp = [&]
    {
        std::string left;
        for (const auto& entry : fs::recursive_directory_iterator (tmp))
            left += entry.path().string() + " ";
        return left;
    };
    for (const int signal : { SIGINT, SIGTERM, SIGHUP })
    {
        SCOPED_TRACE (signal);
        const pid_t child = ::fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            ::setenv ("TMPDIR", tmp.c_str(), 1);
            const int in = ::open (input.c_str(), O_RDONLY), devNull = ::open ("/dev/null", O_WRONLY);
            ::dup2 (in, STDIN_FILENO);
            ::dup2 (devNull, STDOUT_FILENO);
            ::dup2 (devNull, STDERR_FILENO);
            ::execl (QMZ_CLI_TOOL, QMZ_CLI_TOOL, "learn", "-", "-o", "-", (char*) nullptr);
            ::_exit (127);
        }

        // Interrupt once the output is being written, while the copy of the input is still there.
        const bool writing =
            waitForFile (tmp, [] (const std::string& name) { return name.find (".part") != std::string::npos; });
        ::kill (child, signal);
        int status = 0;
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        ASSERT_TRUE (writing) << "the output was never begun";
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == signal) << "status " << status;
        EXPECT_EQ (leftInTmp(), "");
    }

    const auto script = launcher + " " + shellQuote (QMZ_CLI_TOOL) + " learn - -o - < " + shellQuote (input.string()) +
                        " 2>" + shellQuote ((dir / "pipe.err").string()) +
                        " | head -c 1000 >/dev/null; exit ${PIPESTATUS[0]}";
    const int raw = std::system (("bash -c " + shellQuote (script)).c_str());
    ASSERT_TRUE (WIFEXITED (raw)) << raw;
    EXPECT_EQ (WEXITSTATUS (raw), 1);
    const auto said = readText (dir / "pipe.err");
    EXPECT_NE (said.find ("qm-zuvavu: Standard output did not take the whole audio"), std::string::npos) << said;
    EXPECT_EQ (said.find ("qm-zuvavu: Standard output was closed"), std::string::npos) << said;
    EXPECT_EQ (leftInTmp(), "");
}
