#pragma once

#include "analysis/Curves.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qmz::offline
{
/** Curves that come from other tools: tables of frequency and level (REW and AutoEq exports, CSV written by hand)
    and Equalizer APO's "GraphicEQ:" line, made into targets; and a target written as such a table for them. */

// A curve file is a few kilobytes; anything at or above this is refused before it is read.
inline constexpr std::uintmax_t maxCurveFileBytes = 64 * 1024;

// What a curve file may hold.
inline constexpr double curveLowestHz = 10.0, curveHighestHz = 24000.0, curveLevelLimitDb = 40.0;
inline constexpr int curveFewestPoints = 3;

// The points of a curve file as read, or the one sentence that says what is wrong and where.
struct CurveRead
{
    std::vector<std::pair<double, double>> points; // (Hz, dB), rising frequency
    std::string error;                             // empty when the points are good

    bool ok() const noexcept { return error.empty(); }
};

/** Reads the text of a curve file; label names it in the error ("\"curve.txt\""). Either the first "GraphicEQ:"
    line ("f g; f g; ..."), or a table: one point per line, the fields split by semicolons (a comma inside a field is
    then a decimal comma), else by commas, else by tabs and spaces; empty lines and lines starting with '*' or '#' are
    skipped, and so is one header line before the first point. column picks the level's field by a header's name
    (AutoEq's "raw", "smoothed", ...) or by its number from 1 (the frequency's is 1); empty means the second field.
    Every point is checked: numbers, rising frequency within 10 Hz to 24 kHz, levels within 40 dB of the curve's median
   (a measurement's levels may be absolute), and at least three points. */
CurveRead readCurveText (const std::string& text, const std::string& label, const std::string& column = {});

// The same for a file, which must exist and be smaller than maxCurveFileBytes.
CurveRead readCurveFile (const std::filesystem::path& file, const std::string& column = {});

/** A target from a curve's points: the level at each band, averaged over the band's third of an octave on a
    log-frequency scale (the end points' levels beyond them), levelled and kept at the points a learned target has
    (every other band), exactly as a target learned from a recording. */
corvanel::Curve targetFromPoints (const std::vector<std::pair<double, double>>& points, const std::string& name);

// The curve as a table other tools read: a header line "frequency_hz,level_db", then one point per line.
std::string curveTable (const corvanel::Curve& curve);
} // namespace qmz::offline
