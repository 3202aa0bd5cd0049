#pragma once

#include "analysis/BandLayout.h"
#include "analysis/Curves.h"
#include "analysis/Plan.h"

#include <array>
#include <vector>

namespace corvanel
{
// What the static multiband step found; Learn reads both arrays afterwards.
struct MultibandStatic
{
    BroadBands bandMedian{}; // median deviation per broad band, 0 when the band has no usable bands
    BroadBands staticGain{}; // gain chosen per broad band after the mode limits, 0 when none
};

// Fewest frames from which the dynamic multiband moves, the de-esser's measurements and the suppressor
// are derived.
inline constexpr size_t minPlanningFrames = 30;

/** The planners read only the bands below bandCount, those the recording can hold (measurableBands). */

// Broad static moves from the median deviation of each band; sets each mb[b].gain. A broad band without a band
// that speaks for it stays at 0 dB.
MultibandStatic planMultibandStatic (const Spectrum& deviation, Mode mode, float tolerance, Plan& plan,
                                     int bandCount = numSpectrumBands);

// Modelled static response of the multiband layer at f Hz for the six band gains.
float multibandResponseDb (const BroadBands& gains, float f);

// Bands that are too loud only now and then get a downward move; also sets every mb[b].on.
// bandFrames: the six linear broad-band powers per analysed frame, oldest first.
void planMultibandDynamic (const std::vector<BroadBands>& bandFrames, const BroadBands& bandMedian, Mode mode,
                           float tolerance, Plan& plan, int bandCount = numSpectrumBands);

// Speech only: switches the de-esser on and, given enough frames (dB spectra), places and sizes it.
void planDeEsser (const std::vector<Spectrum>& frames, Plan& plan, int bandCount = numSpectrumBands);

// The suppressor's sensitivities from how far bands poke out of their surroundings; reads the plan's
// multiband gains, so call it last. A sensitivity point without a band around it stays unwatched.
void planSuppressor (const std::vector<Spectrum>& frames, Mode mode, float tolerance, Plan& plan,
                     int bandCount = numSpectrumBands);
} // namespace corvanel
