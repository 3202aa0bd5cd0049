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
} // namespace corvanel
