#pragma once

#include "dsp/LayerLayout.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace corvanel
{
/** The band layout that the whole analysis side shares: the analyser measures in it, targets are sampled on it,
    the problem finder, Learn, the target library and the window all read spectra as arrays of it. */

inline constexpr int numSpectrumBands = 120;

// Element m belongs to the band centred at 20 * 2^(m / 12) Hz. Linear powers inside the analyser, dB elsewhere.
using Spectrum = std::array<float, numSpectrumBands>;

// A band reaches from centre / bandEdgeRatio to centre * bandEdgeRatio: a sixth of an octave either side.
inline constexpr float bandEdgeRatio = 1.12246203f;

// Band centres, 20 Hz to about 19.3 kHz, twelve to the octave: band m is at 20 * 2^(m / 12) Hz.
const Spectrum& centres();

// The band whose centre is nearest a frequency (in octaves), held within the bands.
int nearestBand (float hz) noexcept;

/** The anchoring range: the bands whose centre lies between 200 Hz and 4 kHz (bands 40 to 91). Spectra and targets
    are levelled against each other over it and nowhere else, so loudness never counts, only tilt and bumps. */
inline constexpr float anchorLowHz = 200.0f;
inline constexpr float anchorHighHz = 4000.0f;
inline constexpr int anchorLowBand = 40;
inline constexpr int anchorHighBand = 91;
inline constexpr int numAnchorBands = anchorHighBand - anchorLowBand + 1;

constexpr bool inAnchorRange (float centreHz) noexcept
{
    return centreHz >= anchorLowHz && centreHz <= anchorHighHz;
}

/** The measured range: the bands whose centre lies between 40 Hz and 16 kHz. The distance from the target, the
    problem finder and the broad multiband moves look only here; below it is rumble, above it air that few
    playback systems and fewer ears reproduce. */
inline constexpr float measuredLowHz = 40.0f;
inline constexpr float measuredHighHz = 16000.0f;

constexpr bool inMeasuredRange (float centreHz) noexcept
{
    return centreHz >= measuredLowHz && centreHz <= measuredHighHz;
}

/** The bands a recording at sampleRate can hold: those that lie wholly below its Nyquist frequency, their upper edge
    at or below half the rate. Above it the analyser reads only its floor, which measures nothing, not silence; so
    whatever judges or plans from a spectrum (the anchoring, the distance, the problems, Learn's layers, a learned
    target, the graph) leaves those bands out. They always run from band 0 up: band m is measurable when
    m < measurableBands (sampleRate). Every band is from 44.1 kHz up; at 32 kHz the top six (from 14.5 kHz) are not,
    at 22.05 kHz the top twelve (from 10.2 kHz). A rate that is not a positive number counts every band, as the
    analyser's default rate does. Each measurable band's centre lies below the layers' design limit
    (designLimitRatio, dsp/LayerLayout.h), so a move placed on one is designed where it was planned. */
int measurableBands (double sampleRate) noexcept;

/** All seven edges of the six broad bands (numBroadBands, split at mbEdges: dsp/LayerLayout.h, which the
    multiband engine reads too). */
inline constexpr float broadBandsLowHz = 20.0f;
inline constexpr float broadBandsHighHz = 20000.0f;
inline constexpr std::array<float, numBroadBands + 1> broadBandEdges{ broadBandsLowHz, mbEdges[0], mbEdges[1],
                                                                      mbEdges[2],      mbEdges[3], mbEdges[4],
                                                                      broadBandsHighHz };

/** The mean of value(m) over the bands below bandCount whose centre inRange accepts, summed in Sum from the lowest
    band up; 0 when no band qualifies. */
template <typename Sum, typename InRange, typename Value>
Sum bandMean (InRange inRange, Value value, int bandCount = numSpectrumBands)
{
    const auto& c = centres();
    const std::size_t end = bandCount < 0 ? 0 : std::min (c.size(), static_cast<std::size_t> (bandCount));
    Sum sum = 0;
    int count = 0;
    for (std::size_t m = 0; m < end; ++m)
        if (inRange (c[m]))
        {
            sum += value (m);
            ++count;
        }
    return count > 0 ? sum / static_cast<Sum> (count) : Sum (0);
}

// One value per broad band (the analyser's linear powers of one frame, the planner's gains in dB).
using BroadBands = std::array<float, numBroadBands>;
} // namespace corvanel
