/*
 * Turns a deviation curve into a ranked list of problem regions, and that list into EQ moves.
 * findProblems walks the bands upward, cuts out stretches of one sign, scores them by excess area
 * and returns the biggest first. suggestEq runs the same search, drops regions that are too broad
 * and dips that are too narrow, and makes bells of the rest, sorted by frequency. Nothing is kept
 * between calls.
 */
#include "analysis/Problems.h"

#include "analysis/BandLayout.h"

#include <algorithm>
#include <cmath>

namespace corvanel
{
namespace
{
    struct Region
    {
        float area = 0.0f;
        int peak = 0;
        int width = 0;
    };
} // namespace

std::vector<Problem> findProblems (const Spectrum& deviation, float tolerance, int maxCount, int bandCount)
{
    const auto& c = centres();
    // Starting a region needs the full tolerance but continuing it only 0.6 of that, so a small
    // ripple does not split it: at tolerance 3, above 3 dB starts and above 1.8 dB continues.
    const float thr = 0.6f * tolerance;
    const int end = std::clamp (bandCount, 0, numSpectrumBands);

    std::vector<Region> regions;
    std::vector<int> plateau;
    int i = 0;
    while (i < end)
    {
        const float d = deviation[(size_t) i];
        // The negated comparison also keeps a NaN band from starting a region.
        if (!inMeasuredRange (c[(size_t) i]) || !(std::abs (d) > tolerance))
        {
            ++i;
            continue;
        }

        const int start = i;
        const bool loud = d > 0.0f;
        Region r;
        r.peak = start;
        int j = start;
        // At tolerance 3, deviations of 2, 4, 5, 2, 1 give one region of 4, 5, 2: width 3, area
        // 2.2 + 3.2 + 0.2 = 5.6. The leading 2 is left out because the scan never looks back.
        while (j < end && c[(size_t) j] <= measuredHighHz && (deviation[(size_t) j] > 0.0f) == loud &&
               std::abs (deviation[(size_t) j]) > thr)
        {
            const float a = std::abs (deviation[(size_t) j]);
            r.area += a - thr;
            if (a > std::abs (deviation[(size_t) r.peak]))
                r.peak = j;
            ++j;
        }
        const int stop = j;
        r.width = stop - start;

        if (r.width > 0)
        {
            // A flat top reports its middle rather than whichever band happened to be a hair taller.
            const float floorDb = std::abs (deviation[(size_t) r.peak]) - 0.5f;
            plateau.clear();
            for (int k = start; k < stop; ++k)
                if (std::abs (deviation[(size_t) k]) >= floorDb)
                    plateau.push_back (k);
            r.peak = plateau[plateau.size() / 2];

            // The middle may lie up to 0.5 dB below the top, so it is tested again: at tolerance
            // 3, a top of 3.2 with a middle of 2.8 is dropped.
            if (std::abs (deviation[(size_t) r.peak]) > tolerance)
                regions.push_back (r);
        }

        i = std::max (start + 1, stop);
    }

    std::stable_sort (regions.begin(), regions.end(),
                      [] (const Region& a, const Region& b) { return a.area > b.area; });

    std::vector<Problem> problems;
    const size_t count = std::min (regions.size(), (size_t) std::max (maxCount, 0));
    problems.reserve (count);
    for (size_t k = 0; k < count; ++k)
    {
        const Region& r = regions[k];
        problems.push_back (
            Problem{ (int) k + 1, c[(size_t) r.peak], deviation[(size_t) r.peak], (float) r.width / 12.0f });
    }
    return problems;
}

std::vector<EqBand> suggestEq (const Spectrum& deviation, float tolerance, int bandCount)
{
    std::vector<EqBand> bands;
    // The six biggest are picked before the filters below, so a skipped region is not replaced by
    // the seventh.
    for (const Problem& p : findProblems (deviation, tolerance, 6, bandCount))
    {
        // Anything broader is a tilt, which the multiband layer moves more gently.
        if (p.octaves > 1.6f)
            continue;

        // One octave gives 1.44; three bands or fewer give 5.76.
        const float q = std::clamp (1.44f / std::max (p.octaves, 0.25f), 0.8f, 6.0f);
        float gain = 0.0f;
        if (p.db > 0.0f)
        {
            gain = -std::min (p.db, 6.0f);
        }
        else
        {
            // Filling a narrow notch mostly raises noise and room ringing, so only broad dips are lifted.
            if (p.octaves < 0.5f)
                continue;
            // A 4 dB dip is lifted by 3.2 dB, and the cap holds from 5 dB on.
            gain = std::min (0.8f * std::abs (p.db), 4.0f);
        }
        if (std::abs (gain) < 0.3f)
            continue;

        EqBand band;
        band.on = true;
        band.freq = p.freq;
        band.gain = gain;
        band.q = q;
        bands.push_back (band);
    }

    std::stable_sort (bands.begin(), bands.end(), [] (const EqBand& a, const EqBand& b) { return a.freq < b.freq; });
    if (bands.size() > 6)
        bands.resize (6);
    return bands;
}
} // namespace corvanel
