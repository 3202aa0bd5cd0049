#pragma once

#include "analysis/BandLayout.h"

#include <array>
#include <string>

namespace corvanel
{
// numEqBands, numBroadBands and the suppressor's sensitivityFreqs come from the layout the engines share.

// One multiband move per broad band.
inline constexpr int numMbBands = numBroadBands;

// One move of the EQ layer.
struct EqBand
{
    bool on = false;
    float freq = 1000.0f; // Hz, 20 to 20000 when read
    float gain = 0.0f;    // dB, -6.5 to 4.5 when read
    float q = 1.0f;       // 0.3 to 8 when read

    bool operator== (const EqBand&) const = default;
};

// One move of the multiband layer.
struct MbBand
{
    bool on = false;
    float gain = 0.0f; // static gain, dB, -8.5 to 8.5 when read
    bool dynamic = false;
    float thresholdDb = -24.0f; // -80 to 0 when read
    float ratio = 2.0f;         // 1 to 8 when read

    bool operator== (const MbBand&) const = default;
};

// The complete corrective recipe; a plain fixed-size value, safe to copy on any thread.
struct Plan
{
    std::array<EqBand, numEqBands> eq{};
    bool supOn = false;
    float supLowHz = 150.0f;     // 60 to 400
    float supDepth = 0.9f;       // 0 to 1
    float supThresholdDb = 1.5f; // 0.5 to 12
    std::array<float, numSensitivities> supSensitivityDb{ -24.0f, -24.0f, -24.0f, -24.0f, -24.0f,
                                                          -24.0f, -24.0f, -24.0f, -24.0f, -24.0f };
    std::array<MbBand, numMbBands> mb{};
    bool deEssOn = false;
    float deEssFreqHz = 6500.0f;   // 3000 to 12000
    float deEssDepthDb = 6.0f;     // 0 to 12
    float deEssThresholdDb = 5.0f; // 1 to 15
    float lowCutHz = 0.0f;         // 0 to 300; 0 means no low cut

    // Exact: two plans that would store as the same text may still differ here.
    bool operator== (const Plan&) const = default;
};

// True when the plan has nothing to apply: no EQ band, suppressor, multiband band, de-esser or low cut.
bool isEmptyPlan (const Plan& plan) noexcept;

/** What the plan does, in the words of the window's message line: the moves that apply joined by "  \u00b7  " (UTF-8),
    e.g. "3 EQ moves  \u00b7  2 broad bands  \u00b7  suppressor"; empty for an empty plan. */
std::string planSummaryLine (const Plan& plan);

// The plan's text form, as stored in the plug-in state.
std::string planToString (const Plan& plan);

/** Reads the text form; never fails. A UTF-8 byte-order mark and white space around the text are skipped, unreadable
    fields keep their defaults, numbers are clamped to their ranges, and a value that is not finite keeps the field's
    default. Only the pieces a plan has are looked at, so even a huge text takes no memory. */
Plan planFromString (const std::string& text);

/** Whether a text is meant as a plan: after the byte-order mark and white space that planFromString skips, it holds
    the five sections (four "|"). planFromString reads anything; this is the check for a text offered as a plan. */
bool isPlanText (const std::string& text);

// Plans count as equal when their texts are equal, so differences below the written precision do not count.
bool plansEqual (const Plan& a, const Plan& b);

/** Where the user stands, which the window's next step and message follow. */
enum class NextStep
{
    nothingSuggested,
    listening,
    suggestionNotApplied,
    suggestionApplied // the suggestion is what plays
};

NextStep nextStepOf (bool listening, const Plan& suggested, const Plan& applied);
} // namespace corvanel
