#pragma once

#include "analysis/MixSpectrum.h"

#include <string>
#include <utility>
#include <vector>

namespace corvanel
{
/** A target: a smooth curve of level against frequency. Only differences between levels matter, because every use
    goes through anchored(), which moves the curve as a whole. A curve with fewer than two points is unusable. */
struct Curve
{
    std::string name;
    std::vector<std::pair<float, float>> points; // (frequency in Hz, level in dB), ascending frequency

    bool operator== (const Curve&) const = default;
};

// The value of the mode parameter; any non-zero value counts as Speech.
enum class Mode
{
    Music = 0,
    Speech = 1
};

inline Mode modeFromIndex (int index) noexcept
{
    return index != 0 ? Mode::Speech : Mode::Music;
}

// The five Music targets, in the order of the target choices 0 to 4.
const std::vector<Curve>& builtinCurves();

// The five Speech targets, in the order of the target choices 0 to 4.
const std::vector<Curve>& speechCurves();

// The table for a mode.
const std::vector<Curve>& curvesFor (Mode mode);

// The user's own target: its place in the target switch, after the mode's five built-in targets, and its name where
// it has none of its own.
inline constexpr int mineTarget = 5;
inline constexpr const char* mineName = "Mine";

// The six names of the target switch: the mode's five built-in targets, then mineName.
std::vector<std::string> targetNames (Mode mode);

// The curve's level at every band centre, before anchoring: log-frequency interpolation between the enclosing
// points, the end points' levels beyond them, 0 everywhere for a curve without points.
Spectrum sampleCurve (const Curve& curve);

// The mean of a dB spectrum over the anchoring range, the bands whose centre lies between 200 Hz and 4 kHz, of the
// bands below bandCount (the measurable ones, measurableBands).
float anchorMean (const Spectrum& spectrumDb, int bandCount = numSpectrumBands);

// The curve on the band layout, moved so that its mean over the anchoring range of the bands below bandCount equals
// that of the spectrum (dB).
Spectrum anchored (const Spectrum& spectrumDb, const Curve& curve, int bandCount = numSpectrumBands);

// "frequency,level;" for every point, two decimals each.
std::string curveToString (const Curve& curve);

/** Reads the text form into a curve called name. Never fails: a piece without two parts, with a frequency that is
    not above 0, or with a number that is not finite, is skipped. Points are neither sorted nor limited. */
Curve curveFromString (const std::string& text, const std::string& name);
} // namespace corvanel
