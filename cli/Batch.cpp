#include "cli/Batch.h"

#include "analysis/LoudnessTarget.h"

#include "cli/Commands.h"
#include "cli/Format.h"
#include "cli/Targets.h"
#include "offline/AudioFiles.h"
#include "offline/Processing.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace qmz::cli
{
namespace fs = std::filesystem;

namespace
{
    constexpr const char* ellipsis = "\xE2\x80\xA6";

    // The terminal's width as COLUMNS gives it, else 80.
    size_t terminalColumns()
    {
        const char* columns = std::getenv ("COLUMNS");
        double value = 0.0;
        if (columns == nullptr || !parseNumber (columns, value) || value < 20.0 || value > 1000.0)
            return 80;
        return (size_t) value;
    }

    // One input and where its outputs go; the options its own single-file command runs with.
    struct Job
    {
        // For a file found in a folder, relative is its path below the folder walked; for a file
        // named directly it is the bare file name. So x/a.wav and y/a.wav, both named directly,
        // ask for the same output, which runBatch refuses.
        fs::path input, relative;
        Options options;
    };

    // What the tool writes it reads too, and MP3 besides.
    bool isReadableAudioName (const fs::path& file)
    {
        return isWritableAudioName (file) || lower (file.extension().string()) == ".mp3";
    }

    // Looks at the parts below the walked folder alone, so a walked folder may itself have a
    // dotted name or lie under one. The walk still enters dotted folders; their files are dropped
    // here one by one.
    bool isHiddenBelow (const fs::path& relative)
    {
        for (const auto& part : relative)
            if (const auto name = part.string(); !name.empty() && name[0] == '.')
                return true;
        return false;
    }

    // Compares the text of the paths, so callers pass canonical ones. For the folder /a, /a/out
    // gives "out" and is inside, while /b gives "../b" and is not. A path equal to the folder
    // gives "." and counts as inside, which is why gatherInputs tests for equality separately.
    bool isInside (const fs::path& path, const fs::path& folder)
    {
        const auto rel = path.lexically_relative (folder);
        return !rel.empty() && *rel.begin() != "..";
    }

    // The inputs as named: files as they are (a missing one fails on its own), folders walked for audio files.
    std::vector<Job> gatherInputs (const Options& o, const std::optional<fs::path>& outDir)
    {
        const bool recursive = o.flags.count ("--recursive") != 0;
        std::error_code error;
        // Canonical form makes two spellings of one folder, through links or "..", compare equal.
        // It stays empty without an output folder, and an empty path turns the skipping off.
        const auto skipBelow = outDir ? fs::weakly_canonical (*outDir, error) : fs::path();
        std::vector<Job> jobs;
        for (const auto& name : o.positional)
        {
            const fs::path root (name);
            if (!fs::is_directory (root, error))
            {
                jobs.push_back ({ root, root.filename(), {} });
                continue;
            }
            // Outputs written into a folder below the one walked are not inputs of the next run. (An output folder
            // that is the walked folder itself takes "-fixed" names instead.)
            const auto canonicalRoot = fs::weakly_canonical (root, error);
            const bool skipOutputs =
                !skipBelow.empty() && skipBelow != canonicalRoot && isInside (skipBelow, canonicalRoot);
            std::vector<Job> found;
            const auto add = [&] (const fs::directory_entry& entry)
            {
                const auto relative = entry.path().lexically_relative (root);
                // Kept apart from the walk's own error: a failure on one entry must not end the
                // loops below, which stop as soon as error is set.
                std::error_code ignored;
                if (!entry.is_regular_file (ignored) || !isReadableAudioName (entry.path()) || isHiddenBelow (relative))
                    return;
                if (skipOutputs && isInside (fs::weakly_canonical (entry.path(), ignored), skipBelow))
                    return;
                found.push_back ({ entry.path(), relative, {} });
            };
            // The error_code forms do not throw; an error ends the loop and becomes a failure
            // after it. The recursive walk passes over folders it has no permission to read, so if
            // the root itself is one, it ends as a folder without audio files rather than as a
            // read error.
            if (recursive)
                for (fs::recursive_directory_iterator it (root, fs::directory_options::skip_permission_denied, error),
                     end;
                     !error && it != end; it.increment (error))
                    add (*it);
            else
                for (fs::directory_iterator it (root, error), end; !error && it != end; it.increment (error))
                    add (*it);
            if (error)
                fail (1, "Cannot read the folder " + quoted (root) + " (" + error.message() + ").");
            // Directory order is unspecified, so sorting gives every run the same job order. It is
            // done per folder, which keeps the order of the names on the command line.
            std::sort (found.begin(), found.end(), [] (const Job& a, const Job& b) { return a.relative < b.relative; });
            // An empty folder ends the whole run, even when other inputs were named.
            if (found.empty())
                fail (1, "The folder " + quoted (root) + " holds no audio files (.wav, .aiff, .flac, .ogg, .mp3)" +
                             (recursive ? "." : "; --recursive looks in its subfolders too."));
            jobs.insert (jobs.end(), found.begin(), found.end());
        }
        return jobs;
    }

    // With several files --plan-out, --picture and --csv give the ending of each file's name.
    std::optional<std::string> endingOption (const CommandSpec& command, const Options& o, const char* key)
    {
        const auto value = o.get (key);
        if (value && (value->empty() || value->find ('/') != std::string::npos))
            fail (2, std::string ("With several files, ") + key + " takes the ending of each file's name, such as " +
                         findOption (command, key)->ending +
                         ", not a path: each is written next to its file's output.");
        return value;
    }

    /* The corrected file: the input's name and place below the output folder, a format the tool cannot write
       becoming WAV. Where that is an input of the batch (the input itself, when the output folder is the input
       folder, or another file there), "-fixed" is added, and a number after it while that too is an input. */
    fs::path outputFor (const Job& job, const fs::path& outDir, const std::set<fs::path>& inputs)
    {
        auto output = outDir / job.relative;
        // song.mp3 becomes song.wav, so it can meet the output of a song.wav beside it; runBatch's
        // claimed map finds that.
        if (!isWritableAudioName (output))
            output.replace_extension (".wav");
        const auto stem = output.stem().string(), extension = output.extension().string();
        std::error_code error;
        // Built from the saved stem each time, so endings do not pile up: a.wav, then a-fixed.wav,
        // then a-fixed-2.wav. The test is against the batch's inputs and not the disk, so a file
        // already there that is no input does not change the name.
        for (int n = 1; inputs.count (fs::weakly_canonical (output, error)) != 0; ++n)
            output.replace_filename (stem + "-fixed" + (n > 1 ? "-" + std::to_string (n) : std::string()) + extension);
        return output;
    }

    // The dash stands for a verdict never reached, as when a file failed before it was measured.
    std::string verdictCell (const std::optional<corvanel::Verdict>& v)
    {
        return v ? v->word + " " + plusMinus + fixed (v->offDb, 1) : std::string ("-");
    }

    // Display columns, counting each UTF-8 character once.
    size_t columnsOf (const std::string& text)
    {
        return (size_t) std::count_if (text.begin(), text.end(),
                                       [] (char c) { return ((unsigned char) c & 0xc0u) != 0x80u; });
    }

    std::string lufsText (const std::optional<corvanel::LoudnessReport>& l)
    {
        return l && l->integrated ? fixed (*l->integrated, 1) : std::string ("-");
    }

    // The integrated loudness read, and for learn and apply written ("-20.7 -> -16.0").
    std::string loudnessCell (const FileReport& r, bool processing)
    {
        if (!processing)
            return lufsText (r.loudnessBefore);
        return lufsText (r.loudnessBefore) + " -> " + lufsText (r.loudnessAfter);
    }

    // A loudness target asked for and missed: below the gate, stopped at the ceiling, or off by more than it allows.
    bool missedLoudness (const FileReport& r)
    {
        const auto& t = r.loudnessTarget;
        return t && r.error.empty() &&
               (!t->reachedLufs || t->stoppedAtCeiling ||
                std::fabs (*t->reachedLufs - t->targetLufs) > corvanel::LoudnessFit::toleranceLu);
    }

    // Pads to width display columns.
    std::string padded (const std::string& text, size_t width)
    {
        const auto columns = columnsOf (text);
        return text + std::string (columns < width ? width - columns : 0, ' ');
    }

    // Where each UTF-8 character of the text starts.
    std::vector<size_t> characterStarts (const std::string& text)
    {
        std::vector<size_t> starts;
        for (size_t at = 0; at < text.size(); ++at)
            if (((unsigned char) text[at] & 0xc0u) != 0x80u)
                starts.push_back (at);
        return starts;
    }

    /* The text in at most width columns: its end kept after an ellipsis (a path's end names the file), or its start
       before one. */
    std::string shortened (const std::string& text, size_t width, bool keepEnd)
    {
        const auto starts = characterStarts (text);
        if (starts.size() <= width)
            return text;
        if (width == 0)
            return {};
        return keepEnd ? std::string (ellipsis) + text.substr (starts[starts.size() - (width - 1)])
                       : text.substr (0, starts[width - 1]) + ellipsis;
    }

    // The table's columns after the name, in the order they stand.
    constexpr size_t verdictWidth = 16, secondsWidth = 7, gap = 2, minimumPlanWidth = 12;

    void printSummary (std::ostream& out, const CommandSpec& command, const std::vector<Job>& jobs,
                       const std::vector<FileReport>& reports, double seconds, size_t width)
    {
        const bool processing = command.writesAudio;
        std::vector<std::string> plans (jobs.size()), loudness (jobs.size());
        size_t longestName = 4, longestPlan = 4, longestLoudness = 4;
        bool targeted = false;
        for (size_t i = 0; i < jobs.size(); ++i)
        {
            const auto& r = reports[i];
            longestName = std::max (longestName, columnsOf (shownName (jobs[i].relative)));
            if (!r.error.empty())
                continue;
            if (processing)
                plans[i] = r.plan ? planSummary (*r.plan) : std::string ("-");
            longestPlan = std::max (longestPlan, columnsOf (plans[i]));
            loudness[i] = loudnessCell (r, processing) + (missedLoudness (r) ? " *" : "");
            longestLoudness = std::max (longestLoudness, columnsOf (loudness[i]));
            targeted = targeted || r.loudnessTarget.has_value();
        }

        /* Every column after the name has its width and the plan (last) takes what is left. Where the line is too
           narrow for the whole names and plans, the names give way down to half of what the columns leave, then
           the plans; a plan column too narrow to say anything is left out (each file's report gives its plan).
           The loudness column stands while a name of 8 columns fits beside it, and, unless a loudness target was
           asked for, a plan of its least width too: without a target the plan says more. */
        const size_t fixedWidth = gap + verdictWidth + (processing ? gap + verdictWidth : 0) + gap + secondsWidth;
        const size_t beforeLoudness = width > fixedWidth ? width - fixedWidth : 0;
        const size_t loudnessRoom = gap + longestLoudness;
        const size_t besideLoudness = processing && !targeted ? 8 + gap + minimumPlanWidth : 8;
        const bool showLoudness = beforeLoudness >= loudnessRoom + besideLoudness;
        const size_t room = beforeLoudness - (showLoudness ? loudnessRoom : 0);
        const size_t planRoom = processing ? gap + longestPlan : 0;
        size_t nameWidth =
            std::min (longestName,
                      std::max ({ room > planRoom ? room - planRoom : 0, processing ? room / 2 : room, (size_t) 8 }));
        size_t planWidth = room > nameWidth + gap ? room - nameWidth - gap : 0;
        const bool showPlan = processing && planWidth >= minimumPlanWidth;
        if (processing && !showPlan)
            nameWidth = std::min (longestName, std::max<size_t> (room, 8));

        int failed = 0, missed = 0;
        const auto line = [&] (std::string text)
        {
            while (!text.empty() && text.back() == ' ')
                text.pop_back();
            out << text << "\n";
        };
        std::string head = padded ("File", nameWidth) + "  " + padded (processing ? "Before" : "Verdict", verdictWidth);
        if (processing)
            head += "  " + padded ("After", verdictWidth);
        if (showLoudness)
            head += "  " + padded ("LUFS", longestLoudness);
        head += "  " + padded ("Seconds", secondsWidth);
        if (showPlan)
            head += "  Plan";
        line (head);
        for (size_t i = 0; i < jobs.size(); ++i)
        {
            const auto& r = reports[i];
            std::string row = padded (shortened (shownName (jobs[i].relative), nameWidth, true), nameWidth) + "  ";
            if (!r.error.empty())
            {
                ++failed;
                line (row +
                      shortened ("failed: " + r.error, width > nameWidth + gap ? width - nameWidth - gap : 8, false));
                continue;
            }
            row += padded (verdictCell (r.before), verdictWidth);
            if (processing)
                row += "  " + padded (verdictCell (r.after), verdictWidth);
            missed += missedLoudness (r) ? 1 : 0;
            if (showLoudness)
                row += "  " + padded (loudness[i], longestLoudness);
            row += "  " + padded (fixed (r.seconds, 1), secondsWidth);
            if (showPlan)
                row += "  " + shortened (plans[i], planWidth, false);
            line (row);
        }
        out << jobs.size() << (jobs.size() == 1 ? " file" : " files") << ", " << failed << " failed, ";
        if (targeted)
            out << missed << " missed the loudness target (*), ";
        out << "in " << fixed (seconds, 1) << " s.\n";
    }
} // namespace

bool isBatch (const Options& o)
{
    // A single file with --out-dir is a batch too, since its output name then has to be derived
    // from the input's.
    if (o.positional.size() > 1 || o.get ("--out-dir"))
        return true;
    std::error_code error;
    // A path that does not exist gives false here without throwing, so a lone missing file is left
    // to the single-file command.
    return !o.positional.empty() && fs::is_directory (o.positional[0], error);
}

std::vector<fs::path> namedAudioFiles (const Options& o)
{
    std::vector<fs::path> files;
    for (const auto& job : gatherInputs (o, std::nullopt))
        files.push_back (job.input);
    return files;
}

int runBatch (const CommandSpec& command, const Options& o, std::ostream& out, std::ostream& err, bool terminal)
{
    const auto started = std::chrono::steady_clock::now();
    const bool processing = command.writesAudio;
    if (o.get ("--output"))
        fail (2, "With several files or a folder, name a folder for the outputs with --out-dir, not -o.");
    const auto outDirArg = o.get ("--out-dir");
    const auto planOut = endingOption (command, o, "--plan-out");
    const auto picture = endingOption (command, o, "--picture");
    const auto csv = endingOption (command, o, "--csv");
    if (!outDirArg && (processing || picture || csv))
        fail (2, o.command + " with several files writes into a folder: give --out-dir DIR.");
    if (o.get ("--from"))
        fail (2, "--from is a time in one file; with several files each one is heard whole.");

    int jobCount = (int) std::max (1u, std::thread::hardware_concurrency());
    if (const auto jobs = o.get ("--jobs"))
    {
        const double value = optionNumber ("--jobs", *jobs, 1.0, 256.0);
        if (value != std::floor (value))
            fail (2, "The option --jobs needs a whole number of files at once, not \"" + *jobs + "\".");
        jobCount = (int) value;
    }

    // What every file shares is checked once, before any file is touched.
    if (command.checkShared != nullptr)
        command.checkShared (o);

    std::optional<fs::path> outDir;
    if (outDirArg)
    {
        outDir = fs::path (*outDirArg);
        std::error_code error;
        fs::create_directories (*outDir, error);
        if (!fs::is_directory (*outDir, error))
            fail (1, "Cannot make the folder " + quoted (*outDir) + ".");
    }

    auto jobs = gatherInputs (o, outDir);
    std::set<fs::path> inputs;
    for (const auto& job : jobs)
    {
        std::error_code error;
        inputs.insert (fs::weakly_canonical (job.input, error));
    }
    std::map<fs::path, fs::path> claimed; // each output and the input it belongs to
    for (auto& job : jobs)
    {
        job.options = o;
        job.options.positional = { job.input.string() };
        for (const char* key : { "--out-dir", "--jobs" })
            job.options.values.erase (key);
        for (const char* flag : { "--recursive", "--json" })
            job.options.flags.erase (flag);
        if (!outDir)
            continue;
        const auto output = outputFor (job, *outDir, inputs);
        const auto beside = [&] (const std::string& ending)
        { return output.parent_path() / (output.stem().string() + ending); };
        std::vector<fs::path> outputs;
        if (processing)
            outputs.push_back (job.options.values["--output"] = output.string());
        if (planOut)
            outputs.push_back (job.options.values["--plan-out"] = beside (*planOut).string());
        if (picture)
            outputs.push_back (job.options.values["--picture"] = beside (*picture).string());
        if (csv)
            outputs.push_back (job.options.values["--csv"] = beside (*csv).string());
        for (const auto& path : outputs)
        {
            std::error_code error;
            const auto place = fs::weakly_canonical (path, error);
            if (inputs.count (place) != 0)
                fail (2, quoted (path) + " is one of the inputs: choose another ending for " + quoted (job.input) +
                             "'s outputs.");
            const auto [at, isNew] = claimed.emplace (place, job.input);
            if (!isNew)
                fail (2, quoted (at->second) + " and " + quoted (job.input) + " would both be written to " +
                             quoted (path) + ".");
        }
    }

    const bool json = o.flags.count ("--json") != 0;
    const bool quiet = o.quiet();
    std::ostream& prose = json ? err : out;
    std::vector<FileReport> reports (jobs.size());
    std::mutex reportLock;
    std::atomic<size_t> next{ 0 };
    size_t finished = 0;

    const auto work = [&]
    {
        for (size_t i = next++; i < jobs.size(); i = next++)
        {
            const auto& job = jobs[i];
            std::ostringstream fileProse, fileErr;
            FileReport report;
            report.command = o.command;
            report.input = job.input.string();
            const auto fileStarted = std::chrono::steady_clock::now();
            try
            {
                if (outDir)
                {
                    // The output's folder mirrors the input's below the output folder.
                    std::error_code error;
                    fs::create_directories ((*outDir / job.relative).parent_path(), error);
                }
                command.run (job.options, fileProse, fileErr, false, report);
            }
            catch (const ToolError& e)
            {
                report.error = e.message;
            }
            catch (const std::exception& e)
            {
                report.error = e.what();
            }
            catch (...)
            {
                report.error = "An unexpected failure.";
            }
            report.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - fileStarted).count();
            if (!report.error.empty())
                fileErr << "qm-zuvavu: " << report.error << "\n";

            const std::lock_guard<std::mutex> hold (reportLock);
            ++finished;
            if (quiet)
            {
                // Errors only: the file's failure, without its report or notes.
                if (!report.error.empty())
                    err << "qm-zuvavu: " << report.error << "\n" << std::flush;
                reports[i] = std::move (report);
                continue;
            }
            prose << fileProse.str() << (fileProse.str().empty() ? "" : "\n") << std::flush;
            // Nobody reads the report any more (a closed pipe): no file is begun after this one.
            if (!prose)
                next = jobs.size();
            err << fileErr.str();
            if (terminal)
            {
                err << "[" << finished << "/" << jobs.size() << "] " << shownName (job.relative) << ": ";
                if (!report.error.empty())
                    err << "failed";
                else
                {
                    err << verdictCell (report.before);
                    if (processing)
                        err << " -> " << verdictCell (report.after);
                }
                err << " (" << fixed (report.seconds, 1) << " s)\n";
            }
            err << std::flush;
            reports[i] = std::move (report);
        }
    };

    std::vector<std::thread> workers;
    for (int t = 1; t < std::min<int> (jobCount, (int) jobs.size()); ++t)
        workers.emplace_back (work);
    work();
    for (auto& worker : workers)
        worker.join();

    if (!quiet)
        printSummary (prose, command, jobs, reports,
                      std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count(),
                      terminalColumns());
    if (json)
        out << jsonReport (o.command, reports) << std::flush;
    const bool anyFailed =
        std::any_of (reports.begin(), reports.end(), [] (const FileReport& r) { return !r.error.empty(); });
    return anyFailed ? 1 : 0;
}
} // namespace qmz::cli
