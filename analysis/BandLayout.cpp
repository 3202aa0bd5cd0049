#include "analysis/BandLayout.h"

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
