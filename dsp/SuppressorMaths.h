#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

// The suppressor's frame maths that its class and its vector code share; the vector code itself is in
// SuppressorMaths.cpp.
namespace shape::suppressor_detail
{
inline float finiteOr (float value, float fallback) noexcept
{
    return std::isfinite (value) ? value : fallback;
}

inline double smoothstep (double v) noexcept
{
    return v * v * (3.0 - 2.0 * v);
}

/** What the gain targets of a frame are made of, per bin: the
    windows of the local level and of the baseline over the levels'
    running sums, the flanks beside the bin, its threshold and the
    weight of its fades. The left flank starts where the baseline's
    window starts and the right one ends where it ends, so those
    two sums serve both. */
struct TargetInputs
{
    const double* levelSums;
    const std::int32_t *localFrom, *localTo, *baseFrom, *baseTo, *leftTo, *rightFrom;
    const double *localScale, *baseScale, *leftScale, *rightScale, *threshold, *weight;
    double twiceDepth;
};

/** What the gains of a frame follow: the window of each bin's
    smoothing across frequency over the targets' running sums, and
    the steps toward a deeper and toward a lighter target. */
struct SmoothingInputs
{
    const double* targetSums;
    const std::int32_t *from, *to;
    const double* scale;
    double attackStep, releaseStep;
};

/** The running sums of the gain targets over the bins first to end - 1, added one by one in bin order on
    the path that wide picks: sums[k] is the sum before bin k. Returns the sum after the last bin. */
double targetSums (const TargetInputs& in, std::size_t first, std::size_t end, double running, double* sums,
                   bool wide) noexcept;

/** Each bin's gain in dB one step toward its target smoothed across frequency, on the path that wide picks. */
void smoothGains (const SmoothingInputs& in, float* gainDb, std::size_t n, bool wide) noexcept;
} // namespace shape::suppressor_detail
