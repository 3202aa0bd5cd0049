/*
 * Carries one input file from checked options to finished outputs, with the state of the run held
 * in ProcessingRun's members. The constructor settles settings and paths, readLoudnessRequest the
 * loudness goal, open the input and the pending outputs, scan the input's loudness and ticks, and
 * render the processed audio, the verdicts and the final writes. The order matters: scan needs the
 * opened input, and render also needs the meter that scan leaves behind. The free functions at the
 * top read options and word the loudness outcome. Results go both to the prose stream and to the
 * FileReport.
 */
#include "cli/ProcessingRun.h"

#include "cli/Format.h"
#include "cli/InputOutput.h"

#include <algorithm>
#include <cmath>

namespace qmz::cli
{
namespace fs = std::filesystem;

std::optional<std::string> standardOutputExtension (const Options& o)
{
    const auto output = o.get ("--output");
    const auto format = o.get ("--format");
    // Without -o - there is no format to choose, so a stray --format is refused instead of being
    // ignored.
    if (!output || !isStandardStream (*output))
    {
        if (format)
            fail (2, "--format goes with -o -: a named output's format is its extension.");
        return std::nullopt;
    }
    if (format && *format != "wav" && *format != "flac")
        fail (2, "The option --format needs wav or flac, not \"" + *format + "\".");
    return format && *format == "flac" ? ".flac" : ".wav";
}

namespace
{
    std::string loudnessTargetText (const LoudnessTargetOutcome& t)
    {
        const std::string target = fixed (t.targetLufs, 1) + " LUFS";
        // An empty reachedLufs has to leave here, because the cases below all dereference it.
        if (!t.reachedLufs)
            return target + " not reached: the output is below the gate, so its level stays as it is.";
        const std::string gain = "a gain of " + signedDb (t.gainDb);
        if (t.stoppedAtCeiling)
            return target + " not reached: " + gain + " brings the true peak to the ceiling of " +
                   fixed (t.truePeakMaxDb, 1) + " dBTP, at " + fixed (*t.reachedLufs, 1) + " LUFS.";
        // The ceiling case has already returned, so a run that stopped there is reported as not
        // reached even when its loudness lies within the tolerance.
        const bool reached = std::fabs (*t.reachedLufs - t.targetLufs) <= corvanel::LoudnessFit::toleranceLu;
        // Three endings are left: within tolerance, short of the target although the limiter
        // worked, and short of it with gain alone.
        std::string text = reached ? fixed (*t.reachedLufs, 1) + " LUFS with " + gain
                           : t.limiting
                               ? target + " not reached: " + gain + " and the limiter give " +
                                     fixed (*t.reachedLufs, 1) + " LUFS, as loud as the limiter can make it"
                               // Near the absolute gate a gain moves the loudness by more or less than itself.
                               : target + " not reached: " + gain + " gives " + fixed (*t.reachedLufs, 1) + " LUFS";
        // The limiter's work is added whether or not the target was reached. limitedShare is a
        // fraction, so 0.031 prints as 3.1 %.
        if (t.limiting)
            text += ", limited up to " + fixed (t.limiting->largestReductionDb, 1) + " dB (over 1 dB " +
                    fixed (100.0 * t.limiting->limitedShare(), 1) + " % of the time)";
        return text + ".";
    }

    // A warning line when the limiter turned the output down more than a listener would let pass, else empty.
    std::string limitingWarning (const LoudnessTargetOutcome& t)
    {
        // No limiting data means the limiter did not act, and the empty text tells render to print
        // no warning line.
        if (!t.limiting || !corvanel::limitingIsHeavy (*t.limiting))
            return {};
        return "Warning: the limiter turned the output down by up to " + fixed (t.limiting->largestReductionDb, 1) +
               " dB, and by over 1 dB " + fixed (100.0 * t.limiting->limitedShare(), 1) + " % of the time (above " +
               fixed (corvanel::limitingWarnDb, 0) + " dB, or " + fixed (100.0 * corvanel::limitingWarnShare, 0) +
               " % of the time, it is heard as squashed); a lower target or --no-limiter keeps more of its peaks.";
    }
} // namespace

// The layers are on unless their --no-... flag is present, while live is off unless its flag is.
// Without --strength the struct's default of 100 stands.
ProcessSettings processSettings (const Options& o)
{
    ProcessSettings s;
    if (const auto strength = o.get ("--strength"))
        s.strength = (float) optionNumber ("--strength", *strength, 0.0, 100.0);
    s.useEq = o.flags.count ("--no-eq") == 0;
    s.useSup = o.flags.count ("--no-suppressor") == 0;
    s.useMb = o.flags.count ("--no-multiband") == 0;
    s.live = o.flags.count ("--live") > 0;
    return s;
}

// --loudness, --true-peak-max and --no-limiter, read before any work; empty without --loudness.
std::optional<LoudnessTargetOutcome> loudnessRequest (const Options& o)
{
    const auto target = o.get ("--loudness");
    const auto ceiling = o.get ("--true-peak-max");
    if (!target)
    {
        // The two companion options do nothing without a target, so they are refused here and a
        // forgotten --loudness does not go unnoticed.
        if (ceiling)
            fail (2, "--true-peak-max goes with --loudness: it caps the gain that reaches the loudness.");
        if (o.flags.count ("--no-limiter") != 0)
            fail (2, "--no-limiter goes with --loudness: it leaves the limiter out of reaching the loudness.");
        return std::nullopt;
    }
    LoudnessTargetOutcome request;
    // The ceiling is settled in three steps, each overriding the one before: -1.0, then a named
    // goal's own ceiling, then --true-peak-max. So "--loudness podcast --true-peak-max -2" keeps
    // the podcast loudness and takes -2 as its ceiling.
    request.truePeakMaxDb = -1.0;
    if (const auto named = corvanel::namedLoudnessGoal (lower (*target)))
    {
        // The name is stored only for a named goal; an empty name later marks a target given as a
        // number.
        request.name = lower (*target);
        request.targetLufs = named->targetLufs;
        request.truePeakMaxDb = named->ceilingDb;
    }
    else
    {
        double value = 0.0;
        // Text that is no number fails here with a message that lists the names. A number outside
        // the range, such as 5, passes and fails in optionNumber with the limits instead.
        if (!parseNumber (*target, value))
            fail (2, "--loudness takes a number of LUFS (-70 to 0) or podcast, streaming, broadcast or atsc, not \"" +
                         *target + "\".");
        request.targetLufs = optionNumber ("--loudness", *target, -70.0, 0.0);
    }
    if (ceiling)
        request.truePeakMaxDb = optionNumber ("--true-peak-max", *ceiling, -20.0, 0.0);
    request.limiter = o.flags.count ("--no-limiter") == 0;
    return request;
}

// The options, both streams and the report are held by reference and must outlive the run. The
// first positional argument is read without a check, so the caller has to make sure there is one.
ProcessingRun::ProcessingRun (const Options& options, std::ostream& prose, std::ostream& errors, bool showProgress,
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
    // These are the settings as resolved from the options; open notes them again if the mode is
    // detected from the audio.
    report.noteSettings (r.meter);
    const auto outputArg = o.get ("--output");
    if (!outputArg)
        fail (2, o.command + " needs an output file: -o OUT.wav.");
    if (const auto extension = standardOutputExtension (o))
    {
        // Output meant for standard output is first rendered to a file with its own path, so the
        // path checks and the writing below treat both kinds alike. render sends it on at the end.
        standardOutput = std::make_unique<StandardOutputFile> (*extension);
        outputPath = standardOutput->path();
    }
    else
    {
        outputPath = *outputArg;
        if (!isWritableAudioName (outputPath))
            fail (2, "Cannot write " + quoted (outputPath) + ": name the output .wav, .aiff, .flac or .ogg.");
    }
    checkOutputPath (outputPath, file, "-o");

    if (const auto p = o.get ("--plan-out"))
    {
        planOut = fs::path (*p);
        checkOutputPath (*planOut, file, "--plan-out");
        std::error_code error;
        // Resolving both paths first catches two spellings of one file, such as "dir/a.wav" and
        // "dir/../dir/a.wav". weakly_canonical also accepts files that do not exist yet, as
        // outputs often do not.
        if (fs::weakly_canonical (*planOut, error) == fs::weakly_canonical (outputPath, error))
            fail (2, "The plan and the audio output cannot be the same file.");
    }

    // A picture is requested only when learning. Without --plan-out an empty path stands in for
    // the plan in the loop below and is skipped.
    picture = learning ? pictureRequest (o, file) : std::nullopt;
    if (picture)
        for (const fs::path& other : { outputPath, planOut.value_or (fs::path()) })
            if (std::error_code error;
                !other.empty() && fs::weakly_canonical (picture->path, error) == fs::weakly_canonical (other, error))
                fail (2, "The picture cannot be the same file as another output.");
}

void ProcessingRun::readLoudnessRequest()
{
    // Until this has run, loudnessTarget is empty and render takes its plain path with a gain of
    // 1.
    loudnessTarget = loudnessRequest (o);
}

void ProcessingRun::open (bool checkFrom)
{
    opened = openAudio (file, err);
    report.noteInput (*opened);
    if (r.detectMode)
    {
        // Detection updates the resolved settings, so the mode noted by the constructor may be out
        // of date and is written to the report again.
        r.detectedMode (detectMode (*opened));
        report.noteSettings (r.meter);
        report.modeGuess = r.guess;
    }
    // The result is not used. The call comes before any output is added.
    if (checkFrom)
        listeningStart (o, *opened, {}, corvanel::learnMaxTicks);
    // The pointers are kept while more outputs are added, so add must return references that stay
    // valid. planFile and png stay null when not asked for, which render tests.
    audioFile = &outputs.add (outputPath);
    planFile = planOut ? &outputs.add (*planOut) : nullptr;
    png = picture ? &outputs.add (picture->path) : nullptr;
    output = std::make_unique<AudioOutput> (*audioFile, opened->sampleRate, opened->channels, opened->bitsPerSample);
}

void ProcessingRun::scan (bool energies)
{
    InputAudio& in = *opened;
    out << describe (in) << "\n";
    if (r.guess)
        out << modeLine (*r.guess) << "\n";
    // The meter is a member because render reads its report as the loudness before processing;
    // calling render without scan would dereference null.
    inputLoudness = std::make_unique<corvanel::LoudnessMeter> (in.sampleRate, in.channels);
    whole = play (in, 0, in.length, err, progress, "Reading", -1, 0, &ticks, nullptr, energies, inputLoudness.get());
    // A tick of 1 marks sound to analyse. With none, or with no ticks at all, the run ends with
    // status 1, not the 2 used for wrong options.
    if (std::find (ticks.begin(), ticks.end(), 1) == ticks.end())
        fail (1, quoted (in.path) + " is silent: there is nothing to measure.");
}

void ProcessingRun::render (const corvanel::Plan& plan)
{
    InputAudio& in = *opened;
    report.plan = plan;

    out << "Plan: " << planSummary (plan) << "\n";
    printPlanDetails (out, plan);

    // Both verdicts come from the processing pass: the average balance of every frame that holds sound.
    const std::int64_t analyseFrom = 0;
    Processed processed;
    if (loudnessTarget)
    {
        // The gain must be known before the first sample is written: it is found on the whole output, kept.
        const corvanel::LoudnessGoal goal{ loudnessTarget->targetLufs, loudnessTarget->truePeakMaxDb,
                                           loudnessTarget->limiter };
        // The fit is filled in by processToLoudness and copied into the target below. limiting is
        // set only if the limiter acted, and the texts and the JSON read its absence as no
        // limiting.
        corvanel::LoudnessFit fit;
        processed = processToLoudness (in, plan, ps, r.meter.mode, analyseFrom, output.get(), goal, fit, err, progress);
        loudnessTarget->gainDb = fit.gainDb;
        loudnessTarget->stoppedAtCeiling = fit.stoppedAtCeiling;
        if (fit.limited)
            loudnessTarget->limiting = fit.limiting;
    }
    else
        processed = process (in, plan, ps, r.meter.mode, analyseFrom, output.get(), 1.0f, err, progress);
    report.before = corvanel::verdictOfLog (processed.beforeLog, in.sampleRate, r.meter);
    report.after = corvanel::verdictOfLog (processed.afterLog, in.sampleRate, r.meter);
    report.loudnessBefore = inputLoudness->report();
    report.loudnessAfter = processed.loudness;
    printVerdict (out, "Before: ", *report.before);
    printVerdict (out, "After:  ", *report.after);
    out << "Loudness before: " << loudnessText (*report.loudnessBefore) << "\n";
    out << "Loudness after:  " << loudnessText (*report.loudnessAfter) << "\n";
    if (loudnessTarget)
    {
        // The reached loudness is that of the output as written, not a prediction from the gain.
        // It must be set before the target is copied into the report and put into words.
        loudnessTarget->reachedLufs = processed.loudness.integrated;
        report.loudnessTarget = loudnessTarget;
        out << "Loudness target: " << loudnessTargetText (*loudnessTarget) << "\n";
        if (const auto warning = limitingWarning (*loudnessTarget); !warning.empty())
            out << warning << "\n";
    }

    if (planFile != nullptr)
        writeText (*planFile, corvanel::planToString (plan) + "\n");
    // The order is fixed: the audio is finished, the outputs are put in place together, and only
    // then is a copy sent to standard output. render puts nothing into png, so the picture must be
    // in its pending file by now.
    output->finish();
    outputs.commit();
    // Options leaves standardOutput null by default, so the tool must set it before a run with -o
    // -.
    if (standardOutput)
        standardOutput->sendTo (*o.standardOutput);
    const auto written = standardOutput ? std::string ("-") : outputPath.string();
    out << "Wrote " << (standardOutput ? std::string ("the audio to standard output") : shownName (outputPath)) << " ("
        << output->summary();
    // A Live run names its latency even when it is 0; otherwise the note appears only for a
    // latency above 0.
    if (ps.live)
        out << ", Live's latency of " << processed.latency << " samples taken out";
    else if (processed.latency > 0)
        out << ", the plan's latency of " << processed.latency << " samples taken out";
    out << ")\n";
    report.written.push_back (written);
    for (const PendingFile* pending : { planFile, png })
        if (pending != nullptr)
        {
            out << "Wrote " << shownName (pending->target()) << "\n";
            report.written.push_back (pending->target().string());
        }
}
} // namespace qmz::cli
