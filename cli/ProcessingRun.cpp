#include "cli/ProcessingRun.h"

#include "cli/Format.h"
#include "cli/InputOutput.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qmz::cli
{
namespace fs = std::filesystem;

std::optional<std::string> standardOutputExtension (const Options& o)
{
    const auto output = o.get ("--output");
    const auto format = o.get ("--format");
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
    s.live = o.flags.count ("--live") > 0;
    return s;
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
    report.noteSettings (r.meter);
    const auto outputArg = o.get ("--output");
    if (!outputArg)
        fail (2, o.command + " needs an output file: -o OUT.wav.");
    if (const auto extension = standardOutputExtension (o))
    {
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
        if (fs::weakly_canonical (*planOut, error) == fs::weakly_canonical (outputPath, error))
            fail (2, "The plan and the audio output cannot be the same file.");
    }

    picture = learning ? pictureRequest (o, file) : std::nullopt;
    if (picture)
        for (const fs::path& other : { outputPath, planOut.value_or (fs::path()) })
            if (std::error_code error;
                !other.empty() && fs::weakly_canonical (picture->path, error) == fs::weakly_canonical (other, error))
                fail (2, "The picture cannot be the same file as another output.");
}

void ProcessingRun::readLoudnessRequest()
{
    loudnessTarget = loudnessRequest (o);
}

void ProcessingRun::open (bool checkFrom)
{
    opened = openAudio (file, err);
    report.noteInput (*opened);
    if (checkFrom)
        listeningStart (o, *opened, {}, corvanel::learnMaxTicks);
    audioFile = &outputs.add (outputPath);
    planFile = planOut ? &outputs.add (*planOut) : nullptr;
    png = picture ? &outputs.add (picture->path) : nullptr;
    output = std::make_unique<AudioOutput> (*audioFile, opened->sampleRate, opened->channels, opened->bitsPerSample);
}

void ProcessingRun::scan (bool energies)
{
    InputAudio& in = *opened;
    out << describe (in) << "\n";
    inputLoudness = std::make_unique<corvanel::LoudnessMeter> (in.sampleRate, in.channels);
    whole = play (in, 0, in.length, err, progress, "Reading", -1, 0, &ticks, nullptr, energies, inputLoudness.get());
    if (std::find (ticks.begin(), ticks.end(), 1) == ticks.end())
        fail (1, quoted (in.path) + " is silent: there is nothing to measure.");
}

void ProcessingRun::render (const corvanel::Plan& plan)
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
        const auto measured = process (in, plan, ps, r.meter.mode, std::numeric_limits<std::int64_t>::max(), nullptr,
                                       1.0f, err, progress, "Measuring");
        chooseGain (*loudnessTarget, measured.loudness);
        gain = (float) std::pow (10.0, loudnessTarget->gainDb / 20.0);
    }
    const Processed processed = process (in, plan, ps, r.meter.mode, analyseFrom, output.get(), gain, err, progress);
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
    if (standardOutput)
        standardOutput->sendTo (*o.standardOutput);
    const auto written = standardOutput ? std::string ("-") : outputPath.string();
    out << "Wrote " << (standardOutput ? std::string ("the audio to standard output") : written) << " ("
        << output->summary();
    if (ps.live)
        out << ", Live's latency of " << processed.latency << " samples taken out";
    else if (processed.latency > 0)
        out << ", the plan's latency of " << processed.latency << " samples taken out";
    out << ")\n";
    report.written.push_back (written);
    for (const PendingFile* pending : { planFile, png })
        if (pending != nullptr)
        {
            out << "Wrote " << pending->target().string() << "\n";
            report.written.push_back (pending->target().string());
        }
}
} // namespace qmz::cli
