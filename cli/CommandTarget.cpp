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

void runTarget (const Options& o, std::ostream& out, std::ostream& err, bool progress, FileReport&)
{
    const auto nameArg = o.get ("--name");
    if (!nameArg)
        fail (2, "target needs a name: --name NAME.");
    const std::string name = corvanel::TargetLibrary::cleanName (*nameArg);
    if (name.empty())
        fail (2, "The name \"" + *nameArg + "\" has no usable characters (letters, digits, space and -_().+&').");
    const Resolved r = resolveSettings (o);
    if (o.get ("--from"))
        optionNumber ("--from", *o.get ("--from"), 0.0, 1e9);

    // Without a home there is no per-user folder, and a relative one would land wherever the tool runs.
    const auto folder = corvanel::TargetLibrary::folder();
    if (folder.empty())
        fail (1, "There is no folder for saved targets: neither HOME nor XDG_CONFIG_HOME is set to an absolute "
                 "path.");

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
    const bool speech = r.meter.mode == corvanel::Mode::Speech;
    if (!corvanel::TargetLibrary::save (folder, name, curve, speech))
        fail (1, "Could not save the target in " + quoted (folder) + ". Is the folder writable?");

    out << "Learned " << std::min<size_t> ((size_t) frames, heard.clock->before.history.size())
        << " analysed frames from " << clockTime ((double) start / in.sampleRate) << ".\n";
    out << "Saved as " << name << " (" << (speech ? "speech" : "music") << ") in "
        << corvanel::TargetLibrary::fileFor (folder, name).string() << ". It is in My targets, in every project.\n";
}
} // namespace qmz::cli
