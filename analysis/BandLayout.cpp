/*
 * Lays out the spectrum bands: a table of centres built on first use, its inverse from frequency
 * to nearest band, and the count of bands that fit below Nyquist.
 */
#include "analysis/BandLayout.h"

#include <algorithm>
#include <cmath>

namespace corvanel
{
const Spectrum& centres()
{
    static const Spectrum table = []
    {
        Spectrum c{};
        for (int m = 0; m < numSpectrumBands; ++m)
            c[static_cast<size_t> (m)] = 20.0f * std::exp2 (static_cast<float> (m) / 12.0f);
        return c;
    }();
    return table;
}

int nearestBand (float hz) noexcept
{
    const double place = std::log2 ((double) hz / 20.0) * 12.0;
    // Written as a negation so that NaN, which a negative frequency gives, also yields band 0.
    if (!(place > 0.0))
        return 0;
    return (int) std::min<long> (std::lround (place), numSpectrumBands - 1);
}

int measurableBands (double sampleRate) noexcept
{
    if (!(sampleRate > 0.0) || !std::isfinite (sampleRate))
        return numSpectrumBands;
    const auto& c = centres();
    int count = 0;
    while (count < numSpectrumBands && (double) c[(size_t) count] * (double) bandEdgeRatio <= 0.5 * sampleRate)
        ++count;
    return count;
}
} // namespace corvanel
