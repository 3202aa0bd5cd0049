/*
 * Makes saved targets out of reference recordings or a curve file, and writes a saved or built-in
 * target out as a table. Each run function settles its options and inputs before anything takes
 * its final place. The two that make a target end in save, which stores the curve in the library
 * folder and reports where it went. Files asked for by path go through an OutputSet and appear at
 * commit. With references, the combined result also feeds the CSV and JSON builders, which only
 * return text and touch no file.
 */
#include "analysis/BandLayout.h"
#include "cli/Batch.h"
#include "cli/Commands.h"
#include "cli/Format.h"
#include "cli/Json.h"
#include "cli/Targets.h"
#include "library/TargetLibrary.h"
#include "offline/CurveFiles.h"
#include "offline/Messages.h"
#include "offline/Playback.h"
#include "offline/References.h"

#include <algorithm>

namespace qmz::cli
{
namespace fs = std::filesystem;

namespace
{
    // A false return from the library ends the command here, so the lines that name the saved file
    // are printed only after a save that worked.
    void save (const TargetDestination& d, const corvanel::Curve& curve, std::ostream& out)
    {
        if (!corvanel::TargetLibrary::save (d.folder, d.name, curve, d.speech))
            fail (1, "Could not save the target in " + quoted (d.folder) + ". Is the folder writable?");
        out << "Saved as " << d.name << " (" << (d.speech ? "speech" : "music") << ") in "
            << corvanel::TargetLibrary::fileFor (d.folder, d.name).string()
            << ". It is in My targets, in every project.\n";
    }

    // One row per band the combined target could measure, with a level column for each reference
    // after the four fixed ones. Two references give six fields a row.
    std::string referencesCsv (const std::vector<offline::ReferenceBalance>& refs, const offline::CombinedTarget& t)
    {
        std::string text = "band,centre_hz,target_db,spread_db";
        // Columns carry a number instead of a file name, counted from 1: reference_1_db is
        // refs[0].
        for (size_t r = 0; r < refs.size(); ++r)
            text += ",reference_" + std::to_string (r + 1) + "_db";
        text += "\n";
        const auto& c = corvanel::centres();
        for (int m = 0; m < t.measurable; ++m)
        {
            text += std::to_string (m) + "," + fixed (c[(size_t) m], 2) + "," + fixed (t.combinedDb[(size_t) m], 2) +
                    "," + fixed (t.spreadDb[(size_t) m], 2);
            for (const auto& r : refs)
            {
                // The comma is written before the test, because a reference may have fewer
                // measurable bands than the combination. If the first of two stops short of this
                // band, its cell stays empty and the second level still lands in its own column.
                text += ',';
                if (m < r.measurable)
                    text += fixed (r.levelledDb[(size_t) m], 2);
            }
            text += "\n";
        }
        return text;
    }

    // The odd argument is the index of the farthest reference, worked out once by the caller. Both
    // references and levels_db follow the order of refs, so levels_db[1] in a band belongs to
    // references[1].
    std::string referencesJson (const std::vector<offline::ReferenceBalance>& refs, const offline::CombinedTarget& t,
                                const TargetDestination& d, const char* combine, size_t odd, const std::string& saved)
    {
        JsonWriter j;
        j.beginObject();
        j.key ("tool").string ("qm-zuvavu");
        j.key ("version").string (QMZ_VERSION_STRING);
        j.key ("command").string ("target");
        j.key ("name").string (d.name);
        j.key ("mode").string (d.speech ? "speech" : "music");
        j.key ("combine").string (combine);
        j.key ("saved").string (saved);
        j.key ("references").beginArray();
        for (size_t r = 0; r < refs.size(); ++r)
        {
            j.beginObject();
            j.key ("input").string (refs[r].file.string());
            j.key ("frames").integer (refs[r].frames);
            j.key ("distance_db").number (t.distanceDb[r], 2);
            // With one reference there is nothing to be farther than, so the flag stays false;
            // from two up, one entry is true.
            j.key ("farthest").boolean (refs.size() > 1 && r == odd);
            j.endObject();
        }
        j.endArray();
        j.key ("bands").beginArray();
        const auto& c = corvanel::centres();
        for (int m = 0; m < t.measurable; ++m)
        {
            j.beginObject();
            j.key ("hz").number (c[(size_t) m], 1);
            j.key ("target_db").number (t.combinedDb[(size_t) m], 2);
            j.key ("spread_db").number (t.spreadDb[(size_t) m], 2);
            j.key ("levels_db").beginArray();
            for (const auto& r : refs)
            {
                // Null keeps the array as long as references. Leaving the value out would shift
                // the later levels onto the wrong recording.
                if (m < r.measurable)
                    j.number (r.levelledDb[(size_t) m], 2);
                else
                    j.null();
            }
            j.endArray();
            j.endObject();
        }
        j.endArray();
        j.endObject();
        return j.text();
    }
} // namespace

void runTargetFromReferences (const Options& o, std::ostream& out, std::ostream& err, bool progress)
{
    if (o.get ("--from"))
        fail (2, "--from picks where one recording is learned from; references are heard whole.");
    const auto d = targetDestination (o);
    const auto how = o.get ("--combine").value_or ("median");
    if (how != "median" && how != "mean")
        fail (2, "The option --combine takes median or mean, not \"" + how + "\".");
    const auto files = namedAudioFiles (o);
    // With --json the readable report moves to err, so out holds the JSON document alone and can
    // be piped into a parser.
    const bool json = o.flags.count ("--json") != 0;
    std::ostream& prose = json ? err : out;

    // The CSV is registered before any recording is heard. The pointer stays null when none was
    // asked for, which is what the later steps test, and it refers to an entry owned by outputs.
    offline::OutputSet outputs;
    const auto csvPath = o.get ("--csv");
    offline::PendingFile* csv = csvPath ? &outputs.add (*csvPath) : nullptr;

    std::vector<offline::ReferenceBalance> refs;
    for (const auto& file : files)
    {
        // The opened input lives for one turn of the loop, so one recording is open at a time and
        // just its balance is kept.
        const auto opened = openInput (file, err);
        refs.push_back (offline::referenceBalance (*opened, err, progress));
        prose << describe (*opened) << ": " << refs.back().frames << " analysed frames.\n";
    }
    const auto t = offline::combineReferences (refs, how == "mean" ? offline::Combine::mean : offline::Combine::median,
                                               d.speech ? corvanel::Mode::Speech : corvanel::Mode::Music, d.name);
    // The first of equal maxima is taken: distances of 1.2, 3.4 and 3.4 give index 1.
    const size_t odd = (size_t) (std::max_element (t.distanceDb.begin(), t.distanceDb.end()) - t.distanceDb.begin());

    prose << "The " << how << " of " << refs.size() << (refs.size() == 1 ? " reference" : " references")
          << ", band by band. Each one's RMS distance from it:\n";
    // The printed list marks the farthest from three references up, the JSON from two.
    for (size_t r = 0; r < refs.size(); ++r)
        prose << "  " << fixed (t.distanceDb[r], 2) << " dB  " << refs[r].file.string()
              << (refs.size() > 2 && r == odd ? "  (the farthest)" : "") << "\n";
    // The search ends at t.measurable, so bands past it cannot win. Spreads of 2.0, 6.5 and 3.1
    // give index 1, and the centre of band 1 is the frequency printed.
    const auto widest = std::max_element (t.spreadDb.begin(), t.spreadDb.begin() + t.measurable) - t.spreadDb.begin();
    if (refs.size() > 1)
        prose << "They differ most at " << fixed (corvanel::centres()[(size_t) widest], 0) << " Hz, by "
              << fixed (t.spreadDb[(size_t) widest], 1) << " dB.\n";

    if (csv != nullptr)
        offline::writeText (*csv, referencesCsv (refs, t));
    // The CSV takes its place before the target is saved, so a save that fails leaves the CSV
    // behind, without its "Wrote" line.
    outputs.commit();
    save (d, t.curve, prose);
    if (csv != nullptr)
        prose << "Wrote " << offline::shownName (csv->target()) << "\n";
    // Comes last, so a failure in any earlier step leaves no report of a finished target on out.
    if (json)
        out << referencesJson (refs, t, d, how == "mean" ? "mean" : "median", odd,
                               corvanel::TargetLibrary::fileFor (d.folder, d.name).string())
            << std::flush;
}

// The caller must have seen --curve, as its value is dereferenced straight away.
void runTargetFromCurve (const Options& o, std::ostream& out)
{
    const auto d = targetDestination (o);
    const fs::path file (*o.get ("--curve"));
    const auto read = offline::readCurveFile (file, o.get ("--column").value_or (""));
    if (!read.ok())
        fail (1, read.error);
    const auto curve = offline::targetFromPoints (read.points, d.name);
    // front and back need at least one point; they count on a read that is ok holding one.
    out << "Read " << read.points.size() << " points from " << quoted (file) << " ("
        << fixed (read.points.front().first, 0) << " Hz to " << fixed (read.points.back().first, 0)
        << " Hz), levelled over 200 Hz to 4 kHz.\n";
    save (d, curve, out);
}

// A saved target wins over a built-in one of the same name, because the built-ins are compared
// only while curve is still empty.
void runTargetExport (const Options& o, std::ostream& out)
{
    const auto nameArg = o.get ("--export");
    const auto outArg = o.get ("--curve-out");
    if (!nameArg || !outArg)
        fail (2, "Writing a target as a table takes both --export NAME and --curve-out FILE.csv.");
    std::optional<corvanel::Curve> curve;
    if (const auto saved = corvanel::TargetLibrary::find (corvanel::TargetLibrary::folder(), *nameArg))
        curve = saved->curve;
    // Music is searched before Speech and the first match stays, since later turns find curve
    // filled. Warm, which the help lists for both modes, therefore gives the music one. Letter
    // case is ignored here.
    for (const auto mode : { corvanel::Mode::Music, corvanel::Mode::Speech })
        for (const auto& builtin : corvanel::curvesFor (mode))
            if (!curve && lower (builtin.name) == lower (*nameArg))
                curve = builtin;
    if (!curve)
        fail (1, "There is no saved or built-in target called \"" + *nameArg + "\".");
    offline::checkOutputPath (*outArg, {}, "--curve-out");
    offline::OutputSet outputs;
    offline::writeText (outputs.add (*outArg), offline::curveTable (*curve));
    outputs.commit();
    out << "Wrote " << curve->points.size() << " points of " << curve->name << " to " << offline::shownName (*outArg)
        << "\n";
}
} // namespace qmz::cli
