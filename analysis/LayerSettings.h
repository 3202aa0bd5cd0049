#pragma once

#include "analysis/Plan.h"
#include "dsp/DeEsser.h"
#include "dsp/EqEngine.h"
#include "dsp/MultibandEngine.h"
#include "dsp/Suppressor.h"

#include <array>

namespace corvanel
{
/** Where plans meet the engines: the settings each layer's engine gets for a plan at a Strength, and the EQ curve
    that the window draws from the same design as the audio. Pure functions of their arguments; the processor calls
    the settings functions on the audio thread before every block, so none of them allocates. What a plan does not
    decide stays at the engine's own default, the one copy of those values. */

// The layer scale for a Strength ("match", 0 to 100 %): full Strength applies 70 % of every planned amount.
float layerScale (float matchPercent) noexcept;

// The EQ engine's settings for a plan at layer scale s. Bells whose scaled gain is 0.01 dB or less are off;
// the low cut follows the plan's frequency and does not scale.
shape::Settings eqSettings (const Plan& plan, bool useEq, float s) noexcept;

/** The summed response in dB of the plan's bell bands at one frequency, each designed exactly as eqSettings and the
    EQ engine design the audio's bands (gain scaled, bands of 0.01 dB or less left out). The low cut is not
    included. Message thread; touches no engine. */
double eqCurveDb (const std::array<EqBand, numEqBands>& bands, float scale, float freqHz, double sampleRate) noexcept;

// Whether the multiband layer runs at all: its switch is on and at least one of the plan's bands is on.
bool multibandRuns (const Plan& plan, bool useMb) noexcept;

// The multiband engine's settings for a plan at layer scale s: static gains scaled, ratios pulled toward 1.
span::Settings multibandSettings (const Plan& plan, float s) noexcept;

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
