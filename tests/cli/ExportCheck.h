#pragma once

#include "offline/Export.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

// Transfer functions measured the way a person with a noise source and a recorder would: white noise in, what came
// out, and the power ratio over a narrow band around each frequency; the reference is weighed over the same bins.
namespace exportcheck
{
using Spectrum = std::vector<std::complex<double>>;

inline std::vector<double> whiteNoise (size_t n, unsigned seed, double level = 0.25)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> uniform (-level, level);
    std::vector<double> x (n);
    for (auto& v : x)
        v = uniform (random);
    return x;
}

inline size_t powerOfTwoAtLeast (size_t n)
{
    size_t p = 1;
    while (p < n)
        p *= 2;
    return p;
}

inline Spectrum transform (const std::vector<double>& x, size_t n)
{
    Spectrum s (n);
    for (size_t i = 0; i < std::min (n, x.size()); ++i)
        s[i] = x[i];
    qmz::offline::fft (s, false);
    return s;
}

// The linear convolution, through a transform long enough to hold all of it.
inline std::vector<double> convolve (const std::vector<double>& x, const std::vector<double>& h)
{
    const size_t n = powerOfTwoAtLeast (x.size() + h.size());
    auto a = transform (x, n), b = transform (h, n);
    for (size_t k = 0; k < n; ++k)
        a[k] *= b[k];
    qmz::offline::fft (a, true);
    std::vector<double> y (x.size() + h.size() - 1);
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = a[i].real();
    return y;
}

// The bins within a 48th of an octave either side of hz, at least the nearest one.
template <typename F>
double bandPower (size_t n, double rate, double hz, F&& power)
{
    const double binHz = rate / (double) n;
    const auto lo = (size_t) std::max (1.0, std::floor (hz * std::pow (2.0, -1.0 / 48.0) / binHz));
    const auto hi = (size_t) std::max ((double) lo, std::ceil (hz * std::pow (2.0, 1.0 / 48.0) / binHz));
    double sum = 0.0;
    for (size_t k = lo; k <= hi; ++k)
        sum += power (k);
    return sum;
}

struct Comparison
{
    double worstDb = 0.0, atHz = 0.0;
};

/** What came out against what went in, against the reference impulse response h (plus gainDb) driven by the same
    input, at log-spaced frequencies from 30 Hz to 16 kHz. x and y are aligned and equally long, with the response's
    tail inside them. */
inline Comparison compare (const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& h,
                           double gainDb, double rate)
{
    const size_t n = powerOfTwoAtLeast (std::max (x.size(), y.size()));
    const auto X = transform (x, n), Y = transform (y, n), H = transform (h, n);
    const double gain = std::pow (10.0, gainDb / 20.0);
    Comparison c;
    for (int i = 0; i < 80; ++i)
    {
        const double hz = 30.0 * std::pow (16000.0 / 30.0, i / 79.0);
        const double in = bandPower (n, rate, hz, [&] (size_t k) { return std::norm (X[k]); });
        const double out = bandPower (n, rate, hz, [&] (size_t k) { return std::norm (Y[k]); });
        const double ref =
            bandPower (n, rate, hz, [&] (size_t k) { return std::norm (X[k]) * std::norm (H[k] * gain); });
        const double d = std::abs (10.0 * std::log10 (out / in) - 10.0 * std::log10 (ref / in));
        if (d > c.worstDb)
            c = { d, hz };
    }
    return c;
}
} // namespace exportcheck
