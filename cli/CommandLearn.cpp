#include "analysis/LearnCore.h"
#include "cli/Commands.h"
#include "cli/Format.h"
#include "cli/GraphPicture.h"
#include "cli/Targets.h"
#include "offline/FileLearn.h"
#include "offline/Playback.h"
#include "offline/Processing.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>

namespace qmz::cli
{
namespace fs = std::filesystem;

namespace
{
    /** The one static gain that brings the output, as measured, to the target loudness, or as near as the true-peak
        ceiling lets it: the gain stops where the true peak reaches the ceiling. An output below the gate keeps its
        level. */
    void chooseGain (LoudnessTargetOutcome& t, const corvanel::LoudnessReport& measured)
    {
        if (!measured.integrated)
            return;
        t.gainDb = t.targetLufs - *measured.integrated;
        if (measured.truePeakDb + t.gainDb > t.truePeakMaxDb)
        {
            t.gainDb = t.truePeakMaxDb - measured.truePeakDb;
            t.stoppedAtCeiling = true;
        }
    }

    std::string loudnessTargetText (const LoudnessTargetOutcome& t)
    {
        const std::string target = fixed (t.targetLufs, 1) + " LUFS";
        if (!t.reachedLufs)
            return target + " not reached: the output is below the gate, so its level stays as it is.";
        const std::string gain = "a gain of " + signedDb (t.gainDb);
        if (t.stoppedAtCeiling)
            return target + " not reached: " + gain + " brings the true peak to the ceiling of " +
                   fixed (t.truePeakMaxDb, 1) + " dBTP, at " + fixed (*t.reachedLufs, 1) + " LUFS.";
        return fixed (*t.reachedLufs, 1) + " LUFS with " + gain + ".";
    }
} // namespace

ProcessSettings processSettings (const Options& o)
{
    ProcessSettings s;
    if (const auto strength = o.get ("--strength"))
        s.strength = (float) optionNumber ("--strength", *strength, 0.0, 100.0);
    s.useEq = o.flags.count ("--no-eq") == 0;
    s.useSup = o.flags.count ("--no-suppressor") == 0;
    s.useMb = o.flags.count ("--no-multiband") == 0;
    return s;
}

std::int64_t listeningStart (const Options& o, const InputAudio& in, const std::vector<double>& blockEnergy, int ticks)
{
    if (const auto from = o.get ("--from"))
    {
        const double seconds = optionNumber ("--from", *from, 0.0, 1e9);
        const auto start = blockStartAt (in, seconds);
        if (start < 0)
            fail (2, "--from " + *from + " is past the end of " + quoted (in.path) + " (" +
                         clockTime ((double) in.length / in.sampleRate) + " long).");
        return start;
    }
    return loudestStart (blockEnergy, (std::int64_t) (ticks * AudioTimeClock::tickSeconds * in.sampleRate));
}

// A plan file is a few hundred bytes; a much larger file is not one, and is not read whole.
constexpr std::uintmax_t maxPlanFileBytes = 64 * 1024;

corvanel::Plan readPlanFile (const fs::path& file)
{
    std::error_code error;
    if (!fs::is_regular_file (file, error))
        fail (1, "The plan " + quoted (file) + " does not exist.");
    if (const auto size = fs::file_size (file, error); !error && size > maxPlanFileBytes)
        fail (1, quoted (file) + " is too large to be a plan (" + std::to_string (size) +
                     " bytes; a plan takes under a kilobyte).");
    std::ifstream in (file, std::ios::binary);
    if (!in)
        fail (1, "The plan " + quoted (file) + " cannot be read.");
    const std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    // The reader never fails, so a file that is no plan would quietly become "do nothing"; catch that here,
    // by the same reading of the text (a byte-order mark and surrounding white space are fine).
    if (!corvanel::isPlanText (text))
        fail (1, quoted (file) + " does not hold a plan (write one with qm-zuvavu learn --plan-out).");
    return corvanel::planFromString (text);
}

// --loudness and --true-peak-max, read before any work; empty without --loudness.
std::optional<LoudnessTargetOutcome> loudnessRequest (const Options& o)
{
    const auto target = o.get ("--loudness");
    const auto ceiling = o.get ("--true-peak-max");
    if (!target)
    {
        if (ceiling)
            fail (2, "--true-peak-max goes with --loudness: it caps the gain that reaches the loudness.");
        return std::nullopt;
    }
    LoudnessTargetOutcome request;
    request.targetLufs = optionNumber ("--loudness", *target, -70.0, 0.0);
    request.truePeakMaxDb = ceiling ? optionNumber ("--true-peak-max", *ceiling, -20.0, 0.0) : -1.0;
    return request;
}

namespace
{
    /** What learn and apply share, in the order a run meets it: the options checked before any audio is read, the
        input opened with its outputs set up beside their places, a level-only pass over the whole input, and,
        once there is a plan, the render with its verdicts, loudness and writes. */
    class Run
    {
    public:
        Run (const Options& options, std::ostream& prose, std::ostream& errors, bool showProgress,
             FileReport& fileReport, bool learning)
            : o (options)
            , out (prose)
            , err (errors)
            , progress (showProgress)
            , report (fileReport)
            , r (resolveSettings (options))
            , ps (processSettings (options))
            , file (options.positional[0])
        {
            report.noteSettings (r.meter);
            const auto outputArg = o.get ("--output");
            if (!outputArg)
                fail (2, o.command + " needs an output file: -o OUT.wav.");
            outputPath = *outputArg;
            if (!isWritableAudioName (outputPath))
                fail (2, "Cannot write " + quoted (outputPath) + ": name the output .wav, .aiff, .flac or .ogg.");
            checkOutputPath (outputPath, file, "-o");

            if (const auto p = o.get ("--plan-out"))
            {
                planOut = fs::path (*p);
                checkOutputPath (*planOut, file, "--plan-out");
                std::error_code error;
                if (fs::weakly_canonical (*planOut, error) == fs::weakly_canonical (outputPath, error))
                    fail (2, "The plan and the audio output cannot be the same file.");
            }

            picture = learning ? pictureRequest (o, file) : std::nullopt;
            if (picture)
                for (const fs::path& other : { outputPath, planOut.value_or (fs::path()) })
                    if (std::error_code error; !other.empty() && fs::weakly_canonical (picture->path, error) ==
                                                                     fs::weakly_canonical (other, error))
                        fail (2, "The picture cannot be the same file as another output.");
        }

        // The options read after the plan's (a missing --plan is named before a bad --loudness).
        void readLoudnessRequest() { loudnessTarget = loudnessRequest (o); }

        // Opens the input and sets up every output beside its place; they are put in place together at the end.
        void open (bool checkFrom)
        {
            opened = openInput (file, err);
            report.noteInput (*opened);
            if (checkFrom)
                listeningStart (o, *opened, {}, corvanel::learnMaxTicks);
            audioFile = &outputs.add (outputPath);
            planFile = planOut ? &outputs.add (*planOut) : nullptr;
            png = picture ? &outputs.add (picture->path) : nullptr;
            output =
                std::make_unique<AudioOutput> (*audioFile, opened->sampleRate, opened->channels, opened->bitsPerSample);
        }

        // A level-only pass: where the sound is, and which ticks the window would analyse.
        void scan (bool energies)
        {
            InputAudio& in = *opened;
            out << describe (in) << "\n";
            inputLoudness = std::make_unique<corvanel::LoudnessMeter> (in.sampleRate, in.channels);
            whole = play (in, 0, in.length, err, progress, "Reading", -1, 0, &ticks, nullptr, energies,
                          inputLoudness.get());
            if (std::find (ticks.begin(), ticks.end(), 1) == ticks.end())
                fail (1, quoted (in.path) + " is silent: there is nothing to measure.");
        }

        void render (const corvanel::Plan& plan);

        const Options& o;
        std::ostream& out;
        std::ostream& err;
        const bool progress;
        FileReport& report;
        const Resolved r;
        const ProcessSettings ps;
        const fs::path file;
        fs::path outputPath;
        std::optional<fs::path> planOut;
        std::optional<PictureRequest> picture;
        std::optional<LoudnessTargetOutcome> loudnessTarget;

        std::unique_ptr<InputAudio> opened;
        OutputSet outputs;
        PendingFile* audioFile = nullptr;
        PendingFile* planFile = nullptr;
        PendingFile* png = nullptr;
        std::unique_ptr<AudioOutput> output;
        std::vector<std::uint8_t> ticks;
        std::unique_ptr<corvanel::LoudnessMeter> inputLoudness;
        Playback whole;
    };

    void Run::render (const corvanel::Plan& plan)
    {
        InputAudio& in = *opened;
        report.plan = plan;

        out << "Plan: " << planSummary (plan) << "\n";
        printPlanDetails (out, plan);

        // Both verdicts come from the processing pass, measured over the end of the file as the window shows it.
        const auto analyseFrom = tailStartTick (ticks, corvanel::averageFrames (std::min (r.meter.averageIndex, 3)));
        float gain = 1.0f;
        if (loudnessTarget)
        {
            // The gain must be known before the first sample is written: a pass that only measures the output
            // finds it.
            const auto measured = process (in, plan, ps, r.meter.mode, std::numeric_limits<std::int64_t>::max(),
                                           nullptr, 1.0f, err, progress, "Measuring");
            chooseGain (*loudnessTarget, measured.loudness);
            gain = (float) std::pow (10.0, loudnessTarget->gainDb / 20.0);
        }
        const Processed processed =
            process (in, plan, ps, r.meter.mode, analyseFrom, output.get(), gain, err, progress);
        report.before = corvanel::verdictOf (processed.clock->before, r.meter);
        report.after = corvanel::verdictOf (*processed.clock->after, r.meter);
        report.loudnessBefore = inputLoudness->report();
        report.loudnessAfter = processed.loudness;
        printVerdict (out, "Before: ", *report.before);
        printVerdict (out, "After:  ", *report.after);
        out << "Loudness before: " << loudnessText (*report.loudnessBefore) << "\n";
        out << "Loudness after:  " << loudnessText (*report.loudnessAfter) << "\n";
        if (loudnessTarget)
        {
            loudnessTarget->reachedLufs = processed.loudness.integrated;
            report.loudnessTarget = loudnessTarget;
            out << "Loudness target: " << loudnessTargetText (*loudnessTarget) << "\n";
        }

        if (planFile != nullptr)
            writeText (*planFile, corvanel::planToString (plan) + "\n");
        output->finish();
        outputs.commit();
        out << "Wrote " << shownName (outputPath) << " (" << output->summary();
        if (processed.latency > 0)
            out << ", the plan's latency of " << processed.latency << " samples taken out";
        out << ")\n";
        report.written.push_back (outputPath.string());
        for (const PendingFile* pending : { planFile, png })
            if (pending != nullptr)
            {
                out << "Wrote " << shownName (pending->target()) << "\n";
                report.written.push_back (pending->target().string());
            }
    }
} // namespace

void runLearn (const Options& o, std::ostream& out, std::ostream& err, bool progress, FileReport& report)
{
    Run run (o, out, err, progress, report, true);
    if (o.get ("--from"))
        optionNumber ("--from", *o.get ("--from"), 0.0, 1e9);
    run.readLoudnessRequest();
    run.open (o.get ("--from").has_value());
    run.scan (true);

    InputAudio& in = *run.opened;
    const std::int64_t start = listeningStart (o, in, run.whole.blockEnergy, corvanel::learnMaxTicks);
    const auto settings = pictureSettings (run.r.meter);
    const FileLearn session = learnFromFile (in, start, run.r.meter, err, progress, run.picture ? &settings : nullptr);
    const Playback& heard = session.heard;
    if (run.png != nullptr)
    {
        // The window right after Learn: the plan suggested and, when it does anything, applied.
        auto record = graphRecord (*heard.picture, heard.clock->isHeld(), run.r.meter, in.sampleRate);
        record.suggested = session.plan;
        if (!corvanel::isEmptyPlan (session.plan))
            record.applied = session.plan;
        record.statusText = juce::String::fromUTF8 (session.message.c_str());
        record.nextStep = corvanel::nextStepOf (false, record.suggested, record.applied);
        record.strength = run.ps.strength;
        record.useEq = run.ps.useEq;
        record.useSup = run.ps.useSup;
        record.useMb = run.ps.useMb;
        writePicture (*run.png, record, *run.picture);
    }

    out << "Listened from " << clockTime ((double) start / in.sampleRate) << " to "
        << clockTime ((double) heard.listenedTo / in.sampleRate) << " (" << heard.learn.frames()
        << " analysed frames).\n";
    out << session.message << "\n";
    report.learnMessage = session.message;
    run.render (session.plan);
}

void runApply (const Options& o, std::ostream& out, std::ostream& err, bool progress, FileReport& report)
{
    Run run (o, out, err, progress, report, false);
    const auto planArg = o.get ("--plan");
    if (!planArg)
        fail (2, "apply needs a plan: --plan PLAN.txt.");
    const auto plan = readPlanFile (*planArg);
    run.readLoudnessRequest();
    run.open (false);
    run.scan (false);
    run.render (plan);
}

void runProcessing (const Options& o, std::ostream& out, std::ostream& err, bool progress, bool learning,
                    FileReport& report)
{
    if (learning)
        runLearn (o, out, err, progress, report);
    else
        runApply (o, out, err, progress, report);
}
} // namespace qmz::cli
