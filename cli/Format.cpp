/*
 * Turns measurements, plans and file details into the text that commands print. Small helpers
 * round and label single values, and the longer summaries and printers are built from them, so a
 * frequency or gain reads the same wherever it appears. The functions keep nothing between calls:
 * they return text or write to the stream they are given.
 */
#include "cli/Format.h"

#include "offline/AudioFiles.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

namespace qmz::cli
{
// The sign is chosen before rounding: 3.0 gives "+3.0 dB" and zero has no sign, but 0.04 still
// gets its plus.
std::string signedDb (double value)
{
    // Built up in steps: the one-expression form trips a false -Wrestrict in GCC 12 once inlined here.
    std::string text = value > 0.0 ? "+" : "";
    text += fixed (value, 1);
    text += " dB";
    return text;
}

// 440 gives "440 Hz", 2500 "2.50 kHz" and 12500 "12.5 kHz".
std::string hertz (double f)
{
    if (f >= 1000.0)
        return fixed (f / 1000.0, f >= 10000.0 ? 1 : 2) + " kHz";
    return fixed (f, 0) + " Hz";
}

std::string modeLine (const corvanel::ModeGuess& g)
{
    const auto reason = g.reason();
    // Only what follows the first ": " is kept; a reason without one is used whole.
    const auto colon = reason.find (": ");
    const std::string grounds = colon == std::string::npos ? reason : reason.substr (colon + 2);
    return std::string ("Mode: ") + (g.mode == corvanel::Mode::Speech ? "speech" : "music") + ", detected (" + grounds +
           "); --mode names it.";
}

std::string describe (const InputAudio& in)
{
    return shownName (in.path.filename()) + " (" + (in.channels == 1 ? "mono" : "stereo") + ", " +
           std::to_string ((long long) in.sampleRate) + " Hz, " + std::to_string (in.bitsPerSample) + "-bit " +
           in.formatName + ", " + clockTime ((double) in.length / in.sampleRate) + ")";
}

std::string planSummary (const corvanel::Plan& plan)
{
    const auto text = corvanel::planSummaryLine (plan);
    return text.empty() ? "nothing to change" : text;
}

const char* broadBandName (size_t band)
{
    static const char* names[] = { "20-80 Hz", "80-250 Hz", "250-800 Hz", "800-2500 Hz", "2.5-7 kHz", "7-20 kHz" };
    // The order must match plan.mb, whose index printPlanDetails passes in; an index past the last
    // name gives "?".
    return band < std::size (names) ? names[band] : "?";
}

// Parts that are off are skipped, so a plan with nothing on prints nothing; a low cut of 0 counts
// as off.
void printPlanDetails (std::ostream& out, const corvanel::Plan& plan)
{
    for (const auto& band : plan.eq)
        if (band.on)
            out << "  EQ " << hertz (band.freq) << ", " << signedDb (band.gain) << ", Q " << fixed (band.q, 2) << "\n";
    if (plan.lowCutHz > 0.0f)
        out << "  low cut at " << hertz (plan.lowCutHz) << "\n";
    for (size_t k = 0; k < plan.mb.size(); ++k)
    {
        const auto& band = plan.mb[k];
        if (!band.on)
            continue;
        out << "  multiband " << broadBandName (k) << ": " << signedDb (band.gain);
        if (band.dynamic)
            out << ", turns down above " << fixed (band.thresholdDb, 1) << " dB at " << fixed (band.ratio, 1) << ":1";
        out << "\n";
    }
    // The depth is held as a fraction: 0.35 prints as 35 %.
    if (plan.supOn)
        out << "  suppressor from " << hertz (plan.supLowHz) << ", depth " << fixed (plan.supDepth * 100.0, 0)
            << " %\n";
    if (plan.deEssOn)
        out << "  de-esser at " << hertz (plan.deEssFreqHz) << ", up to " << fixed (plan.deEssDepthDb, 1) << " dB\n";
}

namespace
{
    std::string levelText (double db, const char* unit)
    {
        // A peak taken in decibels from digital silence is minus infinity; every value that is not
        // finite prints as "-inf".
        return (std::isfinite (db) ? fixed (db, 1) : std::string ("-inf")) + " " + unit;
    }
} // namespace

std::string loudnessText (const corvanel::LoudnessReport& loudness)
{
    // The integrated loudness is optional and may be read only once it is known to be there.
    std::string text = loudness.integrated ? fixed (*loudness.integrated, 1) + " LUFS" : "below the -70 LUFS gate";
    text += ", range " + fixed (loudness.range, 1) + " LU";
    text += ", sample peak " + levelText (loudness.samplePeakDb, "dBFS");
    text += ", true peak " + levelText (loudness.truePeakDb, "dBTP");
    return text;
}

void printVerdict (std::ostream& out, const std::string& label, const corvanel::Verdict& v)
{
    out << label << v.word << "  " << plusMinus << fixed (v.offDb, 1) << " dB from " << v.targetName << "\n";
    if (v.problems.empty())
        out << "  no problems beyond the tolerance\n";
    // The sign of db picks the wording: 3.2 prints "+3.2 dB (too loud)", and a negative value
    // "(too quiet)".
    for (const auto& p : v.problems)
        out << "  " << p.rank << ". " << hertz (p.freq) << "  " << signedDb (p.db)
            << (p.db > 0.0f ? " (too loud)" : " (too quiet)") << "\n";
}
} // namespace qmz::cli
