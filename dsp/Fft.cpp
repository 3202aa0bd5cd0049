#include "dsp/Fft.h"

#include <cmath>
#include <complex>
#include <cstring>
#include <fftw3.h>
#include <mutex>

namespace shape
{

namespace
{
    // FFTW's planner is not thread-safe; its execute functions are.
    std::mutex& plannerMutex()
    {
        static std::mutex m;
        return m;
    }
} // namespace

Fft::Fft (int order) : size (1 << order)
{
    std::vector<float> scratch (static_cast<size_t> (size) * 2 + 2);
    auto* real = scratch.data();
    auto* complex = reinterpret_cast<fftwf_complex*> (scratch.data());

    const std::lock_guard<std::mutex> lock (plannerMutex());
    forwardPlan = fftwf_plan_dft_r2c_1d (size, real, complex, FFTW_ESTIMATE | FFTW_UNALIGNED);
    inversePlan = fftwf_plan_dft_c2r_1d (size, complex, real, FFTW_ESTIMATE | FFTW_UNALIGNED);
    std::vector<float> separate (static_cast<size_t> (size) + 2);
    separateInversePlan = fftwf_plan_dft_c2r_1d (size, complex, separate.data(), FFTW_ESTIMATE | FFTW_UNALIGNED);

    // FFTW_UNALIGNED rules out FFTW's SIMD code, which nearly halves the
    // cost of a transform. Buffers with FFTW's own alignment (every
    // std::vector<float> from the system allocator here) take a second pair
    // of plans made on such a buffer.
    float* aligned = fftwf_alloc_real (static_cast<size_t> (size) * 2 + 2);
    auto* alignedComplex = reinterpret_cast<fftwf_complex*> (aligned);
    alignedForwardPlan = fftwf_plan_dft_r2c_1d (size, aligned, alignedComplex, FFTW_ESTIMATE);
    alignedInversePlan = fftwf_plan_dft_c2r_1d (size, alignedComplex, aligned, FFTW_ESTIMATE);
    float* alignedSeparate = fftwf_alloc_real (static_cast<size_t> (size) + 2);
    alignedSeparateInversePlan = fftwf_plan_dft_c2r_1d (size, alignedComplex, alignedSeparate, FFTW_ESTIMATE);
    alignment = fftwf_alignment_of (aligned);
    fftwf_free (alignedSeparate);
    fftwf_free (aligned);
}

Fft::~Fft()
{
    const std::lock_guard<std::mutex> lock (plannerMutex());
    fftwf_destroy_plan (static_cast<fftwf_plan> (forwardPlan));
    fftwf_destroy_plan (static_cast<fftwf_plan> (inversePlan));
    fftwf_destroy_plan (static_cast<fftwf_plan> (alignedForwardPlan));
    fftwf_destroy_plan (static_cast<fftwf_plan> (alignedInversePlan));
    fftwf_destroy_plan (static_cast<fftwf_plan> (separateInversePlan));
    fftwf_destroy_plan (static_cast<fftwf_plan> (alignedSeparateInversePlan));
}

void Fft::performRealOnlyForwardTransform (float* data, bool onlyNonNegative) const noexcept
{
    auto* out = reinterpret_cast<fftwf_complex*> (data);
    const bool aligned = fftwf_alignment_of (data) == alignment;
    fftwf_execute_dft_r2c (static_cast<fftwf_plan> (aligned ? alignedForwardPlan : forwardPlan), data, out);

    if (!onlyNonNegative)
    {
        for (int i = size / 2 + 1; i < size; ++i)
        {
            out[i][0] = out[size - i][0];
            out[i][1] = -out[size - i][1];
        }
    }
}

void Fft::performRealOnlyInverseTransform (float* data) const noexcept
{
    const bool aligned = fftwf_alignment_of (data) == alignment;
    fftwf_execute_dft_c2r (static_cast<fftwf_plan> (aligned ? alignedInversePlan : inversePlan),
                           reinterpret_cast<fftwf_complex*> (data), data);

    const float scale = 1.0f / static_cast<float> (size);
    for (int i = 0; i < size; ++i)
        data[i] *= scale;
}

void Fft::performRealOnlyInverseTransformUnscaled (float* bins, float* out) const noexcept
{
    const bool aligned = fftwf_alignment_of (bins) == alignment && fftwf_alignment_of (out) == alignment;
    fftwf_execute_dft_c2r (static_cast<fftwf_plan> (aligned ? alignedSeparateInversePlan : separateInversePlan),
                           reinterpret_cast<fftwf_complex*> (bins), out);
}

void Fft::performFrequencyOnlyForwardTransform (float* data, bool onlyNonNegative) const noexcept
{
    performRealOnlyForwardTransform (data, onlyNonNegative);

    const int limit = onlyNonNegative ? size / 2 + 1 : size;
    for (int i = 0; i < limit; ++i)
        data[i] = std::hypot (data[2 * i], data[2 * i + 1]);

    std::memset (data + limit, 0, static_cast<size_t> (size * 2 - limit) * sizeof (float));
}

} // namespace shape
