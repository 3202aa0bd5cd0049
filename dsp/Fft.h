#pragma once

#include <vector>

namespace shape
{

/** A real FFT with the data layout and scaling of JUCE's dsp::FFT, running on
    single-precision FFTW.

    The pure computation library stays free of any framework, so it carries
    its own transform. Buffers are twice the FFT size; the forward transform
    is unscaled and the inverse divides by the size, as JUCE's does, so the
    analysis and suppressor formulas read the same whichever engine is behind.
    Construction plans (not real-time safe, serialised internally); the
    transforms allocate nothing and may run on any thread. Plans are made
    once per size and shared by every Fft of that size while any of them
    exists: FFTW's execute functions may run one plan on many threads at
    once. */
class Fft
{
public:
    explicit Fft (int order);
    ~Fft();

    Fft (const Fft&) = delete;
    Fft& operator= (const Fft&) = delete;

    int getSize() const noexcept { return size; }

    /** data holds 2 * size floats: size real samples in, size / 2 + 1
        interleaved complex bins out (the negative frequencies as conjugates
        too unless onlyNonNegative is set). */
    void performRealOnlyForwardTransform (float* data, bool onlyNonNegative = false) const noexcept;

    /** data holds size / 2 + 1 interleaved complex bins; out come size real
        samples, scaled by 1 / size. */
    void performRealOnlyInverseTransform (float* data) const noexcept;

    /** The inverse transform of the size / 2 + 1 interleaved complex bins
        in bins (which it overwrites) into size real samples in out, not
        scaled: out come size times the samples, for a caller that scales in
        a pass of its own anyway. Out of place, the transform skips the copy
        through a buffer that the in-place one makes, and gives the same
        values. */
    void performRealOnlyInverseTransformUnscaled (float* bins, float* out) const noexcept;

    /** The forward transform followed by the magnitude of every bin written
        over the data (bins 0 to size - 1, or to size / 2 when onlyNonNegative),
        the rest zeroed. */
    void performFrequencyOnlyForwardTransform (float* data, bool onlyNonNegative = false) const noexcept;

    struct Plans;

private:
    int order;
    int size;
    const Plans* plans = nullptr;
};

} // namespace shape
