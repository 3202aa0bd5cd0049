#pragma once

#include "analysis/Loudness.h"
#include "analysis/TruePeakLimiter.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvanel
{

/** A delivery's loudness: the integrated loudness to reach and the true peak not to pass. */
struct LoudnessGoal
{
    double targetLufs = -16.0;
    double ceilingDb = -1.0;
    // Without the limiter the gain stops where the true peak reaches the ceiling.
    bool limiter = true;
};

/** A named delivery: "podcast" (-16 LUFS, -1 dBTP), "streaming" (-14, -1), "broadcast" (EBU R128: -23, -1) and
    "atsc" (ATSC A/85: -24, -2). Empty for any other name. */
std::optional<LoudnessGoal> namedLoudnessGoal (const std::string& name);

// The named deliveries in the order the help lists them.
const std::vector<std::string>& loudnessGoalNames();

/** Where the search for a loudness left a signal. */
struct LoudnessFit
{
    double gainDb = 0.0;
    // The gain stopped where the true peak met the ceiling (no limiter, or a signal the limiter cannot raise).
    bool stoppedAtCeiling = false;
    // The limiter runs on the output; its report says how much it did.
    bool limited = false;
    LimiterReport limiting;
    // The output as the loudness meter reads it.
    LoudnessReport output;
    // The detector's values over the signal when the limiter runs, read once by the search and again by the render.
    std::vector<float> latePeaks;

    // Whether the output lies within this of the target.
    static constexpr double toleranceLu = 0.3;
    bool reached (const LoudnessGoal& goal) const;
};

/** Reductions beyond these are worth a warning: a voice or a mix limited this much is audibly squashed. */
constexpr double limitingWarnDb = 6.0;
constexpr double limitingWarnShare = 0.25;
bool limitingIsHeavy (const LimiterReport& r);

/** Finds the gain that brings the signal (one or two channels, as measured in `measured`) to the goal.

    Without the limiter: one static gain, stopped at the ceiling. With it: the gain alone where that keeps the true
    peak below the ceiling; otherwise the gain is searched (a secant on the output's integrated loudness, each try
    limited and measured whole by the meter) until the limited output reads within a twentieth of a decibel of the
    target, or as near as it can come. A signal below the gate keeps its level. */
LoudnessFit fitLoudness (const std::vector<std::vector<float>>& signal, double sampleRate,
                         const LoudnessReport& measured, const LoudnessGoal& goal);

/** The signal at the fit's gain (and through the limiter when the fit says so), in blocks, aligned with the input
    and just as long: what fitLoudness measured. */
void renderLoudness (const std::vector<std::vector<float>>& signal, double sampleRate, const LoudnessGoal& goal,
                     const LoudnessFit& fit, const std::function<void (const float* const*, int)>& take);

} // namespace corvanel
