#pragma once

#include "analysis/Curves.h"
#include "analysis/Loudness.h"
#include "analysis/LoudnessTarget.h"
#include "analysis/Plan.h"
#include "analysis/WholeRecording.h"
#include "offline/AudioFiles.h"
#include "picture/AudioTimeClock.h"
#include "plugin/RenderSettings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

namespace qmz::offline
{
// Strength, the three layer switches and the input/output stage's gains, as the window's controls set them.
using ProcessSettings = RenderSettings;

/** Told the fraction done (0 to 1) after every stretch of blocks; returning false stops the processing by throwing
    Cancelled, so that the outputs being written are removed on the way out. */
using ProgressWatch = std::function<bool (double fractionDone)>;

// The processing was stopped by its ProgressWatch.
struct Cancelled
{
};

struct Processed
{
    std::unique_ptr<AudioTimeClock> clock;
    int latency = 0;
    corvanel::LoudnessReport loudness; // of the output as written
    // Every frame the two analysers measured (from analyseFrom on): the whole recording's balance before and after.
    corvanel::FrameLog beforeLog, afterLog;
};

/** The whole file through CorvanelProcessor::processBlock in blocks of blockSize, the plan applied as Learn's
    hand-over applies it; the reported latency is skipped at the start and flushed with silence at the end, so the
    output lines up with the input. The After analyser follows the processor's output as the window does; ticks
    before analyseFrom keep only the timing. The output is multiplied by gain (linear) and measured for loudness,
    then written to output unless that is null, and kept whole in capture unless that is null (for a loudness
    target, whose gain is found on the whole output before anything is written). */
Processed process (InputAudio& in, const corvanel::Plan& plan, const ProcessSettings& s, corvanel::Mode mode,
                   std::int64_t analyseFrom, AudioOutput* output, float gain, std::ostream& err, bool progress,
                   const char* label = "Processing", const ProgressWatch& watch = {},
                   std::vector<std::vector<float>>* capture = nullptr);
/** The same, brought to a loudness: the processed file is kept whole, the gain (and the limiter's work) found on it
    by fitLoudness, and then the output at that gain is written and measured. Told into fit. The watch sees the
    processing as the first nine tenths. */
Processed processToLoudness (InputAudio& in, const corvanel::Plan& plan, const ProcessSettings& s, corvanel::Mode mode,
                             std::int64_t analyseFrom, AudioOutput* output, const corvanel::LoudnessGoal& goal,
                             corvanel::LoudnessFit& fit, std::ostream& err, bool progress,
                             const char* label = "Processing", const ProgressWatch& watch = {});
} // namespace qmz::offline
