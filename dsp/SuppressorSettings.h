#pragma once

#include "analysis/Plan.h"
#include "dsp/DeEsser.h"
#include "dsp/Suppressor.h"

namespace corvanel
{
// Whether the spectral suppressor runs: its switch is on and the plan's suppressor layer is on. The same two
// conditions decide the latency the host is told.
bool suppressorRuns (const Plan& plan, bool useSup) noexcept;

// The latency of the suppressor layer: the suppressor's delay (2048 samples) while it runs, else 0.
int suppressorLatency (const Plan& plan, bool useSup) noexcept;

// The suppressor's settings for a plan at layer scale s: only the depth scales; the working range, the
// threshold and the sensitivities are used as planned.
shape::SuppressorSettings suppressorSettings (const Plan& plan, float s) noexcept;

// The de-esser's settings for a plan at layer scale s: active only while its switch is on, the plan's de-esser
// is on and s is above 0 (the spectral suppressor need not run); its depth scales with s.
shape::DeEsserSettings deEsserSettings (const Plan& plan, bool useSup, float s) noexcept;
} // namespace corvanel
