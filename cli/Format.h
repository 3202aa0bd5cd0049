#pragma once

#include "analysis/Loudness.h"
#include "analysis/ModeDetector.h"
#include "analysis/Plan.h"
#include "analysis/Verdict.h"
#include "offline/AudioFiles.h"
#include "offline/Messages.h"

#include <filesystem>
#include <ostream>
#include <string>

namespace qmz::cli
{
// The offline layer's types and messages, named here as the tool's own.
using namespace qmz::offline;

inline constexpr const char* plusMinus = "\xC2\xB1";
inline constexpr const char* middleDot = "\xC2\xB7";

// "+1.5 dB", "-3.0 dB".
std::string signedDb (double value);

// "302 Hz", "2.71 kHz", "13.7 kHz".
std::string hertz (double f);

// The input's name, channels, rate, depth, format and length, for the first line of a report.
std::string describe (const InputAudio& in);

// "Mode: speech, detected (pauses 20 % of the time, syllable-rate swings of 5 dB)."
std::string modeLine (const corvanel::ModeGuess& g);

// The message line's summary of an applied plan.
std::string planSummary (const corvanel::Plan& plan);

// "80-250 Hz": the range of one of the multiband layer's six broad bands.
const char* broadBandName (size_t band);

// One line per move of the plan.
void printPlanDetails (std::ostream& out, const corvanel::Plan& plan);

// "-20.3 LUFS, range 4.1 LU, sample peak -3.2 dBFS, true peak -3.0 dBTP".
std::string loudnessText (const corvanel::LoudnessReport& loudness);

// The verdict line after label, then the problems.
void printVerdict (std::ostream& out, const std::string& label, const corvanel::Verdict& v);
} // namespace qmz::cli
