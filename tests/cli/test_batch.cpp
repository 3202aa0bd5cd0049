// Many files in one call: every file is its own single-file command on its own thread, with its outputs put in
// place whole or not at all. What must hold: a file that fails (damaged input, an output that cannot be written)
// is reported and the others are written whole; the outputs are those of the single-file command, sample for
// sample, whatever the number of jobs; an interrupt leaves whole files and no temporary ones.
#include "CliTestSupport.h"

#include "analysis/Plan.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <random>
#include <thread>
#include <unistd.h>

using namespace clitest;

namespace
{
bool anyTemporaryLeft (const fs::path& folder)
{
    for (const auto& entry : fs::recursive_directory_iterator (folder))
        if (const auto name = entry.path().filename().string();
            name.find (".part") != std::string::npos || name.find (".kept") != std::string::npos)
            return true;
    return false;
}

void expectSameSamples (const fs::path& a, const fs::path& b)
{
    const auto x = readAudio (a), y = readAudio (b);
    ASSERT_FALSE (x.channels.empty()) << a;
    EXPECT_EQ (x.rate, y.rate) << a;
    EXPECT_EQ (x.bits, y.bits) << a;
    EXPECT_TRUE (x.channels == y.channels) << a << " differs from " << b;
}
} // namespace

TEST_F (CliTest, BatchWritesTheGoodFilesWholeAndReportsTheOthers)
{
    const auto in = dir / "in";
    fs::create_directories (in / "sub");
    fs::create_directories (in / "blocked");
    writeAudio (in / "bump.wav", pinkWithBump (44100.0, 5.0, 400.0, 6.0), 44100.0, 24);
    writeAudio (in / "sub" / "voice.flac", { qmz::cli::demoSpeech (48000.0)[0] }, 48000.0, 16);
    writeAudio (in / "blocked" / "tilt.wav", pinkWithBump (48000.0, 4.0, 5000.0, 5.0), 48000.0, 16);
    std::ofstream (in / "damaged.wav") << "RIFF, but nothing after it";
    std::ofstream (in / "notes.txt") << "not audio, and not taken";
    // An output folder that cannot be made: a file stands where the folder for blocked/ would go.
    const auto out = dir / "out";
    fs::create_directories (out);
    std::ofstream (out / "blocked") << "in the way";
    const auto inputBytes = readText (in / "bump.wav");

    for (const std::string jobs : { "1", "3" })
    {
        SCOPED_TRACE ("jobs " + jobs);
        fs::remove_all (out / "sub");
        for (const char* name : { "bump.wav", "bump.plan", "damaged.wav" })
            fs::remove (out / name);
        const auto r = runProgram ({ "learn", in.string(), "--recursive", "--out-dir", out.string(), "--plan-out",
                                     ".plan", "--jobs", jobs, "--json" },
                                   dir);
        EXPECT_EQ (r.status, 1) << r.err;
        EXPECT_NE (r.err.find ("damaged.wav\" is not an audio file"), std::string::npos) << r.err;
        EXPECT_NE (r.err.find ("blocked/tilt.wav"), std::string::npos) << r.err;
        EXPECT_NE (r.err.find ("4 files, 2 failed"), std::string::npos) << r.err;

        juce::var doc;
        ASSERT_TRUE (juce::JSON::parse (juce::String::fromUTF8 (r.out.c_str()), doc).wasOk()) << r.out;
        EXPECT_EQ ((int) doc["failed"], 2);
        ASSERT_EQ (doc["files"].size(), 4);
        for (int i = 0; i < 4; ++i)
        {
            const auto file = doc["files"][i];
            const bool bad =
                file["input"].toString().contains ("damaged") || file["input"].toString().contains ("blocked");
            EXPECT_EQ (file["error"].isVoid(), !bad) << file["input"].toString();
            EXPECT_EQ (file["written"].size(), bad ? 0 : 2) << file["input"].toString();
        }

        // The good files are written whole, beside their plans, in the input's layout; nothing else is.
        EXPECT_TRUE (fs::exists (out / "bump.wav"));
        EXPECT_TRUE (fs::exists (out / "bump.plan"));
        EXPECT_TRUE (fs::exists (out / "sub" / "voice.flac"));
        EXPECT_TRUE (fs::exists (out / "sub" / "voice.plan"));
        EXPECT_FALSE (fs::exists (out / "damaged.wav"));
        EXPECT_TRUE (fs::is_regular_file (out / "blocked"));
        EXPECT_FALSE (anyTemporaryLeft (dir));
        EXPECT_EQ (readText (in / "bump.wav"), inputBytes);
    }

    // Each output is what the single-file command writes for that file.
    fs::create_directories (dir / "single");
    for (const auto& [input, output, plan] :
         { std::tuple{ in / "bump.wav", out / "bump.wav", out / "bump.plan" },
           std::tuple{ in / "sub" / "voice.flac", out / "sub" / "voice.flac", out / "sub" / "voice.plan" } })
    {
        const auto single = dir / "single" / output.filename();
        const auto planned = dir / "single" / "plan.txt";
        const auto r =
            runInProcess ({ "learn", input.string(), "-o", single.string(), "--plan-out", planned.string() });
        ASSERT_EQ (r.status, 0) << r.err;
        expectSameSamples (output, single);
        EXPECT_EQ (readText (plan), readText (planned));
    }
}

// apply over a folder into the same folder: the outputs take "-fixed" names, the inputs stay as they were, and a
// second run does not take the first run's outputs as inputs when they live in a folder below.
TEST_F (CliTest, BatchNamesAndPlaces)
{
    const auto in = dir / "in";
    fs::create_directories (in);
    writeAudio (in / "a.wav", pinkWithBump (48000.0, 3.0, 1000.0, 4.0), 48000.0, 24);
    writeAudio (in / "b.aiff", pinkWithBump (44100.0, 3.0, 3000.0, 4.0), 44100.0, 16);
    const auto plan = dir / "plan.txt";
    corvanel::Plan cut;
    cut.eq[0] = { true, 1000.0f, -3.0f, 1.0f };
    std::ofstream (plan) << corvanel::planToString (cut) << "\n";
    const auto bytes = readText (in / "a.wav");

    auto r = runInProcess ({ "apply", in.string(), "--plan", plan.string(), "--out-dir", in.string() });
    ASSERT_EQ (r.status, 0) << r.err;
    EXPECT_TRUE (fs::exists (in / "a-fixed.wav"));
    EXPECT_TRUE (fs::exists (in / "b-fixed.aiff"));
    EXPECT_EQ (readText (in / "a.wav"), bytes);
    EXPECT_NE (r.out.find ("2 files, 0 failed"), std::string::npos) << r.out;

    const auto below = in / "fixed";
    r = runInProcess ({ "apply", in.string(), "--plan", plan.string(), "--out-dir", below.string() });
    ASSERT_EQ (r.status, 0) << r.err;
    EXPECT_NE (r.out.find ("4 files, 0 failed"), std::string::npos)
        << "the two inputs and their -fixed copies: " << r.out;
    r = runInProcess ({ "apply", in.string(), "--plan", plan.string(), "--out-dir", below.string() });
    EXPECT_NE (r.out.find ("4 files, 0 failed"), std::string::npos) << "fixed/ is not walked: " << r.out;
    const auto single = dir / "single.wav";
    ASSERT_EQ (
        runInProcess ({ "apply", (in / "a.wav").string(), "--plan", plan.string(), "-o", single.string() }).status, 0);
    expectSameSamples (below / "a.wav", single);
    EXPECT_TRUE (fs::exists (below / "a-fixed.wav")) << "its name is kept where it clashes with nothing";

    // Into the input folder again: the first run's outputs are inputs now, and none of them is written over.
    const auto fixedBytes = readText (in / "a-fixed.wav");
    r = runInProcess ({ "apply", in.string(), "--plan", plan.string(), "--out-dir", in.string() });
    ASSERT_EQ (r.status, 0) << r.err;
    EXPECT_NE (r.out.find ("4 files, 0 failed"), std::string::npos) << r.out;
    EXPECT_EQ (readText (in / "a-fixed.wav"), fixedBytes);
    EXPECT_TRUE (fs::exists (in / "a-fixed-2.wav"));
    EXPECT_TRUE (fs::exists (in / "a-fixed-fixed.wav"));
    // Nor does a plan take an input's place.
    fs::create_directories (dir / "o");
    fs::copy_file (in / "a.wav", dir / "o" / "a-x.wav");
    r = runInProcess ({ "learn", (in / "a.wav").string(), (dir / "o" / "a-x.wav").string(), "--out-dir",
                        (dir / "o").string(), "--plan-out", "-x.wav" });
    EXPECT_EQ (r.status, 2);
    EXPECT_NE (r.err.find ("is one of the inputs"), std::string::npos) << r.err;

    // Several named files: only their names are kept, so two of one name cannot both be written.
    fs::create_directories (dir / "other");
    fs::copy_file (in / "a.wav", dir / "other" / "a.wav");
    r = runInProcess ({ "apply", (in / "a.wav").string(), (dir / "other" / "a.wav").string(), "--plan", plan.string(),
                        "--out-dir", (dir / "clash").string() });
    EXPECT_EQ (r.status, 2);
    EXPECT_NE (r.err.find ("would both be written"), std::string::npos) << r.err;
}

// Ctrl-C in the middle of a batch: the files already put in place are whole, and no temporary file is left.
TEST_F (CliTest, AnInterruptedBatchLeavesWholeFilesAndNoTemporaries)
{
    const auto in = dir / "in";
    fs::create_directories (in);
    writeAudio (in / "long-0.wav", pinkWithBump (44100.0, 40.0, 2000.0, 5.0), 44100.0, 24);
    for (int i = 1; i < 8; ++i)
        fs::copy_file (in / "long-0.wav", in / ("long-" + std::to_string (i) + ".wav"));
    const auto out = dir / "out";
    const auto whole = readAudio (in / "long-0.wav").length();

    const std::vector<std::string> args{ QMZ_CLI_TOOL, "learn", in.string(), "--out-dir", out.string(), "--jobs", "2" };
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        const int devNull = ::open ("/dev/null", O_WRONLY);
        ::dup2 (devNull, STDOUT_FILENO);
        ::dup2 (devNull, STDERR_FILENO);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);
        ::execv (argv[0], argv.data());
        ::_exit (127);
    }

    // Wait until the first output is in place, then interrupt while the others are being written.
    const bool started = waitForFile (out, [] (const std::string& name) { return name.rfind ("long-", 0) == 0; });
    ::kill (child, SIGINT);
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (started);
    EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGINT) << "status " << status;

    EXPECT_FALSE (anyTemporaryLeft (dir));
    int written = 0;
    for (const auto& entry : fs::directory_iterator (out))
    {
        EXPECT_EQ (readAudio (entry.path()).length(), whole) << entry.path();
        ++written;
    }
    EXPECT_GE (written, 1);
    EXPECT_LT (written, 8) << "the interrupt came after the whole batch";
}

// Interrupts at random moments, by every signal a terminal or a service manager sends, with more outputs pending
// than files and more jobs than cores, and a reader of the report that goes away: each leaves only whole outputs,
// each file's set all there or not at all, and no temporary file.
TEST_F (CliTest, InterruptsAtAnyMomentLeaveOnlyWholeOutputs)
{
    const auto in = dir / "in";
    fs::create_directories (in);
    writeAudio (in / "take-0.wav", pinkWithBump (44100.0, 3.5, 2000.0, 5.0), 44100.0, 16);
    constexpr int files = 120;
    for (int i = 1; i < files; ++i)
        fs::copy_file (in / "take-0.wav", in / ("take-" + std::to_string (i) + ".wav"));
    const auto whole = readAudio (in / "take-0.wav").length();
    const auto out = dir / "out";

    // Every output in the folder whole, and each file's three outputs together or none of them.
    const auto checkOutputs = [&]
    {
        EXPECT_FALSE (anyTemporaryLeft (dir));
        std::map<std::string, int> perFile;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator (out, error))
        {
            const auto name = entry.path().filename().string();
            const auto stem = name.substr (0, name.find_first_of (".-", 5));
            ++perFile[stem];
            if (entry.path().extension() == ".wav")
                EXPECT_EQ (readAudio (entry.path()).length(), whole) << name;
            else if (entry.path().extension() == ".plan")
                EXPECT_NE (readText (entry.path()).find ('|'), std::string::npos) << name;
            else
                EXPECT_GT (fs::file_size (entry.path()), 0u) << name;
        }
        for (const auto& [stem, count] : perFile)
            EXPECT_EQ (count, 3) << stem;
        return (int) perFile.size();
    };

    std::mt19937 random (20240117u);
    struct Trial
    {
        int signal;
        const char* jobs; // nullptr: the default
    };
    const Trial trials[] = { { SIGINT, nullptr }, { SIGTERM, "100" },   { SIGHUP, "7" },
                             { SIGINT, "100" },   { SIGTERM, nullptr }, { SIGHUP, "100" } };
    for (const auto& trial : trials)
    {
        SCOPED_TRACE (testing::Message() << "signal " << trial.signal << ", jobs " << (trial.jobs ? trial.jobs : "-"));
        fs::remove_all (out);
        std::vector<std::string> args{ QMZ_CLI_TOOL, "learn", in.string(), "--out-dir", out.string(),
                                       "--plan-out", ".plan", "--picture", "-g.png" };
        if (trial.jobs != nullptr)
            args.insert (args.end(), { "--jobs", trial.jobs });
        const pid_t child = ::fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            const int devNull = ::open ("/dev/null", O_WRONLY);
            ::dup2 (devNull, STDOUT_FILENO);
            ::dup2 (devNull, STDERR_FILENO);
            std::vector<char*> argv;
            for (const auto& a : args)
                argv.push_back (const_cast<char*> (a.c_str()));
            argv.push_back (nullptr);
            ::execv (argv[0], argv.data());
            ::_exit (127);
        }
        // From its first moments (threads starting, the first temporaries) to well into the batch.
        std::this_thread::sleep_for (std::chrono::milliseconds (std::uniform_int_distribution<int> (30, 900) (random)));
        ::kill (child, trial.signal);
        int status = 0;
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        const int placed = checkOutputs();
        if (placed < files)
        {
            EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == trial.signal) << "status " << status;
        }
    }

    // The report's reader leaves after its first line: the tool stops with an error of its own, not killed.
    fs::remove_all (out);
    const auto script = shellQuote (QMZ_CLI_TOOL) + " learn " + shellQuote (in.string()) + " --out-dir " +
                        shellQuote (out.string()) + " --plan-out .plan --picture -g.png --jobs 4 2>" +
                        shellQuote ((dir / "pipe.err").string()) + " | head -n 1 >/dev/null; exit ${PIPESTATUS[0]}";
    const int raw = std::system (("bash -c " + shellQuote (script)).c_str());
    ASSERT_TRUE (WIFEXITED (raw)) << raw;
    EXPECT_EQ (WEXITSTATUS (raw), 1);
    EXPECT_NE (readText (dir / "pipe.err").find ("Standard output was closed"), std::string::npos)
        << readText (dir / "pipe.err");
    EXPECT_LT (checkOutputs(), files) << "the batch went on after nobody read its report";
}

// The fan-out the README shows: GNU parallel runs the single-file command per file, each writing its JSON report;
// the outputs are the batch command's.
TEST_F (CliTest, GnuParallelFanOutGivesTheBatchOutputs)
{
    if (std::system ("command -v parallel >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "GNU parallel is not installed (scripts/install-deps.sh installs it).";
    const auto in = dir / "in";
    fs::create_directories (in);
    for (int i = 0; i < 3; ++i)
        writeAudio (in / ("take " + std::to_string (i) + ".wav"), pinkWithBump (44100.0, 4.0, 500.0 * (i + 1), 5.0),
                    44100.0, 24);
    fs::create_directories (dir / "fixed");
    fs::create_directories (dir / "reports");

    const auto script = "cd " + shellQuote (dir.string()) +
                        " && find in -name '*.wav' | parallel --will-cite --jobs 2 " +
                        shellQuote (shellQuote (QMZ_CLI_TOOL) + " learn {} -o fixed/{/} --json > reports/{/.}.json") +
                        " 2>" + shellQuote ((dir / "parallel.err").string());
    ASSERT_EQ (std::system (script.c_str()), 0) << readText (dir / "parallel.err");

    const auto batch = runProgram ({ "learn", in.string(), "--out-dir", (dir / "batch").string() }, dir);
    ASSERT_EQ (batch.status, 0) << batch.err;
    for (int i = 0; i < 3; ++i)
    {
        const auto name = "take " + std::to_string (i);
        SCOPED_TRACE (name);
        expectSameSamples (dir / "fixed" / (name + ".wav"), dir / "batch" / (name + ".wav"));
        juce::var report;
        ASSERT_TRUE (juce::JSON::parse (juce::String (readText (dir / "reports" / (name + ".json"))), report).wasOk());
        EXPECT_EQ ((int) report["failed"], 0);
        EXPECT_TRUE (report["files"][0]["written"][0].toString().endsWith (name + ".wav"));
    }
}

// The table gives each file's loudness in and out, and the summary counts the files that missed a loudness target.
TEST_F (CliTest, BatchTableGivesTheLoudnessAndCountsTheMissedTargets)
{
    const auto in = dir / "in";
    fs::create_directories (in);
    writeAudio (in / "a.wav", pinkWithBump (48000.0, 5.0, 400.0, 6.0), 48000.0, 24);
    // Clicks at full scale: without the limiter the gain stops far short of the target.
    auto clicky = pinkWithBump (48000.0, 5.0, 0.0, 0.0);
    for (auto& channel : clicky)
        for (auto& v : channel)
            v *= 0.1f;
    for (auto& channel : clicky)
        channel[24000] = 0.99f;
    writeAudio (in / "b.wav", clicky, 48000.0, 24);

    for (const bool limiter : { true, false })
    {
        SCOPED_TRACE (limiter);
        std::vector<std::string> args{ "learn",      in.string(),
                                       "--out-dir",  (dir / (limiter ? "lim" : "plain")).string(),
                                       "--loudness", "podcast" };
        if (!limiter)
            args.push_back ("--no-limiter");
        const auto r = runProgram (args, dir);
        ASSERT_EQ (r.status, 0) << r.err;
        const auto table = r.out + r.err;
        EXPECT_NE (table.find ("LUFS"), std::string::npos) << table;
        EXPECT_NE (table.find (" -> -16.0"), std::string::npos) << table;
        EXPECT_NE (table.find (limiter ? "0 missed the loudness target (*)" : "1 missed the loudness target (*)"),
                   std::string::npos)
            << table;
    }
    const auto analysed = runProgram ({ "analyse", in.string() }, dir);
    ASSERT_EQ (analysed.status, 0) << analysed.err;
    EXPECT_EQ ((analysed.out + analysed.err).find ("missed the loudness target"), std::string::npos);
}
