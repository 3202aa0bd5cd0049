#pragma once

#include "analysis/Curves.h"
#include "analysis/MixSpectrum.h"
#include "offline/AudioFiles.h"

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace qmz::offline
{
// One reference recording's balance over its whole length: the mean in dB of every frame the analyser measured
// (silence held, as the window holds it), levelled to 0 dB over the anchoring range.
struct ReferenceBalance
{
    std::filesystem::path file;
    corvanel::Spectrum levelledDb{};
    int measurable = corvanel::numSpectrumBands; // bands the recording's rate holds
    int frames = 0;                              // analysed frames averaged
};

enum class Combine
{
    median, // band by band; one odd reference moves the result least
    mean
};

// The target that several references make, and how each stands against it.
struct CombinedTarget
{
    corvanel::Curve curve;           // as a learned target: 60 points, levelled
    corvanel::Spectrum combinedDb{}; // band by band, before the curve's smoothing
    int measurable = 0;              // bands at least one reference holds
    std::vector<double> distanceDb;  // per reference: RMS difference from combinedDb over the bands it holds
    corvanel::Spectrum spreadDb{};   // per band: highest minus lowest reference level there (0 with one reference)
};

/** Plays the whole file through the Before analyser, in stretches that each start a second early so the smoother
    has settled, and averages every analysed frame. Fails (ToolError) when under a second of it was sound. */
ReferenceBalance referenceBalance (InputAudio& in, std::ostream& err, bool progress);

/** Combines the references band by band; a band counts only the references that hold it, and above every
    reference's bands the curve follows the mode's first built-in target, as a learned target does. The median of an
    even count is the mean of its middle two. */
CombinedTarget combineReferences (const std::vector<ReferenceBalance>& references, Combine how, corvanel::Mode mode,
                                  const std::string& name);
} // namespace qmz::offline
