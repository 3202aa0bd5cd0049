#pragma once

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

// One sample through a transposed direct form II section.
inline double tick (const Biquad& c, BiquadState& s, double x) noexcept
{
    const double y = c.b0 * x + s.s1;
    s.s1 = c.b1 * x - c.a1 * y + s.s2;
    s.s2 = c.b2 * x - c.a2 * y;
    return y;
}
} // namespace shape
