#include "cli/Commands.h"
#include "cli/Format.h"
#include "cli/GraphPicture.h"
#include "cli/InputOutput.h"
#include "cli/Targets.h"
#include "offline/Playback.h"

namespace qmz::cli
{
namespace fs = std::filesystem;

namespace
{
    corvanel::Verdict requireSignal (const Playback& p, const corvanel::MeterSettings& settings, const InputAudio& in)
    {
        if (p.clock->before.history.empty())
            fail (1, quoted (in.path) + " is silent: there is nothing to measure.");
        return corvanel::verdictOf (p.clock->before, settings);
    }
} // namespace

void runAnalyse (const Options& o, std::ostream& out, std::ostream& err, bool progress, FileReport& report)
{
    const Resolved r = resolveSettings (o);
    report.noteSettings (r.meter);
    const fs::path file (o.positional[0]);
    if (const auto csvPath = o.get ("--csv"))
        checkOutputPath (*csvPath, file, "--csv");
    const auto picture = pictureRequest (o, file);
    if (std::error_code error;
        picture && o.get ("--csv") &&
        fs::weakly_canonical (picture->path, error) == fs::weakly_canonical (*o.get ("--csv"), error))
        fail (2, "The picture and the CSV cannot be the same file.");
    const auto opened = openAudio (file, err);
    InputAudio& in = *opened;
    report.noteInput (in);
    // The CSV and the picture are put in place together once both are complete.
    OutputSet outputs;
    const auto csvPath = o.get ("--csv");
    PendingFile* csv = csvPath ? &outputs.add (*csvPath) : nullptr;
    PendingFile* png = picture ? &outputs.add (picture->path) : nullptr;

    const auto settings = pictureSettings (r.meter);
    corvanel::LoudnessMeter loudness (in.sampleRate, in.channels);
    const Playback whole = play (in, 0, in.length, err, progress, "Reading", -1, 0, nullptr,
                                 picture ? &settings : nullptr, false, &loudness);
    const corvanel::Verdict v = requireSignal (whole, r.meter, in);
    if (png != nullptr)
    {
        auto record = graphRecord (*whole.picture, whole.clock->isHeld(), r.meter, in.sampleRate);
        showVerdict (record, v);
        writePicture (*png, record, *picture);
    }

    out << describe (in) << "\n";
    report.before = v;
    report.loudnessBefore = loudness.report();
    printVerdict (out, "", v);
    out << "Loudness: " << loudnessText (*report.loudnessBefore) << "\n";

    if (csv != nullptr)
    {
        std::string text = "band,centre_hz,measured_db,target_db,deviation_db\n";
        const auto& c = corvanel::centres();
        for (size_t m = 0; m < c.size(); ++m)
            text += std::to_string (m) + "," + fixed (c[m], 2) + "," + fixed (v.averaged[m], 2) + "," +
                    fixed (v.target[m], 2) + "," + fixed (v.deviation[m], 2) + "\n";
        writeText (*csv, text);
    }
    outputs.commit();
    for (const PendingFile* pending : { csv, png })
        if (pending != nullptr)
        {
            out << "Wrote " << shownName (pending->target()) << "\n";
            report.written.push_back (pending->target().string());
        }
}

void checkAnalyse (const Options& o)
{
    resolveSettings (o);
}
} // namespace qmz::cli
