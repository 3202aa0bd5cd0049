#pragma once

#include "analysis/Plan.h"
#include "dsp/ShapeEngine.h"
#include "dsp/SpanEngine.h"

namespace corvanel
{
// The layer scale for a Strength ("match", 0 to 100 %): full Strength applies 70 % of every planned amount.
float layerScale (float matchPercent) noexcept;

// The EQ engine's settings for a plan at layer scale s. Bells whose scaled gain is 0.01 dB or less are off;
// the low cut follows the plan's frequency and does not scale.
shape::Settings eqSettings (const Plan& plan, bool useEq, float s) noexcept;

// Whether the multiband layer runs at all: its switch is on and at least one of the plan's bands is on.
bool multibandRuns (const Plan& plan, bool useMb) noexcept;

// The multiband engine's settings for a plan at layer scale s: static gains scaled, ratios pulled toward 1.
span::Settings multibandSettings (const Plan& plan, float s) noexcept;
} // namespace corvanel
