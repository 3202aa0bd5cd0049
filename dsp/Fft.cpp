#include "dsp/Fft.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <fftw3.h>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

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
};

namespace
{
    // FFTW's planner is not thread-safe; its execute functions are. The FFTW
    // linked into this library is a private copy (see cmake/Core.cmake), so
    // this lock covers every planner call that can reach it, whatever else in
    // the process uses an FFTW of its own.
    //
    // Nothing here is destroyed at exit or unload: the lock and the table are
    // constant-initialised and trivially destructible, and plans go only when
    // the last transform of their size does. A host that exits while another
    // thread still runs audio, or tears down statics in any order, can never
    // leave a live transform with freed plans.
    constinit std::mutex plannerMutex;
    static_assert (std::is_trivially_destructible_v<std::mutex>);

    constexpr int maxOrder = 30; // sizes up to 2^30

    struct Shared
    {
        Fft::Plans* plans;
        int users;
    };
    constinit std::array<Shared, maxOrder + 1> shared{};
    static_assert (std::is_trivially_destructible_v<decltype (shared)>);

    Fft::Plans* makePlans (int size)
    {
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
        return plans.release();
    }

    void destroyPlans (Fft::Plans* plans)
    {
        for (auto* plan : { plans->forward, plans->inverse, plans->alignedForward, plans->alignedInverse,
                            plans->separateInverse, plans->alignedSeparateInverse })
            if (plan != nullptr)
                fftwf_destroy_plan (plan);
        delete plans;
    }

    // One set of plans per order, shared by every transform of that size
    // while any exists: the analysers and engines come and go often (the
    // offline tool makes several per file), and FFTW's execute functions may
    // run one plan on many threads at once.
    const Fft::Plans* acquirePlans (int order, int size)
    {
        const std::lock_guard<std::mutex> lock (plannerMutex);
        auto& entry = shared[static_cast<size_t> (order)];
        if (entry.plans == nullptr)
            entry.plans = makePlans (size);
        ++entry.users;
        return entry.plans;
    }

    void releasePlans (int order)
    {
        const std::lock_guard<std::mutex> lock (plannerMutex);
        auto& entry = shared[static_cast<size_t> (order)];
        if (--entry.users > 0)
            return;

        destroyPlans (entry.plans);
        entry.plans = nullptr;

        // With no plan left, FFTW's own tables and remembered plans go too,
        // so that an unloaded plug-in leaves nothing behind. Only this
        // library's private FFTW is touched.
        if (std::all_of (shared.begin(), shared.end(), [] (const Shared& s) { return s.plans == nullptr; }))
            fftwf_cleanup();
    }
} // namespace

Fft::Fft (int orderToUse) : order (orderToUse), size (1 << orderToUse), plans (acquirePlans (order, size)) {}

Fft::~Fft()
{
    releasePlans (order);
}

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
