// What a failed write does to the tool's outputs. A disk that fills up takes part of a write and then refuses the
// rest; one that is failing refuses a write that goes back over bytes it already holds (a header rewritten at the
// end); some file systems report a lost write only when the file is synced, or lose it without a word. Whichever way
// a write fails, the tool must say so and leave nothing at the output's place: a half-written file that claims to be
// whole is worse than none. The stand-in disk below fails in each of these ways in front of a real file; the last
// test fills a real (small) disk.
#include "CliTestSupport.h"

#include "cli/Format.h"
#include "offline/AudioFiles.h"
#include "offline/OutputFiles.h"

#include <algorithm>
#include <cerrno>
#include <random>
#include <unistd.h>

using namespace clitest;
using qmz::cli::ByteSink;

namespace
{
struct Faults
{
    std::int64_t roomFor = -1;   // the disk is full after this many bytes: a short write, then ENOSPC
    bool rewritesFail = false;   // a write below the furthest byte written (going back to a header) fails with EIO
    bool syncFails = false;      // fsync reports EIO
    std::int64_t losesFrom = -1; // bytes from here on are reported as written and never arrive
    std::string onlyFor;         // the output whose temporary these faults hit (every one when empty)

    Faults with (bool Faults::*fault) const
    {
        auto f = *this;
        f.*fault = true;
        return f;
    }
};

Faults fullAfter (std::int64_t bytes)
{
    Faults f;
    f.roomFor = bytes;
    return f;
}

Faults losingFrom (std::int64_t offset)
{
    Faults f;
    f.losesFrom = offset;
    return f;
}

class FaultyDisk final : public ByteSink
{
public:
    FaultyDisk (std::unique_ptr<ByteSink> file, Faults f) : real (std::move (file)), faults (std::move (f)) {}

    ssize_t write (const void* data, size_t count) override
    {
        if (faults.rewritesFail && position < furthest)
            return failWith (EIO);
        auto n = (std::int64_t) count;
        if (faults.roomFor >= 0)
        {
            if (position >= faults.roomFor)
                return failWith (ENOSPC);
            n = std::min (n, faults.roomFor - position);
        }
        const auto kept = faults.losesFrom < 0 ? n : std::clamp<std::int64_t> (faults.losesFrom - position, 0, n);
        if (kept > 0)
        {
            const auto taken = real->write (data, (size_t) kept);
            if (taken < 0)
                return taken;
            n = std::min<std::int64_t> (n, taken);
        }
        position += n;
        furthest = std::max (furthest, position);
        return (ssize_t) n;
    }

    bool seek (std::int64_t to) override
    {
        if (!real->seek (to))
            return false;
        position = to;
        return true;
    }

    bool sync() override { return faults.syncFails ? failWith (EIO) == 0 : real->sync(); }
    std::int64_t sizeOnDisk() override { return real->sizeOnDisk(); }
    bool close() override { return real->close(); }

private:
    static int failWith (int error)
    {
        errno = error;
        return -1;
    }

    std::unique_ptr<ByteSink> real;
    Faults faults;
    std::int64_t position = 0, furthest = 0;
};

qmz::cli::SinkMaker faultyDisk (const Faults& faults)
{
    return [faults] (const fs::path& path) -> std::unique_ptr<ByteSink>
    {
        auto real = qmz::cli::createFileSink (path);
        if (real == nullptr || path.filename().string().find (faults.onlyFor) == std::string::npos)
            return real;
        return std::make_unique<FaultyDisk> (std::move (real), faults);
    };
}

// The hidden names the tool writes under or keeps a replaced file by.
std::vector<std::string> hiddenFiles (const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator (folder))
        if (entry.path().filename().string().front() == '.')
            names.push_back (entry.path().filename().string());
    return names;
}

std::vector<std::vector<float>> whiteNoise (double rate, double seconds, int channels)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> level (-0.5f, 0.5f);
    std::vector<std::vector<float>> signal ((size_t) channels, std::vector<float> ((size_t) (rate * seconds)));
    for (auto& channel : signal)
        for (auto& x : channel)
            x = level (rng);
    return signal;
}

// Where writing through the tool's own output stopped ("" once it was put in place), and the error it gave.
struct Outcome
{
    std::string stage;
    qmz::cli::ToolError error;
};

// The signal written as learn and apply write theirs, handed over in awkward blocks.
Outcome writeThrough (const fs::path& target, const qmz::cli::SinkMaker& disk,
                      const std::vector<std::vector<float>>& signal, double rate, int bits)
{
    Outcome outcome;
    std::string stage = "open";
    try
    {
        qmz::cli::OutputSet outputs (disk);
        qmz::cli::AudioOutput output (outputs.add (target), rate, (int) signal.size(), bits);
        stage = "write";
        constexpr int block = 813;
        juce::AudioBuffer<float> buffer ((int) signal.size(), block);
        for (size_t pos = 0; pos < signal[0].size(); pos += block)
        {
            const int n = (int) std::min<size_t> (block, signal[0].size() - pos);
            for (size_t c = 0; c < signal.size(); ++c)
                buffer.copyFrom ((int) c, 0, signal[c].data() + pos, n);
            output.write (buffer, n);
        }
        stage = "finish";
        output.finish();
        stage = "commit";
        outputs.commit();
        stage.clear();
    }
    catch (const qmz::cli::ToolError& e)
    {
        outcome.error = e;
    }
    outcome.stage = stage;
    return outcome;
}
} // namespace

// Every way a write can fail, in each format the tool writes: the failure shows where it happens (a write that fails
// while samples still come stops the tool there), the tool says which file and why, and nothing is left behind.
TEST_F (CliTest, AFailedWriteLeavesNoOutput)
{
    const double rate = 44100.0;
    const auto signal = whiteNoise (rate, 8.0, 2);

    struct Fault
    {
        const char* what;
        Faults (*make) (std::int64_t fileSize);
        const char* stage;  // where the tool notices
        const char* reason; // what it says
        bool oldFileThere;  // an earlier output at the place, which must stay as it was
    };
    const Fault faults[] = {
        // The buffer goes to the disk whenever it fills, long before the end.
        { "full while samples still come", [] (std::int64_t) { return fullAfter (100000); }, "write",
          "no space left on device", false },
        // The last samples sit in the buffer until the writer closes (the header rewrite flushes them first).
        { "full at the final flush", [] (std::int64_t size) { return fullAfter (size - 100); }, "finish",
          "no space left on device", true },
        { "header rewrite fails", [] (std::int64_t) { return Faults{}.with (&Faults::rewritesFail); }, "finish",
          "input/output error", false },
        { "sync reports a lost write", [] (std::int64_t) { return Faults{}.with (&Faults::syncFails); }, "finish",
          "input/output error", true },
        { "the end is lost without a word", [] (std::int64_t size) { return losingFrom (size - 100); }, "finish",
          "the disk holds", false },
    };

    for (const char* extension : { ".wav", ".aiff", ".flac", ".ogg" })
    {
        SCOPED_TRACE (extension);
        const auto folder = dir / (std::string ("out") + extension + "s");
        fs::create_directories (folder);
        const auto target = folder / (std::string ("out") + extension);

        // Written whole first, through a disk with no faults: the sizes the faults are placed by.
        const auto clean = writeThrough (target, faultyDisk (Faults{}), signal, rate, 24);
        ASSERT_EQ (clean.stage, "") << clean.error.message;
        const auto size = (std::int64_t) fs::file_size (target);
        // The first full buffer (256 KiB) must go to the disk well before the end, or "while samples still come"
        // would not be.
        ASSERT_GT (size, (1 << 18) + (1 << 16));
        EXPECT_EQ (readAudio (target).length(), signal[0].size());
        EXPECT_TRUE (hiddenFiles (folder).empty());
        fs::remove (target);

        for (const auto& fault : faults)
        {
            SCOPED_TRACE (fault.what);
            const std::string old = "an earlier output";
            if (fault.oldFileThere)
                std::ofstream (target, std::ios::binary) << old;

            const auto outcome = writeThrough (target, faultyDisk (fault.make (size)), signal, rate, 24);
            const bool rewrite = fault.make (size).rewritesFail;
            if (rewrite && std::string (extension) == ".ogg")
            {
                // Vorbis has no header to go back to: nothing is ever rewritten, so the file is written.
                EXPECT_EQ (outcome.stage, "") << outcome.error.message;
                fs::remove (target);
                continue;
            }
            EXPECT_EQ (outcome.stage, fault.stage) << outcome.error.message;
            EXPECT_EQ (outcome.error.status, 1);
            EXPECT_NE (
                outcome.error.message.find ("Could not write " + qmz::cli::quoted (target) + " (" + fault.reason),
                std::string::npos)
                << outcome.error.message;
            EXPECT_NE (outcome.error.message.find ("so no output was written."), std::string::npos);
            if (fault.oldFileThere)
                EXPECT_EQ (readText (target), old);
            else
                EXPECT_FALSE (fs::exists (target));
            EXPECT_TRUE (hiddenFiles (folder).empty());
            fs::remove (target);
        }
    }
}

// The outputs of one command are put in place together or not at all: a failure in the last one written, or in
// moving one into place, leaves every place as it was.
TEST_F (CliTest, OneCommandsOutputsArePutInPlaceTogether)
{
    const auto audio = dir / "out.wav", plan = dir / "plan.txt", notes = dir / "notes.txt";
    const std::string oldPlan = "the plan from before\n";
    const auto signal = whiteNoise (44100.0, 1.0, 1);

    // Writes all three into one set; between finishing them and moving them, before() may change the folder.
    auto run = [&] (const qmz::cli::SinkMaker& disk, const std::function<void()>& before = {})
    {
        std::ofstream (plan, std::ios::binary) << oldPlan;
        try
        {
            qmz::cli::OutputSet outputs (disk);
            qmz::cli::AudioOutput output (outputs.add (audio), 44100.0, 1, 16);
            auto& planFile = outputs.add (plan);
            auto& notesFile = outputs.add (notes);
            juce::AudioBuffer<float> buffer (1, (int) signal[0].size());
            buffer.copyFrom (0, 0, signal[0].data(), buffer.getNumSamples());
            output.write (buffer, buffer.getNumSamples());
            output.finish();
            qmz::cli::writeText (planFile, "the new plan\n");
            qmz::cli::writeText (notesFile, std::string (5000, 'n'));
            if (before)
                before();
            outputs.commit();
        }
        catch (const qmz::cli::ToolError& e)
        {
            return e;
        }
        return qmz::cli::ToolError{ 0, {} };
    };

    {
        SCOPED_TRACE ("the last output does not fit");
        auto full = fullAfter (4096);
        full.onlyFor = "notes.txt";
        const auto error = run (faultyDisk (full));
        EXPECT_EQ (error.status, 1);
        EXPECT_NE (error.message.find ("Could not write " + qmz::cli::quoted (notes) + " (no space left on device)"),
                   std::string::npos)
            << error.message;
        EXPECT_FALSE (fs::exists (audio));
        EXPECT_FALSE (fs::exists (notes));
        EXPECT_EQ (readText (plan), oldPlan);
        EXPECT_TRUE (hiddenFiles (dir).empty());
    }
    {
        SCOPED_TRACE ("the last output cannot be moved into place");
        // A folder that is not empty cannot be replaced by a file; the two moved before it are taken back.
        const auto error = run (faultyDisk (Faults{}),
                                [&]
                                {
                                    fs::create_directories (notes);
                                    std::ofstream (notes / "inside") << "x";
                                });
        EXPECT_EQ (error.status, 1);
        EXPECT_NE (error.message.find ("Could not put " + qmz::cli::quoted (notes) + " in place ("), std::string::npos)
            << error.message;
        EXPECT_NE (error.message.find ("so no output was written."), std::string::npos) << error.message;
        EXPECT_FALSE (fs::exists (audio));
        EXPECT_TRUE (fs::is_directory (notes));
        EXPECT_EQ (readText (plan), oldPlan);
        EXPECT_TRUE (hiddenFiles (dir).empty());
        fs::remove_all (notes);
    }
    {
        SCOPED_TRACE ("all of them are written");
        const auto error = run (faultyDisk (Faults{}));
        EXPECT_EQ (error.status, 0) << error.message;
        EXPECT_EQ (readAudio (audio).length(), signal[0].size());
        EXPECT_EQ (readText (plan), "the new plan\n");
        EXPECT_EQ (readText (notes), std::string (5000, 'n'));
        EXPECT_TRUE (hiddenFiles (dir).empty());
    }
}

// On a real disk that is too small, in a private mount namespace so that nothing outside the test sees it: the built
// program, for disk sizes just under what its outputs need, exits 1 with one line and leaves the disk as it found it.
TEST_F (CliTest, AFullDiskLeavesTheDiskAsItWas)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "Mounting a small tmpfs needs root (run as root to fill a real disk).";
    const auto disk = dir / "disk";
    fs::create_directories (disk);
    const auto probe =
        "unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs " + shellQuote (disk.string()) + "' >/dev/null 2>&1";
    if (std::system (probe.c_str()) != 0)
        GTEST_SKIP() << "unshare -m or mount -t tmpfs does not work here, so no small disk can be made.";

    const auto input = dir / "music.wav";
    writeAudio (input, qmz::cli::demoMusic (44100.0), 44100.0, 24);
    const auto inputBytes = readText (input);

    // What each command writes when there is room, in whole pages as tmpfs counts them.
    const auto full = dir / "full";
    fs::create_directories (full);
    const auto learned = runInProcess ({ "learn", input.string(), "-o", (full / "out.wav").string(), "--plan-out",
                                         (full / "plan.txt").string(), "--picture", (full / "graph.png").string() });
    ASSERT_EQ (learned.status, 0) << learned.err;
    for (const char* name : { "out.flac", "out.ogg" })
        ASSERT_EQ (runInProcess ({ "apply", input.string(), "--plan", (full / "plan.txt").string(), "-o",
                                   (full / name).string() })
                       .status,
                   0);
    constexpr std::int64_t page = 4096;
    auto pages = [&] (std::initializer_list<const char*> names)
    {
        std::int64_t count = 0;
        for (const char* name : names)
            count += ((std::int64_t) fs::file_size (full / name) + page - 1) / page;
        return count;
    };

    struct Run
    {
        std::vector<std::string> args; // "DISK" stands for the small disk
        std::int64_t needs;            // pages
    };
    const auto plan = (full / "plan.txt").string();
    const Run runs[] = {
        { { "learn", input.string(), "-o", "DISK/out.wav", "--plan-out", "DISK/plan.txt", "--picture",
            "DISK/graph.png" },
          pages ({ "out.wav", "plan.txt", "graph.png" }) },
        { { "apply", input.string(), "--plan", plan, "-o", "DISK/out.flac" }, pages ({ "out.flac" }) },
        { { "apply", input.string(), "--plan", plan, "-o", "DISK/out.ogg" }, pages ({ "out.ogg" }) },
    };

    // Runs the program once on a fresh disk of the given size, with an earlier out.wav on it when old is given; says
    // what it printed, its status and what the disk held after it.
    struct Result
    {
        RunResult run;
        std::vector<std::string> left;
        std::string oldAfter;
    };
    auto onDisk = [&] (const Run& r, std::int64_t bytes, const std::string& old)
    {
        std::string command;
        for (auto a : r.args)
        {
            if (a.rfind ("DISK/", 0) == 0)
                a = (disk / a.substr (5)).string();
            command += " " + shellQuote (a);
        }
        const auto script = dir / "run.sh";
        std::ofstream (script) << "mount -t tmpfs -o size=" << bytes << " tmpfs " << shellQuote (disk.string())
                               << " || exit 1\n"
                               << (old.empty() ? ""
                                               : "printf %s " + shellQuote (old) + " > " +
                                                     shellQuote ((disk / "out.wav").string()) + "\n")
                               << shellQuote (QMZ_CLI_TOOL) << command << " >"
                               << shellQuote ((dir / "out.txt").string()) << " 2>"
                               << shellQuote ((dir / "err.txt").string()) << " </dev/null\n"
                               << "echo $? >" << shellQuote ((dir / "status.txt").string()) << "\n"
                               << "ls -A " << shellQuote (disk.string()) << " >"
                               << shellQuote ((dir / "left.txt").string()) << "\n"
                               << (old.empty() ? ""
                                               : "cat " + shellQuote ((disk / "out.wav").string()) + " >" +
                                                     shellQuote ((dir / "old.txt").string()) + "\n");
        Result result;
        if (std::system (("unshare -m sh " + shellQuote (script.string())).c_str()) != 0)
            return result;
        result.run.status = std::atoi (readText (dir / "status.txt").c_str());
        result.run.out = readText (dir / "out.txt");
        result.run.err = readText (dir / "err.txt");
        std::istringstream left (readText (dir / "left.txt"));
        for (std::string name; std::getline (left, name);)
            result.left.push_back (name);
        if (!old.empty())
            result.oldAfter = readText (dir / "old.txt");
        return result;
    };

    for (const auto& r : runs)
    {
        SCOPED_TRACE (r.args[0] + " " + r.args.back());
        // Just under what the outputs need (the last bytes and the header rewrite), half of it (while samples still
        // come) and a disk too small for the first of them.
        for (const std::int64_t given : { r.needs - 1, r.needs - 3, r.needs / 2, std::int64_t{ 4 } })
        {
            SCOPED_TRACE (std::to_string (given) + " of " + std::to_string (r.needs) + " pages");
            const auto result = onDisk (r, given * page, {});
            EXPECT_EQ (result.run.status, 1) << result.run.out;
            EXPECT_NE (result.run.err.find ("Could not write"), std::string::npos) << result.run.err;
            EXPECT_NE (result.run.err.find ("(no space left on device), so no output was written."), std::string::npos)
                << result.run.err;
            EXPECT_EQ (std::count (result.run.err.begin(), result.run.err.end(), '\n'), 1) << result.run.err;
            EXPECT_TRUE (result.left.empty()) << result.left.front();
        }
        // With room for all of them, every output is there and nothing else.
        const auto fits = onDisk (r, r.needs * page, {});
        EXPECT_EQ (fits.run.status, 0) << fits.run.err;
        EXPECT_EQ (fits.left.size(), r.args[0] == "learn" ? 3u : 1u);
    }

    // An earlier output at the place stays as it was when the new one does not fit.
    const std::string old (6000, 'o');
    const auto kept = onDisk (runs[0], (runs[0].needs + 2 - 1) * page, old);
    EXPECT_EQ (kept.run.status, 1) << kept.run.out;
    EXPECT_EQ (kept.left, std::vector<std::string>{ "out.wav" });
    EXPECT_EQ (kept.oldAfter, old);

    EXPECT_EQ (readText (input), inputBytes);
}
