#pragma once

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define QMZ_DENORMALS_SSE 1
#elif defined(__aarch64__) && (defined(__GNUC__) || defined(__clang__))
#define QMZ_DENORMALS_AARCH64 1
#endif

#include <cstdint>

namespace family
{

/** Flushes denormal results and operands to zero on the calling thread while
    an instance lives, and restores the previous mode when it goes.

    A decaying filter or envelope otherwise crawls through denormals for a
    long time after the music stops, at many times the normal cost per
    operation. On x86 this sets the SSE flush-to-zero and denormals-are-zero
    bits; on AArch64 the FZ bit of the FPCR, which covers both inputs and
    results there. Elsewhere it changes nothing. */
class DenormalGuard
{
public:
    DenormalGuard() noexcept
    {
#if QMZ_DENORMALS_SSE
        previous = _mm_getcsr();
        _mm_setcsr (previous | sseFlushBits);
#elif QMZ_DENORMALS_AARCH64
        previous = readFpcr();
        writeFpcr (previous | aarch64FlushBit);
#endif
    }

    ~DenormalGuard()
    {
#if QMZ_DENORMALS_SSE
        _mm_setcsr (previous);
#elif QMZ_DENORMALS_AARCH64
        writeFpcr (previous);
#endif
    }

    DenormalGuard (const DenormalGuard&) = delete;
    DenormalGuard& operator= (const DenormalGuard&) = delete;

private:
#if QMZ_DENORMALS_SSE
    static constexpr unsigned int sseFlushBits = 0x8040u; // FTZ (bit 15) and DAZ (bit 6)
    unsigned int previous = 0;
#elif QMZ_DENORMALS_AARCH64
    static constexpr std::uint64_t aarch64FlushBit = std::uint64_t{ 1 } << 24; // FZ

    static std::uint64_t readFpcr() noexcept
    {
        std::uint64_t value = 0;
        asm volatile("mrs %0, fpcr" : "=r"(value));
        return value;
    }

    static void writeFpcr (std::uint64_t value) noexcept
    {
        asm volatile("msr fpcr, %0" : : "r"(value));
    }

    std::uint64_t previous = 0;
#endif
};

} // namespace family
