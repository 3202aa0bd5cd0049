#pragma once

namespace shape
{
// The instruction sets an engine can run on: the portable code, built for every machine, or code built for AVX or
// AVX2 (GCC's and clang's, on x86-64), taken when the processor has it. An engine without AVX2 code of its own
// runs its AVX code on the AVX2 path. Every path gives the same samples bit for bit; an engine starts on the
// fastest one, and tests and benchmarks may pick another that vectorPathAvailable() allows, like prepare while
// audio is stopped.
enum class VectorPath
{
    portable,
    avx,
    avx2
};

inline bool vectorPathAvailable (VectorPath path) noexcept
{
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
    switch (path)
    {
        case VectorPath::portable:
            return true;
        case VectorPath::avx:
            return __builtin_cpu_supports ("avx");
        case VectorPath::avx2:
            return __builtin_cpu_supports ("avx") && __builtin_cpu_supports ("avx2");
    }
    return false;
#else
    return path == VectorPath::portable;
#endif
}

inline VectorPath fastestVectorPath() noexcept
{
    if (vectorPathAvailable (VectorPath::avx2))
        return VectorPath::avx2;
    return vectorPathAvailable (VectorPath::avx) ? VectorPath::avx : VectorPath::portable;
}
} // namespace shape
