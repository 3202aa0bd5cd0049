#pragma once

#include "analysis/Loudness.h"
#include "analysis/Plan.h"
#include "analysis/Verdict.h"

#include <filesystem>
#include <ostream>
#include <string>

namespace qmz::cli
{
class InputAudio;

// A failure the tool reports: one sentence on standard error and an exit status (2 for usage errors, 1 otherwise).
struct ToolError
{
    int status = 1;
    std::string message;
};

[[noreturn]] void fail (int status, const std::string& message);

inline constexpr const char* plusMinus = "\xC2\xB1";
inline constexpr const char* middleDot = "\xC2\xB7";

// "name" in double quotes for messages.
std::string quoted (const std::filesystem::path& path);

// A number with a fixed count of decimals, written with a full stop whatever locale the process runs in.
std::string fixed (double value, int decimals);

// A duration as minutes, seconds and tenths ("1:05.3").
std::string clockTime (double seconds);

// "+1.5 dB", "-3.0 dB".
std::string signedDb (double value);

// "302 Hz", "2.71 kHz", "13.7 kHz".
std::string hertz (double f);

// The input's name, channels, rate, depth, format and length, for the first line of a report.
std::string describe (const InputAudio& in);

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
