#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

/** What every vectorised loop of the product shares: the platform test, the code paths and the run-time choice
    between them, and the lane types.

    The engines write their vector code once with GCC's and clang's vector extensions and compile it for each path:
    the portable one, built for every machine (SSE2 on x86-64), and ones built for AVX or AVX2 with fused
    multiply-adds, taken when the processor has them. Each path gives the same samples as the portable one (the
    core is built without contraction, so no multiply-add is fused behind the code's back); where a reader uses the
    fused multiply-adds on purpose it says so. */

#if defined(__GNUC__) || defined(__clang__)
#define QMZ_SIMD_VECTORS 1
// Lane helpers are always inlined, so that each path runs them with its own instructions. QMZ_SIMD_ALWAYS_INLINE is
// the same for a lambda, which takes no inline keyword.
#define QMZ_SIMD_ALWAYS_INLINE __attribute__ ((always_inline))
#define QMZ_SIMD_INLINE __attribute__ ((always_inline)) inline
#else
#define QMZ_SIMD_VECTORS 0
#define QMZ_SIMD_ALWAYS_INLINE
#define QMZ_SIMD_INLINE inline
#endif

#if QMZ_SIMD_VECTORS && defined(__x86_64__)
#define QMZ_SIMD_X86 1
#else
#define QMZ_SIMD_X86 0
#endif

namespace qmz::simd
{
/** The instruction sets code can run on. An engine without code of its own for a path runs the next lower one
    it has. */
enum class VectorPath
{
    portable,
    avx,
    avx2 // AVX2 and FMA, which came together
};

inline bool available (VectorPath path) noexcept
{
#if QMZ_SIMD_X86
    switch (path)
    {
        case VectorPath::portable:
            return true;
        case VectorPath::avx:
            return __builtin_cpu_supports ("avx");
        case VectorPath::avx2:
            return __builtin_cpu_supports ("avx") && __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    }
    return false;
#else
    return path == VectorPath::portable;
#endif
}

namespace detail
{
    inline std::atomic<VectorPath> ceiling{ VectorPath::avx2 };
}

/** The one switch over every engine made after it: no path above the ceiling is chosen. The tests and benchmarks
    set it to measure and check the portable path; the product never does. */
inline void setCeiling (VectorPath highest) noexcept
{
    detail::ceiling.store (highest, std::memory_order_relaxed);
}

inline VectorPath ceiling() noexcept
{
    return detail::ceiling.load (std::memory_order_relaxed);
}

/** Holds the ceiling at a path for as long as it lives. */
class ScopedCeiling
{
public:
    explicit ScopedCeiling (VectorPath highest) noexcept : before (ceiling()) { setCeiling (highest); }
    ~ScopedCeiling() { setCeiling (before); }
    ScopedCeiling (const ScopedCeiling&) = delete;
    ScopedCeiling& operator= (const ScopedCeiling&) = delete;

private:
    VectorPath before;
};

/** The fastest path this processor runs, within the ceiling: what an engine starts on. */
inline VectorPath fastest() noexcept
{
    const auto highest = ceiling();
    for (const auto path : { VectorPath::avx2, VectorPath::avx })
        if (path <= highest && available (path))
            return path;
    return VectorPath::portable;
}

/** A path as a type, for work written once over every path: it picks its lane widths by the path it is handed. */
template <VectorPath P>
using PathTag = std::integral_constant<VectorPath, P>;

#if QMZ_SIMD_X86
namespace detail
{
    template <typename Work>
    __attribute__ ((target ("avx2"))) decltype (auto) runAvx2 (const Work& work) noexcept
    {
        return work (PathTag<VectorPath::avx2>{});
    }

    template <typename Work>
    __attribute__ ((target ("avx"))) decltype (auto) runAvx (const Work& work) noexcept
    {
        return work (PathTag<VectorPath::avx>{});
    }
} // namespace detail
#endif

/** Runs work on path, built for that path's instructions: work takes the path's PathTag and is always inlined
    (QMZ_SIMD_ALWAYS_INLINE on a lambda), so that its loops are compiled inside the path's own function. Own lists the
    paths above the portable one that the engine has code of its own for; a path it lacks runs the next lower one it
    has, and every machine but x86-64 runs the portable one. */
template <VectorPath... Own, typename Work>
QMZ_SIMD_INLINE decltype (auto) onPath (VectorPath path, const Work& work) noexcept
{
#if QMZ_SIMD_X86
    constexpr bool ownAvx2 = ((Own == VectorPath::avx2) || ...);
    constexpr bool ownAvx = ((Own == VectorPath::avx) || ...);
    if constexpr (ownAvx2)
        if (path == VectorPath::avx2)
            return detail::runAvx2 (work);
    if constexpr (ownAvx)
        if (path == VectorPath::avx || path == VectorPath::avx2)
            return detail::runAvx (work);
#endif
    (void) path;
    return work (PathTag<VectorPath::portable>{});
}

#if QMZ_SIMD_VECTORS
/** W floats side by side, with 32-bit integer lanes of the same width; members of a class rather than a function's
    local types, whose vector size GCC may drop where it depends on W. Vectors of eight pass through memory in code
    built without AVX, so the helpers take and give them by reference. */
template <int W>
struct FloatLanes
{
    static constexpr int width = W;
    typedef float Float __attribute__ ((vector_size (4 * W)));
    typedef std::uint32_t Bits __attribute__ ((vector_size (4 * W)));
    typedef std::int32_t Int __attribute__ ((vector_size (4 * W)));

    QMZ_SIMD_INLINE static void load (const float* p, Float& v) noexcept { std::memcpy (&v, p, sizeof (v)); }
    QMZ_SIMD_INLINE static void store (const Float& v, float* p) noexcept { std::memcpy (p, &v, sizeof (v)); }

    QMZ_SIMD_INLINE static void abs (Float& v) noexcept
    {
        Bits bits;
        std::memcpy (&bits, &v, sizeof (bits));
        bits &= 0x7fffffffu;
        std::memcpy (&v, &bits, sizeof (v));
    }

    /** fmax lane by lane into a: a stays where it is larger or b is a NaN, else b takes its place. */
    QMZ_SIMD_INLINE static void keepLarger (Float& a, const Float& b) noexcept { a = ((a > b) | (b != b)) ? a : b; }
};

/** W doubles side by side, with 64-bit integer lanes of the same width. */
template <int W>
struct DoubleLanes
{
    static constexpr int width = W;
    typedef double Double __attribute__ ((vector_size (8 * W)));
    typedef std::uint64_t Bits __attribute__ ((vector_size (8 * W)));
    typedef std::int64_t Int __attribute__ ((vector_size (8 * W)));
};

/** The lanes of a float vector type (or of one float), for code written over the vector type. */
template <typename F>
struct LanesOf;

template <>
struct LanesOf<float>
{
    static constexpr int width = 1;
    using Bits = std::uint32_t;
    using Int = std::int32_t;
};

template <>
struct LanesOf<FloatLanes<4>::Float> : FloatLanes<4>
{
};

template <>
struct LanesOf<FloatLanes<8>::Float> : FloatLanes<8>
{
};
#endif
} // namespace qmz::simd
