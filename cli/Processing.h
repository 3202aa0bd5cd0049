#pragma once

#include "analysis/Curves.h"
#include "analysis/Loudness.h"
#include "analysis/Plan.h"
#include "cli/AudioFiles.h"
#include "cli/EditorClock.h"
#include "cli/Options.h"

#include <cstdint>
#include <memory>
#include <ostream>

namespace qmz::cli
{
// Strength and the three layer switches, from --strength and the --no-... flags.
struct ProcessSettings
{
    float strength = 100.0f;
    bool useEq = true, useSup = true, useMb = true;
};

ProcessSettings processSettings (const Options& o);

struct Processed
{
    std::unique_ptr<EditorClock> clock;
    int latency = 0;
    corvanel::LoudnessReport loudness; // of the output as written
};

/** The whole file through CorvanelProcessor::processBlock in blocks of blockSize, the plan applied as Learn's
    hand-over applies it; the reported latency is skipped at the start and flushed with silence at the end, so the
    output lines up with the input. The After analyser follows the processor's output as the window does; ticks
    before analyseFrom keep only the timing. The output is multiplied by gain (linear) and measured for loudness,
    then written to output unless that is null. */
Processed process (InputAudio& in, const corvanel::Plan& plan, const ProcessSettings& s, corvanel::Mode mode,
                   std::int64_t analyseFrom, AudioOutput* output, float gain, std::ostream& err, bool progress,
                   const char* label = "Processing");
} // namespace qmz::cli
