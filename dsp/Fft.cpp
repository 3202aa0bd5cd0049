#include "dsp/Fft.h"

#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <fftw3.h>
#include <memory>
#include <mutex>

namespace shape
{

struct Fft::Plans
{
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
    fftwf_plan alignedForward = nullptr; // SIMD plans for buffers with FFTW's alignment
    fftwf_plan alignedInverse = nullptr;
    fftwf_plan separateInverse = nullptr; // out of place
    fftwf_plan alignedSeparateInverse = nullptr;
    int alignment = 0;

    Plans() = default;
    Plans (const Plans&) = delete;
    Plans& operator= (const Plans&) = delete;
    ~Plans();
};

namespace
{
    // FFTW's planner is not thread-safe; its execute functions are.
    std::mutex& plannerMutex()
    {
        static std::mutex m;
        return m;
    }
} // namespace

// The shared plans go when the process ends or the plug-in's library is
// unloaded, so that nothing is left behind for a host or a leak checker.
Fft::Plans::~Plans()
{
    const std::lock_guard<std::mutex> lock (plannerMutex());
    for (auto* plan : { forward, inverse, alignedForward, alignedInverse, separateInverse, alignedSeparateInverse })
        if (plan != nullptr)
            fftwf_destroy_plan (plan);
}

namespace
{

    // One set of plans per order (sizes up to 2^30), made on first use and shared until the process ends.
    constexpr int maxOrder = 30;

    const Fft::Plans* plansFor (int order, int size)
    {
        // The mutex is made first so that it outlives the plans, whose
        // destruction takes it.
        auto& mutex = plannerMutex();
        static std::array<std::unique_ptr<Fft::Plans>, maxOrder + 1> made;

        const std::lock_guard<std::mutex> lock (mutex);
        auto& slot = made[static_cast<size_t> (order)];
        if (slot != nullptr)
            return slot.get();

        auto plans = std::make_unique<Fft::Plans>();
        std::vector<float> scratch (static_cast<size_t> (size) * 2 + 2);
        auto* real = scratch.data();
        auto* complex = reinterpret_cast<fftwf_complex*> (scratch.data());
        plans->forward = fftwf_plan_dft_r2c_1d (size, real, complex, FFTW_ESTIMATE | FFTW_UNALIGNED);
        plans->inverse = fftwf_plan_dft_c2r_1d (size, complex, real, FFTW_ESTIMATE | FFTW_UNALIGNED);
        std::vector<float> separate (static_cast<size_t> (size) + 2);
        plans->separateInverse = fftwf_plan_dft_c2r_1d (size, complex, separate.data(), FFTW_ESTIMATE | FFTW_UNALIGNED);

        // FFTW_UNALIGNED rules out FFTW's SIMD code, which nearly halves the
        // cost of a transform. Buffers with FFTW's own alignment (every
        // std::vector<float> from the system allocator here) take a second pair
        // of plans made on such a buffer.
        float* aligned = fftwf_alloc_real (static_cast<size_t> (size) * 2 + 2);
        auto* alignedComplex = reinterpret_cast<fftwf_complex*> (aligned);
        plans->alignedForward = fftwf_plan_dft_r2c_1d (size, aligned, alignedComplex, FFTW_ESTIMATE);
        plans->alignedInverse = fftwf_plan_dft_c2r_1d (size, alignedComplex, aligned, FFTW_ESTIMATE);
        float* alignedSeparate = fftwf_alloc_real (static_cast<size_t> (size) + 2);
        plans->alignedSeparateInverse = fftwf_plan_dft_c2r_1d (size, alignedComplex, alignedSeparate, FFTW_ESTIMATE);
        plans->alignment = fftwf_alignment_of (aligned);
        fftwf_free (alignedSeparate);
        fftwf_free (aligned);

        slot = std::move (plans);
        return slot.get();
    }
} // namespace

Fft::Fft (int order) : size (1 << order), plans (plansFor (order, 1 << order)) {}

Fft::~Fft() = default;

void Fft::performRealOnlyForwardTransform (float* data, bool onlyNonNegative) const noexcept
{
    auto* out = reinterpret_cast<fftwf_complex*> (data);
    const bool aligned = fftwf_alignment_of (data) == plans->alignment;
    fftwf_execute_dft_r2c (aligned ? plans->alignedForward : plans->forward, data, out);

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
    const bool aligned = fftwf_alignment_of (data) == plans->alignment;
    fftwf_execute_dft_c2r (aligned ? plans->alignedInverse : plans->inverse, reinterpret_cast<fftwf_complex*> (data),
                           data);

    const float scale = 1.0f / static_cast<float> (size);
    for (int i = 0; i < size; ++i)
        data[i] *= scale;
}

void Fft::performRealOnlyInverseTransformUnscaled (float* bins, float* out) const noexcept
{
    const bool aligned = fftwf_alignment_of (bins) == plans->alignment && fftwf_alignment_of (out) == plans->alignment;
    fftwf_execute_dft_c2r (aligned ? plans->alignedSeparateInverse : plans->separateInverse,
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
