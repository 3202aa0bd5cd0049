/*
 * Sorts the target command into one of its forms and carries out one of them itself: learning a
 * target from a single audio file. That path settles name, mode and folder first, chooses where to
 * start listening, plays the file, and shapes a curve from the analysis the playback leaves in its
 * clock. A command line that cannot be used fails with status 2, and a missing folder, too little
 * sound or a failed save with 1.
 */
#include "analysis/LearnCore.h"
#include "cli/Commands.h"
#include "cli/Format.h"
#include "cli/InputOutput.h"
#include "cli/Targets.h"
#include "library/TargetLibrary.h"
#include "offline/Playback.h"

#include <algorithm>

namespace qmz::cli
{
namespace fs = std::filesystem;

// Stops at the first thing that is unusable, so a destination that is returned has both a name and
// a folder.
TargetDestination targetDestination (const Options& o)
{
    const auto nameArg = o.get ("--name");
    if (!nameArg)
        fail (2, "target needs a name: --name NAME.");
    TargetDestination d;
    // The cleaned name is the one saved and reported, which may differ from what was typed.
    d.name = corvanel::TargetLibrary::cleanName (*nameArg);
    if (d.name.empty())
        fail (2, "The name \"" + *nameArg + "\" has no usable characters (letters, digits, space and -_().+&').");
    d.speech = resolveSettings (o).meter.mode == corvanel::Mode::Speech;
    // Without a home there is no per-user folder, and a relative one would land wherever the tool runs.
    d.folder = corvanel::TargetLibrary::folder();
    if (d.folder.empty())
        fail (1, "There is no folder for saved targets: neither HOME nor XDG_CONFIG_HOME is set to an absolute "
                 "path.");
    return d;
}

void runTarget (const Options& o, std::ostream& out, std::ostream& err, bool progress, FileReport&)
{
    const bool fromCurve = o.get ("--curve").has_value();
    const bool exporting = o.get ("--export") || o.get ("--curve-out");
    // The bools add up as 0 or 1: --curve together with an audio file gives 2 and is refused. A
    // sum of 0 passes here and is caught by the check for empty positionals below.
    if (fromCurve + exporting + !o.positional.empty() > 1)
        fail (2, "target learns from audio files, reads a --curve file or writes a target out with --export, one at "
                 "a time.");
    if (exporting)
        return runTargetExport (o, out);
    if (fromCurve)
        return runTargetFromCurve (o, out);
    if (o.positional.empty())
        fail (2, "target needs audio files, --curve FILE or --export NAME (see qm-zuvavu target --help).");
    // With an error code, is_directory returns false for a path it cannot examine instead of
    // throwing, so such a path goes on to openAudio.
    std::error_code error;
    // One file is learned as the window learns a mix; several, or a folder, are references heard whole.
    if (o.positional.size() > 1 || fs::is_directory (o.positional[0], error) || o.get ("--combine") ||
        o.get ("--csv") || o.flags.count ("--json") != 0)
        return runTargetFromReferences (o, out, err, progress);

    // Resolved before the audio is opened, so a bad name or missing folder costs no listening.
    const auto [name, speech, folder] = targetDestination (o);
    const Resolved r = resolveSettings (o);
    // The result is dropped: this only rejects a bad --from early, and listeningStart reads the
    // option again.
    if (o.get ("--from"))
        optionNumber ("--from", *o.get ("--from"), 0.0, 1e9);

    const fs::path file (o.positional[0]);
    const auto opened = openAudio (file, err);
    InputAudio& in = *opened;
    out << describe (in) << "\n";

    const int frames = corvanel::mineAverageFrames (r.meter.averageIndex);
    std::int64_t start = 0;
    if (o.get ("--from"))
        start = listeningStart (o, in, {}, frames);
    else
    {
        // Only the energies are wanted here: a level-only pass spares analysing every frame of the file.
        std::vector<std::uint8_t> ticks;
        // The window length is turned from ticks into samples, the unit of start.
        start =
            loudestStart (play (in, 0, in.length, err, progress, "Reading", -1, 0, &ticks, nullptr, true).blockEnergy,
                          (std::int64_t) (frames * AudioTimeClock::tickSeconds * in.sampleRate));
    }

    const Playback heard =
        play (in, preRollStart (start, in.sampleRate), in.length, err, progress, "Learning", start, frames);
    const corvanel::MeterSettings meter = r.meter;
    const auto v = corvanel::verdictOf (heard.clock->before, meter);
    if (!corvanel::canLearnMine (v.hasSignal && !heard.clock->before.history.empty(),
                                 heard.clock->before.history.size()))
        fail (1, quoted (in.path) + " has too little sound to learn a target from (at least a second is needed).");

    const auto& before = heard.clock->before;
    auto curve = corvanel::mineCurveFrom (before.averageDb (frames), r.meter.mode,
                                          corvanel::measurableBands (before.sampleRate));
    curve.name = name;
    if (!corvanel::TargetLibrary::save (folder, name, curve, speech))
        fail (1, "Could not save the target in " + quoted (folder) + ". Is the folder writable?");

    // A short file can hold fewer frames than asked for: with 300 wanted and 120 in the history,
    // this prints 120.
    out << "Learned " << std::min<size_t> ((size_t) frames, heard.clock->before.history.size())
        << " analysed frames from " << clockTime ((double) start / in.sampleRate) << ".\n";
    out << "Saved as " << name << " (" << (speech ? "speech" : "music") << ") in "
        << corvanel::TargetLibrary::fileFor (folder, name).string() << ". It is in My targets, in every project.\n";
}
} // namespace qmz::cli
