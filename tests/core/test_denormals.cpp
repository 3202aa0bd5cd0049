#include "family/DenormalGuard.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
// volatile keeps the compiler from working these out at build time, in the
// default mode instead of the guard's.
float product (float a, float b)
{
    volatile float x = a;
    volatile float y = b;
    return x * y;
}
} // namespace

// Inside the guard a denormal operand counts as zero and a result that would
// be denormal becomes zero; outside it both behave as usual again.
TEST (DenormalGuard, FlushesInsideItsScopeAndRestoresTheModeAfter)
{
#if !(defined(__x86_64__) || defined(__SSE__) || defined(__aarch64__))
    GTEST_SKIP() << "the guard knows the flush-to-zero modes of x86 and AArch64 only";
#endif

    const float denormal = std::numeric_limits<float>::min() / 8.0f;
    const float small = 1.0e-20f; // its square lies below the smallest normal float
    ASSERT_NE (product (denormal, 1.0f), 0.0f);
    ASSERT_NE (product (small, small), 0.0f);

    {
        const family::DenormalGuard guard;
        EXPECT_EQ (product (denormal, 1.0f), 0.0f);
        EXPECT_EQ (product (small, small), 0.0f);
        EXPECT_EQ (product (2.0f, 3.0f), 6.0f);

        {
            const family::DenormalGuard nested;
            EXPECT_EQ (product (small, small), 0.0f);
        }
        EXPECT_EQ (product (small, small), 0.0f); // the outer scope keeps flushing
    }

    EXPECT_NE (product (denormal, 1.0f), 0.0f);
    EXPECT_NE (product (small, small), 0.0f);
}
