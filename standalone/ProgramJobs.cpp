/*
 * Carries out an export or a Learn on the job's own thread and leaves a line of text and a success
 * flag for the window. Both runs open the recording themselves, pass it to the offline tool's
 * functions and turn a ToolError or a lack of memory into the result text. The plain members are
 * written first and the atomic finished is set last, after the catch blocks, so whoever sees it
 * true can read the rest without a lock.
 */
#include "standalone/ProgramJobs.h"

#include "offline/AudioFiles.h"
#include "offline/FileLearn.h"
#include "offline/Messages.h"
#include "offline/OutputFiles.h"
#include "offline/Playback.h"

#include <limits>
#include <new>
#include <sstream>

namespace qmz::standalone
{
// Reads the goal through *loudness, so it may be called only for an export that has one. With a
// goal of -16, a measured -17.2 and no limiting it gives "-17.2 LUFS (-16.0 not reached), true
// peak -1.0 dBTP".
juce::String ExportJob::loudnessSummary (const corvanel::LoudnessReport& out, const corvanel::LoudnessFit& fit) const
{
    if (!out.integrated)
        return "below the gate, so its level stays as it is";
    juce::String text = juce::String (*out.integrated, 1) + " LUFS";
    if (!fit.reached (*loudness))
        text += " (" + juce::String (loudness->targetLufs, 1) + " not reached)";
    text += ", true peak " + juce::String (out.truePeakDb, 1) + " dBTP";
    if (fit.limited)
        text += ", limited up to " + juce::String (fit.limiting.largestReductionDb, 1) + " dB";
    return text;
}

void ExportJob::run()
{
    try
    {
        std::ostringstream notes;
        auto in = offline::openInput (toPath (input), notes);
        offline::OutputSet outputs;
        // Declared after outputs, so that when an exception leaves this block the writer is
        // destroyed before the set that gave it its path.
        offline::AudioOutput output (outputs.add (toPath (target)), in->sampleRate, in->channels, in->bitsPerSample);
        // The verdicts the tool prints need no analysis here: only the samples are wanted.
        const auto noAnalysis = std::numeric_limits<std::int64_t>::max();
        const offline::ProgressWatch watch = [this] (double done)
        {
            // Returning false asks the render to stop. Two flags lead there: the Cancel button's
            // and the one stopThread sets when the job is deleted.
            fraction = done;
            return !cancelRequested.load() && !threadShouldExit();
        };
        if (loudness)
        {
            corvanel::LoudnessFit fit;
            const auto processed = offline::processToLoudness (*in, plan, settings, mode, noAnalysis, &output,
                                                               *loudness, fit, notes, false, "Exporting", watch);
            // The writer is finished before the set is committed, and the result is worded after
            // both, so a failure in either never reads as "Exported".
            output.finish();
            outputs.commit();
            result = "Exported " + target.getFileName() + ": " + loudnessSummary (processed.loudness, fit) + ".";
        }
        else
        {
            offline::process (*in, plan, settings, mode, noAnalysis, &output, 1.0f, notes, false, "Exporting", watch);
            output.finish();
            outputs.commit();
            result = "Exported " + target.getFileName() + " (" + fromStd (output.summary()) + ").";
        }
        succeeded = true;
    }
    catch (const offline::Cancelled&)
    {
        result = "Export cancelled: nothing was written.";
    }
    catch (const offline::ToolError& e)
    {
        result = fromStd (e.message);
    }
    catch (const std::bad_alloc&)
    {
        result = "Export ran out of memory: nothing was written.";
    }
    finished = true;
}

void LearnJob::run()
{
    try
    {
        std::ostringstream notes;
        auto in = offline::openInput (toPath (input), notes);
        auto start = atPosition ? offline::blockStartAt (*in, position) : 0;
        // A negative block start counts as the beginning of the recording; the result text uses
        // start as well.
        if (start < 0)
            start = 0;
        const auto session = atPosition ? offline::learnFromFile (*in, start, meter, notes, false)
                                        : offline::learnFromWholeFile (*in, meter, notes, false);
        plan = session.plan;
        message = session.message;
        result = "Listened from " + fromStd (offline::clockTime ((double) start / in->sampleRate)) + " to " +
                 fromStd (offline::clockTime ((double) session.heard.listenedTo / in->sampleRate)) +
                 (atPosition ? ". " : " (the whole recording). ") + fromStd (session.message);
        succeeded = true;
    }
    catch (const offline::ToolError& e)
    {
        // plan keeps its default value here and succeeded stays false, which is what tells the
        // window not to apply it.
        result = fromStd (e.message);
    }
    catch (const std::bad_alloc&)
    {
        result = "Learn ran out of memory: the plan stays as it was.";
    }
    finished = true;
}
} // namespace qmz::standalone
