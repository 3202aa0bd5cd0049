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

// The plan is empty for learn until it has listened.
void runProcessing (const Options& o, std::ostream& out, std::ostream& err, bool progress, bool learning,
                    FileReport& report)
{
    const Resolved r = resolveSettings (o);
    report.noteSettings (r.meter);
    const ProcessSettings ps = processSettings (o);
    const fs::path file (o.positional[0]);

    const auto outputArg = o.get ("--output");
    if (!outputArg)
        fail (2, o.command + " needs an output file: -o OUT.wav.");
    const fs::path outputPath (*outputArg);
    if (!isWritableAudioName (outputPath))
        fail (2, "Cannot write " + quoted (outputPath) + ": name the output .wav, .aiff, .flac or .ogg.");
    checkOutputPath (outputPath, file, "-o");

    std::optional<fs::path> planOut;
    if (const auto p = o.get ("--plan-out"))
    {
        planOut = fs::path (*p);
        checkOutputPath (*planOut, file, "--plan-out");
        std::error_code error;
        if (fs::weakly_canonical (*planOut, error) == fs::weakly_canonical (outputPath, error))
            fail (2, "The plan and the audio output cannot be the same file.");
    }

    const auto picture = learning ? pictureRequest (o, file) : std::nullopt;
    if (picture)
        for (const fs::path& other : { outputPath, planOut.value_or (fs::path()) })
            if (std::error_code error;
                !other.empty() && fs::weakly_canonical (picture->path, error) == fs::weakly_canonical (other, error))
                fail (2, "The picture cannot be the same file as another output.");

    corvanel::Plan plan;
    if (!learning)
    {
        const auto planArg = o.get ("--plan");
        if (!planArg)
            fail (2, "apply needs a plan: --plan PLAN.txt.");
        plan = readPlanFile (*planArg);
    }
    if (learning && o.get ("--from"))
        optionNumber ("--from", *o.get ("--from"), 0.0, 1e9);
    auto loudnessTarget = loudnessRequest (o);

    const auto opened = openInput (file, err);
    InputAudio& in = *opened;
    report.noteInput (in);
    if (learning && o.get ("--from"))
        listeningStart (o, in, {}, corvanel::learnMaxTicks);
    // Every output is written beside its place first; they are put in place together once all are complete.
    OutputSet outputs;
    PendingFile& audioFile = outputs.add (outputPath);
    PendingFile* planFile = planOut ? &outputs.add (*planOut) : nullptr;
    PendingFile* png = picture ? &outputs.add (picture->path) : nullptr;
    AudioOutput output (audioFile, in.sampleRate, in.channels, in.bitsPerSample);

    out << describe (in) << "\n";
    // A level-only pass: where the sound is, and which ticks the window would analyse.
    std::vector<std::uint8_t> ticks;
    corvanel::LoudnessMeter inputLoudness (in.sampleRate, in.channels);
    const Playback whole =
        play (in, 0, in.length, err, progress, "Reading", -1, 0, &ticks, nullptr, learning, &inputLoudness);
    if (std::find (ticks.begin(), ticks.end(), 1) == ticks.end())
        fail (1, quoted (in.path) + " is silent: there is nothing to measure.");

    if (learning)
    {
        const std::int64_t start = listeningStart (o, in, whole.blockEnergy, corvanel::learnMaxTicks);
        const auto settings = pictureSettings (r.meter);
        const FileLearn session = learnFromFile (in, start, r.meter, err, progress, picture ? &settings : nullptr);
        const Playback& heard = session.heard;
        plan = session.plan;
        if (png != nullptr)
        {
            // The window right after Learn: the plan suggested and, when it does anything, applied.
            auto record = graphRecord (*heard.picture, heard.clock->isHeld(), r.meter, in.sampleRate);
            record.suggested = plan;
            if (!corvanel::isEmptyPlan (plan))
                record.applied = plan;
            record.statusText = juce::String::fromUTF8 (session.message.c_str());
            record.nextStep = corvanel::nextStepOf (false, record.suggested, record.applied);
            record.strength = ps.strength;
            record.useEq = ps.useEq;
            record.useSup = ps.useSup;
            record.useMb = ps.useMb;
            writePicture (*png, record, *picture);
        }

        out << "Listened from " << clockTime ((double) start / in.sampleRate) << " to "
            << clockTime ((double) heard.listenedTo / in.sampleRate) << " (" << heard.learn.frames()
            << " analysed frames).\n";
        out << session.message << "\n";
        report.learnMessage = session.message;
    }
    report.plan = plan;

    out << "Plan: " << planSummary (plan) << "\n";
    printPlanDetails (out, plan);

    // Both verdicts come from the processing pass, measured over the end of the file as the window shows it.
    const auto analyseFrom = tailStartTick (ticks, corvanel::averageFrames (std::min (r.meter.averageIndex, 3)));
    float gain = 1.0f;
    if (loudnessTarget)
    {
        // The gain must be known before the first sample is written: a pass that only measures the output finds it.
        const auto measured = process (in, plan, ps, r.meter.mode, std::numeric_limits<std::int64_t>::max(), nullptr,
                                       1.0f, err, progress, "Measuring");
        chooseGain (*loudnessTarget, measured.loudness);
        gain = (float) std::pow (10.0, loudnessTarget->gainDb / 20.0);
    }
    const Processed processed = process (in, plan, ps, r.meter.mode, analyseFrom, &output, gain, err, progress);
    report.before = corvanel::verdictOf (processed.clock->before, r.meter);
    report.after = corvanel::verdictOf (*processed.clock->after, r.meter);
    report.loudnessBefore = inputLoudness.report();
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
    output.finish();
    outputs.commit();
    out << "Wrote " << outputPath.string() << " (" << output.summary();
    if (processed.latency > 0)
        out << ", the plan's latency of " << processed.latency << " samples taken out";
    out << ")\n";
    report.written.push_back (outputPath.string());
    for (const PendingFile* pending : { planFile, png })
        if (pending != nullptr)
        {
            out << "Wrote " << pending->target().string() << "\n";
            report.written.push_back (pending->target().string());
        }
}
} // namespace qmz::cli
