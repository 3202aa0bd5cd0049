#pragma once

#include "analysis/Curves.h"
#include "analysis/Plan.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace fuzz_checks
{

/** A broken promise stops the run at once: the fuzzer keeps the input and
    prints the stack, and the message says which promise it was. */
inline void require (bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf (stderr, "fuzz check failed: %s\n", what);
        std::fflush (stderr);
        __builtin_trap();
    }
}

/** Two texts that must agree; both are printed when they do not. */
inline void requireSameText (const std::string& a, const std::string& b, const char* what)
{
    if (a != b)
        std::fprintf (stderr, "first:  %s\nsecond: %s\n", a.c_str(), b.c_str());
    require (a == b, what);
}

inline bool within (float value, float lo, float hi)
{
    return std::isfinite (value) && value >= lo && value <= hi;
}

/** Every number a plan reader gives back is finite and inside the range the
    plan's fields document; the audio path relies on both. */
inline void checkPlan (const corvanel::Plan& plan)
{
    for (const auto& band : plan.eq)
    {
        require (within (band.freq, 20.0f, 20000.0f), "EQ frequency within 20 to 20000 Hz");
        require (within (band.gain, -6.5f, 4.5f), "EQ gain within -6.5 to 4.5 dB");
        require (within (band.q, 0.3f, 8.0f), "EQ Q within 0.3 to 8");
    }

    require (within (plan.supLowHz, 60.0f, 400.0f), "suppressor low limit within 60 to 400 Hz");
    require (within (plan.supDepth, 0.0f, 1.0f), "suppressor depth within 0 to 1");
    require (within (plan.supThresholdDb, 0.5f, 12.0f), "suppressor threshold within 0.5 to 12 dB");
    for (const auto sensitivity : plan.supSensitivityDb)
        require (within (sensitivity, -24.0f, 12.0f), "suppressor sensitivity within -24 to 12 dB");

    for (const auto& band : plan.mb)
    {
        require (within (band.gain, -8.5f, 8.5f), "multiband gain within -8.5 to 8.5 dB");
        require (within (band.thresholdDb, -80.0f, 0.0f), "multiband threshold within -80 to 0 dB");
        require (within (band.ratio, 1.0f, 8.0f), "multiband ratio within 1 to 8");
    }

    require (within (plan.deEssFreqHz, 3000.0f, 12000.0f), "de-esser frequency within 3 to 12 kHz");
    require (within (plan.deEssDepthDb, 0.0f, 12.0f), "de-esser depth within 0 to 12 dB");
    require (within (plan.deEssThresholdDb, 1.0f, 15.0f), "de-esser threshold within 1 to 15 dB");
    require (within (plan.lowCutHz, 0.0f, 300.0f), "low cut within 0 to 300 Hz");
}

/** The curve reader keeps only points with a finite frequency above zero and
    a finite level. */
inline void checkCurve (const corvanel::Curve& curve)
{
    for (const auto& [frequency, level] : curve.points)
    {
        require (std::isfinite (frequency) && frequency > 0.0f, "curve frequency finite and above 0");
        require (std::isfinite (level), "curve level finite");
    }
}

} // namespace fuzz_checks
