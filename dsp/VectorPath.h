#pragma once

namespace shape
{
// The instruction sets an engine's filter sections can run on: the portable code, built for every machine, or
// code built for AVX (GCC's and clang's, on x86-64), taken when the processor has it. Every path gives the same
// samples bit for bit; an engine starts on the fastest one, and tests and benchmarks may pick another that
// vectorPathAvailable() allows, like prepare while audio is stopped.
enum class VectorPath
{
    portable,
    avx
};

inline bool vectorPathAvailable (VectorPath path) noexcept
{
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
    return path == VectorPath::portable || __builtin_cpu_supports ("avx");
#else
    return path == VectorPath::portable;
#endif
}

inline VectorPath fastestVectorPath() noexcept
{
    return vectorPathAvailable (VectorPath::avx) ? VectorPath::avx : VectorPath::portable;
}
} // namespace shape
