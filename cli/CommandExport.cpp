/*
 * Turns a saved plan into something other programs can load: filter text, an impulse response WAV,
 * or a filter-chain configuration with its WAV beside it. Options are checked before the plan is
 * read, and the plan is read before an output is registered, so a bad option or plan stops the
 * command early. The chosen branch fills an OutputSet and a list of notes; one commit then puts
 * the files in place and the report follows.
 */
#include "cli/Commands.h"
#include "cli/Format.h"
#include "offline/Export.h"
#include "offline/Messages.h"

namespace qmz::cli
{
namespace fs = std::filesystem;

namespace
{
    // Copies the whole response into a one-channel buffer and writes it in a single call. The
    // audio is finished here, but the caller still has to commit the file.
    void writeImpulseResponse (offline::PendingFile& file, const offline::ImpulseResponse& ir, double rate)
    {
        offline::AudioOutput wav (file, rate, 1, 32);
        juce::AudioBuffer<float> buffer (1, (int) ir.samples.size());
        std::copy (ir.samples.begin(), ir.samples.end(), buffer.getWritePointer (0));
        wav.write (buffer, buffer.getNumSamples());
        wav.finish();
    }
} // namespace

void runExport (const Options& o, std::ostream& out, std::ostream&, bool, FileReport&)
{
    const fs::path planFile (o.positional[0]);
    const auto format = lower (o.get ("--format").value_or (""));
    if (format != "apo" && format != "ir" && format != "pipewire")
        fail (2, "export needs --format apo, ir or pipewire.");
    const auto output = o.get ("--output");
    if (!output)
        fail (2, "export needs an output file: -o FILE.");
    offline::ExportSettings settings;
    if (const auto s = o.get ("--strength"))
        settings.strength = (float) optionNumber ("--strength", *s, 0.0, 100.0);
    if (const auto r = o.get ("--rate"))
        settings.sampleRate = optionNumber ("--rate", *r, 22050.0, 192000.0);
    settings.linearPhase = o.flags.count ("--linear-phase") != 0;
    // The apo branch writes text and designs no impulse response, so a choice of phase would have
    // nothing to act on.
    if (settings.linearPhase && format == "apo")
        fail (2, "--linear-phase concerns the impulse response (--format ir or pipewire).");
    const fs::path target (*output);
    checkOutputPath (target, planFile, "--output");
    if (format == "ir" && !isWritableAudioName (target))
        fail (2, "The impulse response is a WAV file: name it .wav.");
    const auto plan = readPlanFile (planFile);

    offline::OutputSet outputs;
    std::vector<std::string> notes;
    // The names to report, starting with the file the user asked for; the pipewire branch adds its
    // second.
    std::vector<fs::path> written{ target };
    if (format == "apo")
    {
        const auto apo = offline::apoText (plan, settings);
        offline::writeText (outputs.add (target), apo.text);
        notes = apo.notes;
    }
    else
    {
        const auto ir = offline::designImpulseResponse (plan, settings);
        if (format == "ir")
        {
            writeImpulseResponse (outputs.add (target), ir, settings.sampleRate);
            notes = offline::exportNotes (plan, settings.strength);
            // energyKept is a fraction, so 0.999999 is shown as 99.9999000 %.
            notes.push_back (std::to_string (ir.samples.size()) + " samples at " + fixed (settings.sampleRate, 0) +
                             " Hz, " + (settings.linearPhase ? "linear" : "minimum") + " phase" +
                             (ir.latency > 0 ? " (" + std::to_string (ir.latency) + " samples of delay)" : "") +
                             ", holding " + fixed (ir.energyKept * 100.0, 7) + " % of the response's energy.");
            if (ir.preampDb < 0.0)
                notes.push_back ("A preamp of " + fixed (ir.preampDb, 2) +
                                 " dB is folded in, so the largest boost raises nothing above its input's level.");
        }
        else
        {
            // The convolver reads its response from beside the configuration, by absolute path.
            std::error_code error;
            // Only the last extension goes: eq.conf in /data/a gives /data/a/eq-ir.wav, and
            // room.v2.conf gives room.v2-ir.wav. weakly_canonical also accepts a target that does
            // not exist yet.
            const auto irFile =
                fs::weakly_canonical (fs::absolute (target, error), error).replace_extension ("").string() + "-ir.wav";
            written.push_back (irFile);
            writeImpulseResponse (outputs.add (irFile), ir, settings.sampleRate);
            // The configuration must get the very path the WAV is registered under, or it would
            // point to a response that is not there.
            const auto conf = offline::pipewireConf (plan, settings, irFile, ir);
            offline::writeText (outputs.add (target), conf.text);
            notes = conf.notes;
        }
    }
    // Both pipewire files belong to this one commit, and their names are printed only once it has
    // returned.
    outputs.commit();
    for (const auto& file : written)
        out << "Wrote " << offline::shownName (file) << "\n";
    for (const auto& note : notes)
        out << "Note: " << note << "\n";
}
} // namespace qmz::cli
