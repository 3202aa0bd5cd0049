#pragma once

#include "simd/Vectors.h"

#include <cmath>

namespace shape
{
// Normalised coefficients of one second-order section (a0 divided out); the default is the identity.
struct Biquad
{
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
};

inline bool isIdentity (const Biquad& c, double tolerance = 1e-9) noexcept
{
    return std::abs (c.b0 - 1.0) < tolerance && std::abs (c.b1) < tolerance && std::abs (c.b2) < tolerance &&
           std::abs (c.a1) < tolerance && std::abs (c.a2) < tolerance;
}

// Filter state of one channel of one section.
struct BiquadState
{
    double s1 = 0.0;
    double s2 = 0.0;
};

// A NaN or an infinity, once in a recursion, would stay there for good: such a state starts again from silence.
inline void clearIfNotFinite (BiquadState& s) noexcept
{
    if (!(std::isfinite (s.s1) && std::isfinite (s.s2)))
        s = {};
}

/** One sample through a transposed direct form II section, on a double or on a vector of doubles: every section
    of the product steps through here, and each lane of a vector does the same IEEE operations in the same order as
    the one-channel step, so a vectorised filter gives the plain one's samples. */
template <typename T>
QMZ_SIMD_INLINE T biquadStep (T b0, T b1, T b2, T a1, T a2, T& s1, T& s2, T x) noexcept
{
    const T y = b0 * x + s1;
    s1 = b1 * x - a1 * y + s2;
    s2 = b2 * x - a2 * y;
    return y;
}

// One sample through a section.
inline double tick (const Biquad& c, BiquadState& s, double x) noexcept
{
    return biquadStep (c.b0, c.b1, c.b2, c.a1, c.a2, s.s1, s.s2, x);
}
} // namespace shape
