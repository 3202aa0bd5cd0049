#pragma once

#include <array>
#include <cstddef>

namespace corvanel
{
/** What the engines and the plans that drive them must agree on: how many EQ bands there are, where the six broad
    bands of the multiband layer split, and where the suppressor's sensitivities sit. It lives beside the engines,
    which know nothing of plans, so that analysis/ (the analyser, the plan, the planning) and dsp/ read the one copy. */

// The EQ layer's bell bands: one per EQ move of a plan.
inline constexpr int numEqBands = 6;

/** The six broad bands 20-80, 80-250, 250-800, 800-2500, 2500-7000 and 7000-20000 Hz: the analyser's broad
    measurement, the multiband layer's bands and the plan's multiband moves. mbEdges are the five split
    frequencies. */
inline constexpr int numBroadBands = 6;
inline constexpr std::array<float, numBroadBands - 1> mbEdges{ 80.0f, 250.0f, 800.0f, 2500.0f, 7000.0f };

// The frequencies at which the suppressor's ten sensitivities are given.
inline constexpr std::array<float, 10> sensitivityFreqs{ 30.0f,   60.0f,   120.0f,  250.0f,  500.0f,
                                                         1000.0f, 2000.0f, 4000.0f, 7000.0f, 12000.0f };
inline constexpr int numSensitivities = static_cast<int> (sensitivityFreqs.size());

/** The highest frequency a layer designs a filter at, as a share of the sample rate: nearer the Nyquist frequency
    a bell or a crossover bends out of shape. The EQ and the multiband engine clamp to it, and no plan places a move
    above it. */
inline constexpr double designLimitRatio = 0.45;
} // namespace corvanel
