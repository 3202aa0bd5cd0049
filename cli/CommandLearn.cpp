#include "analysis/LearnCore.h"
#include "cli/Commands.h"
#include "cli/Format.h"
#include "cli/ProcessingRun.h"
#include "offline/FileLearn.h"

namespace qmz::cli
{
namespace
{
    // Learn's sentence as the window says it, less what it says of its Undo button, which the tool has not.
    std::string toolMessage (std::string message)
    {
        const std::string undo = " Undo takes it back.";
        if (message.size() >= undo.size() && message.compare (message.size() - undo.size(), undo.size(), undo) == 0)
            message.erase (message.size() - undo.size());
        return message;
    }
} // namespace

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

void runLearn (const Options& o, std::ostream& out, std::ostream& err, bool progress, FileReport& report)
{
    ProcessingRun run (o, out, err, progress, report, true);
    if (o.get ("--from"))
        optionNumber ("--from", *o.get ("--from"), 0.0, 1e9);
    run.readLoudnessRequest();
    run.open (o.get ("--from").has_value());
    run.scan (true);

    InputAudio& in = *run.opened;
    // Without --from, Learn plans over the whole recording; --from keeps the window's Learn of ten seconds there.
    const bool wholeFile = !o.get ("--from").has_value();
    const std::int64_t start = wholeFile ? 0 : listeningStart (o, in, run.whole.blockEnergy, corvanel::learnMaxTicks);
    const auto settings = pictureSettings (run.r.meter);
    const auto* picturing = run.picture ? &settings : nullptr;
    const FileLearn session = wholeFile ? learnFromWholeFile (in, run.r.meter, err, progress, picturing)
                                        : learnFromFile (in, start, run.r.meter, err, progress, picturing);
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
        << clockTime ((double) heard.listenedTo / in.sampleRate) << " (" << session.frames << " analysed frames"
        << (wholeFile ? ", the whole recording" : "") << ").\n";
    report.learnMessage = toolMessage (session.message);
    out << report.learnMessage << "\n";
    run.render (session.plan);
}

void checkProcessing (const Options& o)
{
    resolveSettings (o);
    processSettings (o);
    loudnessRequest (o);
    standardOutputExtension (o);
}
} // namespace qmz::cli
