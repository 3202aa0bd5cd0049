#pragma once

#include "simd/Vectors.h"

#include <gtest/gtest.h>

#include <vector>

namespace testing_support
{
/** The code paths this machine runs, the portable one first. */
inline std::vector<qmz::simd::VectorPath> availablePaths()
{
    using qmz::simd::VectorPath;
    std::vector<VectorPath> paths;
    for (const auto path : { VectorPath::portable, VectorPath::avx, VectorPath::avx2 })
        if (qmz::simd::available (path))
            paths.push_back (path);
    return paths;
}

inline const char* nameOf (qmz::simd::VectorPath path)
{
    switch (path)
    {
        case qmz::simd::VectorPath::portable:
            return "portable";
        case qmz::simd::VectorPath::avx:
            return "AVX";
        case qmz::simd::VectorPath::avx2:
            return "AVX2";
    }
    return "?";
}

/** Runs body (path) once for each path this machine runs, with the ceiling at that path, so that every engine made
    inside starts on it; the failures name the path. */
template <typename Body>
void forEachVectorPath (Body&& body)
{
    for (const auto path : availablePaths())
    {
        SCOPED_TRACE (nameOf (path));
        const qmz::simd::ScopedCeiling ceiling (path);
        body (path);
    }
}
} // namespace testing_support
