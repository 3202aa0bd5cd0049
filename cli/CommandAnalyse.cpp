/*
 * Measures one audio file, or a stretch of it, and reports its balance verdict and loudness, with
 * a CSV and a picture on request. Settings and output paths are checked before the audio is
 * opened; a single playback pass then fills the frame log, the loudness meter and the picture data
 * together. The verdict is worked out from the log, and the text, CSV and picture all draw on that
 * one result. Output files stay pending until the commit near the end.
 */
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
    // An empty log ends the command here, so a verdict is only taken from at least one logged
    // frame; stretch changes nothing but the wording.
    corvanel::Verdict requireSignal (const corvanel::FrameLog& log, const corvanel::MeterSettings& settings,
                                     const InputAudio& in, bool stretch)
    {
        if (log.count == 0)
            fail (1,
                  quoted (in.path) + (stretch ? " is silent there" : " is silent") + ": there is nothing to measure.");
        return corvanel::verdictOfLog (log, in.sampleRate, settings);
    }

    // --from and --to: the stretch to judge, in samples; the whole file without them.
    std::pair<std::int64_t, std::int64_t> stretchOf (const Options& o, const InputAudio& in)
    {
        const double length = (double) in.length / in.sampleRate;
        std::int64_t from = 0, to = in.length;
        if (const auto text = o.get ("--from"))
        {
            // A negative start is the helper's sign that the time lies past the end.
            from = blockStartAt (in, optionNumber ("--from", *text, 0.0, 1e9));
            if (from < 0)
                fail (2, "--from " + *text + " is past the end of " + quoted (in.path) + " (" + clockTime (length) +
                             " long).");
        }
        if (const auto text = o.get ("--to"))
        {
            const double seconds = optionNumber ("--to", *text, 0.0, 1e9);
            // At 48000 Hz, --to 2.5 gives sample 120000; an end beyond the file is cut to its
            // length, not refused.
            to = std::min (in.length, (std::int64_t) std::llround (seconds * in.sampleRate));
            // Equality fails too, so --to 0 is refused even without --from.
            if (to <= from)
                fail (2, "--to " + *text + " must come after the start of the stretch (" +
                             clockTime ((double) from / in.sampleRate) + ").");
        }
        return { from, to };
    }
} // namespace

// Reads the first positional argument unchecked, so the caller must supply one.
void runAnalyse (const Options& o, std::ostream& out, std::ostream& err, bool progress, FileReport& report)
{
    Resolved r = resolveSettings (o);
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
    if (r.detectMode)
    {
        // Detection needs the opened audio, so the settings are noted a second time once the mode
        // is known.
        r.detectedMode (detectMode (in));
        report.noteSettings (r.meter);
        report.modeGuess = r.guess;
    }
    // The CSV and the picture are put in place together once both are complete.
    OutputSet outputs;
    const auto csvPath = o.get ("--csv");
    // Null means not asked for. Both pointers are used until the end, so adding the second file
    // must not move the first.
    PendingFile* csv = csvPath ? &outputs.add (*csvPath) : nullptr;
    PendingFile* png = picture ? &outputs.add (picture->path) : nullptr;

    const auto settings = pictureSettings (r.meter);
    corvanel::LoudnessMeter loudness (in.sampleRate, in.channels);
    // The verdict is the average balance of every frame that holds sound, of the whole file or of the stretch
    // asked for (played from a second before it, so that the analyser has settled when it starts).
    const auto [from, to] = stretchOf (o, in);
    // False when --to reaches past the end and the start is 0: that counts as the whole file.
    const bool stretch = from > 0 || to < in.length;
    corvanel::FrameLog log;
    const Playback whole = play (in, stretch ? preRollStart (from, in.sampleRate) : 0, to, err, progress, "Reading", -1,
                                 0, nullptr, picture ? &settings : nullptr, false, &loudness, &log, from);
    const corvanel::Verdict v = requireSignal (log, r.meter, in, stretch);
    if (png != nullptr)
    {
        // The picture data is dereferenced unchecked: png is set only when picture is, and then
        // play was given the picture settings.
        auto record = graphRecord (*whole.picture, whole.clock->isHeld(), r.meter, in.sampleRate);
        showVerdict (record, v);
        writePicture (*png, record, *picture);
    }

    out << describe (in) << "\n";
    if (r.guess)
        out << modeLine (*r.guess) << "\n";
    if (stretch)
        out << "Judged from " << clockTime ((double) from / in.sampleRate) << " to "
            << clockTime ((double) to / in.sampleRate) << ".\n";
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
    // Files are named as written only after the commit returns.
    outputs.commit();
    for (const PendingFile* pending : { csv, png })
        if (pending != nullptr)
        {
            out << "Wrote " << shownName (pending->target()) << "\n";
            report.written.push_back (pending->target().string());
        }
}

// Resolves the settings as runAnalyse does and drops the result, so bad ones fail without audio
// being opened.
void checkAnalyse (const Options& o)
{
    resolveSettings (o);
}
} // namespace qmz::cli
