/*
 * Builds the JSON report from the FileReport records that a run fills in step by step. jsonReport
 * writes the header and one object per file, and writeFile calls the smaller writers for verdicts,
 * loudness and plan. A value that is not known is written as null and its key is kept, so a file
 * that failed early has the same top-level keys as a finished one. JsonWriter works in sequence:
 * each key must be followed by its value, and each begin by its end.
 */
#include "cli/Report.h"

#include "analysis/LoudnessTarget.h"
#include "cli/Format.h"
#include "cli/Json.h"
#include "offline/AudioFiles.h"

namespace qmz::cli
{
namespace
{

    void writeLoudness (JsonWriter& j, const std::optional<corvanel::LoudnessReport>& loudness)
    {
        j.key ("loudness");
        if (!loudness)
        {
            j.null();
            return;
        }
        j.beginObject();
        j.key ("integrated_lufs");
        // The integrated loudness can be missing while the range and peaks exist, as when the
        // sound stays below the gate, so it has its own null.
        if (loudness->integrated)
            j.number (*loudness->integrated, 2);
        else
            j.null();
        j.key ("range_lu").number (loudness->range, 2);
        j.key ("sample_peak_dbfs").number (loudness->samplePeakDb, 2);
        j.key ("true_peak_dbtp").number (loudness->truePeakDb, 2);
        j.endObject();
    }

    void writeVerdict (JsonWriter& j, const char* name, const std::optional<corvanel::Verdict>& verdict,
                       const std::optional<corvanel::LoudnessReport>& loudness)
    {
        j.key (name);
        // Null needs both parts to be missing. With loudness alone the object is still written,
        // with a null verdict and distance and an empty problems array.
        if (!verdict && !loudness)
        {
            j.null();
            return;
        }
        j.beginObject();
        j.key ("verdict");
        if (verdict)
            j.string (verdict->word);
        else
            j.null();
        j.key ("distance_db");
        if (verdict)
            j.number (verdict->offDb, 2);
        else
            j.null();
        j.key ("problems").beginArray();
        if (verdict)
            for (const auto& p : verdict->problems)
            {
                j.beginObject();
                j.key ("rank").integer (p.rank);
                j.key ("hz").number (p.freq, 1);
                j.key ("db").number (p.db, 2);
                j.key ("octaves").number (p.octaves, 2);
                // The sign of db decides: 3.2 is too loud, while -2.0 and exactly 0 are not.
                j.key ("too_loud").boolean (p.db > 0.0f);
                j.endObject();
            }
        j.endArray();
        writeLoudness (j, loudness);
        j.endObject();
    }

    void writePlan (JsonWriter& j, const FileReport& r)
    {
        j.key ("plan");
        if (!r.plan)
        {
            j.null();
            return;
        }
        const auto& plan = *r.plan;
        j.beginObject();
        j.key ("summary").string (corvanel::planSummaryLine (plan));
        j.key ("message");
        if (r.learnMessage.empty())
            j.null();
        else
            j.string (r.learnMessage);
        // This is the same text that --plan-out writes, less the final line break.
        j.key ("text").string (corvanel::planToString (plan));
        j.key ("eq").beginArray();
        // Bands that are off are left out, so a position in this array is not the band's position
        // in the plan.
        for (const auto& band : plan.eq)
            if (band.on)
            {
                j.beginObject();
                j.key ("hz").number (band.freq, 1);
                j.key ("gain_db").number (band.gain, 2);
                j.key ("q").number (band.q, 2);
                j.endObject();
            }
        j.endArray();
        j.key ("low_cut_hz");
        // A low cut of 0 Hz means none, and is written as null so that it cannot be read as a
        // frequency.
        if (plan.lowCutHz > 0.0f)
            j.number (plan.lowCutHz, 1);
        else
            j.null();
        j.key ("multiband").beginArray();
        // The loop counts by index because the band's name comes from its place in the plan, which
        // the skipped bands would otherwise shift.
        for (size_t k = 0; k < plan.mb.size(); ++k)
            if (plan.mb[k].on)
            {
                const auto& band = plan.mb[k];
                j.beginObject();
                j.key ("band").string (broadBandName (k));
                j.key ("gain_db").number (band.gain, 2);
                j.key ("dynamic").boolean (band.dynamic);
                // Threshold and ratio are written only for a dynamic band; for a static one they
                // are null, whatever the plan holds there.
                j.key ("threshold_db");
                if (band.dynamic)
                    j.number (band.thresholdDb, 2);
                else
                    j.null();
                j.key ("ratio");
                if (band.dynamic)
                    j.number (band.ratio, 2);
                else
                    j.null();
                j.endObject();
            }
        j.endArray();
        j.key ("suppressor");
        if (plan.supOn)
        {
            j.beginObject();
            j.key ("from_hz").number (plan.supLowHz, 1);
            // The depth is a fraction in the plan and a percentage here: 0.35 becomes 35.0.
            j.key ("depth_percent").number (plan.supDepth * 100.0, 1);
            j.endObject();
        }
        else
            j.null();
        j.key ("de_esser");
        if (plan.deEssOn)
        {
            j.beginObject();
            j.key ("hz").number (plan.deEssFreqHz, 1);
            j.key ("depth_db").number (plan.deEssDepthDb, 2);
            j.endObject();
        }
        else
            j.null();
        j.endObject();
    }

    void writeFile (JsonWriter& j, const FileReport& r)
    {
        j.beginObject();
        j.key ("input").string (r.input);
        // The known argument decides on null, not the value itself, so a count of 0 from an opened
        // file is still written as 0.
        const auto text = [&] (const char* name, const std::string& value, bool known)
        {
            j.key (name);
            if (known)
                j.string (value);
            else
                j.null();
        };
        const auto count = [&] (const char* name, std::int64_t value, bool known)
        {
            j.key (name);
            if (known)
                j.integer (value);
            else
                j.null();
        };
        text ("format", r.format, r.opened);
        count ("channels", r.channels, r.opened);
        count ("sample_rate", (std::int64_t) r.sampleRate, r.opened);
        count ("bits", r.bits, r.opened);
        count ("frames", r.frames, r.opened);
        j.key ("length_seconds");
        // The rate is set only once the input is opened, so the division waits for that: 441000
        // frames at 44100 give 10.000 seconds.
        if (r.opened)
            j.number ((double) r.frames / r.sampleRate, 3);
        else
            j.null();
        text ("mode", r.mode, !r.mode.empty());
        j.key ("mode_detected");
        // "mode" is the one in use, however it was chosen; this object is filled only when it was
        // detected from the audio, and gives the measures behind the guess.
        if (const auto& g = r.modeGuess)
        {
            j.beginObject();
            j.key ("mode").string (g->mode == corvanel::Mode::Speech ? "speech" : "music");
            j.key ("pause_share").number (g->pauseShare, 3);
            j.key ("syllable_swing_db").number (g->syllableSwingDb, 2);
            j.key ("reason").string (g->reason());
            j.endObject();
        }
        else
            j.null();
        text ("target", r.target, !r.target.empty());
        j.key ("forgiveness_db");
        // Forgiveness has no empty value of its own, so the target's name stands for both:
        // noteSettings sets the two together.
        if (!r.target.empty())
            j.number (r.forgivenessDb, 1);
        else
            j.null();

        writeVerdict (j, "before", r.before, r.loudnessBefore);
        writeVerdict (j, "after", r.after, r.loudnessAfter);
        writePlan (j, r);

        j.key ("loudness_target");
        if (const auto& t = r.loudnessTarget)
        {
            j.beginObject();
            j.key ("target_lufs").number (t->targetLufs, 2);
            j.key ("true_peak_max_dbtp").number (t->truePeakMaxDb, 2);
            j.key ("gain_db").number (t->gainDb, 2);
            j.key ("reached_lufs");
            if (t->reachedLufs)
                j.number (*t->reachedLufs, 2);
            else
                j.null();
            j.key ("stopped_at_ceiling").boolean (t->stoppedAtCeiling);
            j.key ("preset");
            // Null here means that the target was given as a number.
            if (!t->name.empty())
                j.string (t->name);
            else
                j.null();
            j.key ("limiter");
            // Null means that the limiter did not act, whether it was switched off or not needed.
            // The share stays a fraction here: 0.0312 in JSON is the 3.1 % of the prose.
            if (t->limiting)
            {
                j.beginObject();
                j.key ("largest_reduction_db").number (t->limiting->largestReductionDb, 2);
                j.key ("limited_share").number (t->limiting->limitedShare(), 4);
                j.key ("heavy").boolean (corvanel::limitingIsHeavy (*t->limiting));
                j.endObject();
            }
            else
                j.null();
            j.endObject();
        }
        else
            j.null();

        j.key ("written").beginArray();
        for (const auto& path : r.written)
            j.string (path);
        j.endArray();
        j.key ("seconds").number (r.seconds, 3);
        text ("error", r.error, !r.error.empty());
        j.endObject();
    }
} // namespace

void FileReport::noteInput (const InputAudio& in)
{
    // This flag lets writeFile show the fields set below; until then they are written as null.
    opened = true;
    format = in.formatName;
    channels = in.channels;
    bits = in.bitsPerSample;
    sampleRate = in.sampleRate;
    frames = in.length;
}

// May be called more than once: each call replaces all three fields, so the last settings noted
// are the ones reported.
void FileReport::noteSettings (const corvanel::MeterSettings& meter)
{
    mode = meter.mode == corvanel::Mode::Speech ? "speech" : "music";
    target = meter.target.name;
    forgivenessDb = meter.tolerance();
}

std::string jsonReport (const std::string& command, const std::vector<FileReport>& files)
{
    JsonWriter j;
    j.beginObject();
    j.key ("tool").string ("qm-zuvavu");
    j.key ("version").string (QMZ_VERSION_STRING);
    j.key ("command").string (command);
    // Failures are counted while the files are written, so "failed" comes after the array. Three
    // files with one error give three entries and a count of 1.
    int failed = 0;
    j.key ("files").beginArray();
    for (const auto& file : files)
    {
        writeFile (j, file);
        failed += file.error.empty() ? 0 : 1;
    }
    j.endArray();
    j.key ("failed").integer (failed);
    j.endObject();
    return j.text();
}
} // namespace qmz::cli
