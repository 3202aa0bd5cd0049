#pragma once

#include "analysis/Loudness.h"
#include "analysis/ModeDetector.h"
#include "analysis/Plan.h"
#include "analysis/TruePeakLimiter.h"
#include "analysis/Verdict.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qmz::offline
{
class InputAudio;
}

namespace qmz::cli
{
using offline::InputAudio;

/** Where the loudness target left an output: the gain it took, whether the true-peak ceiling stopped it short, and
    what the limiter did. */
struct LoudnessTargetOutcome
{
    std::string name; // the named target asked for, or empty for a number
    double targetLufs = 0.0, truePeakMaxDb = 0.0;
    bool limiter = true; // --no-limiter: the gain stops at the ceiling
    double gainDb = 0.0;
    std::optional<double> reachedLufs;
    bool stoppedAtCeiling = false;
    std::optional<corvanel::LimiterReport> limiting; // when the limiter ran on the output
};

/** What one command found and did for one input, filled in as the command goes, so that a file that fails part of
    the way through still reports what was known by then. */
struct FileReport
{
    std::string command, input;

    // The input, once opened.
    bool opened = false;
    std::string format;
    int channels = 0, bits = 0;
    double sampleRate = 0.0;
    std::int64_t frames = 0;

    std::string mode, target;
    float forgivenessDb = 0.0f;
    std::optional<corvanel::ModeGuess> modeGuess; // when the recording chose the mode

    std::optional<corvanel::Verdict> before, after;
    std::optional<corvanel::LoudnessReport> loudnessBefore, loudnessAfter;
    std::optional<corvanel::Plan> plan;
    std::string learnMessage;
    std::optional<LoudnessTargetOutcome> loudnessTarget;
    std::vector<std::string> written;
    std::string error;
    double seconds = 0.0;

    void noteInput (const InputAudio& in);
    void noteSettings (const corvanel::MeterSettings& meter);
};

/** The JSON document for a run over these files. Its keys are documented in the README; a test holds the set, so
    that changing it is a deliberate act. */
std::string jsonReport (const std::string& command, const std::vector<FileReport>& files);
} // namespace qmz::cli
