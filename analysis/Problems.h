#pragma once

#include "analysis/BandLayout.h"
#include "analysis/Plan.h"

#include <array>
#include <vector>

namespace corvanel
{
// One contiguous stretch of the spectrum that lies too far from the target.
struct Problem
{
    int rank = 0;         // 1 for the biggest
    float freq = 0.0f;    // Hz, centre of the peak band
    float db = 0.0f;      // deviation at the peak band; positive = too loud
    float octaves = 0.0f; // width in bands / 12
};

// Regions of the deviation beyond the tolerance, biggest (by excess area) first, at most maxCount.
// Only the measured range of the bands below bandCount (the measurable ones) counts: a region starts and ends
// inside it.
std::vector<Problem> findProblems (const Spectrum& deviation, float tolerance, int maxCount,
                                   int bandCount = numSpectrumBands);

// Up to six bell moves for the EQ layer, lowest frequency first, each on a band below bandCount.
std::vector<EqBand> suggestEq (const Spectrum& deviation, float tolerance, int bandCount = numSpectrumBands);
} // namespace corvanel
