#pragma once

#include "analysis/Plan.h"

namespace testing_support
{

/** A plan with every layer at work: six EQ bands and the low cut, the
    suppressor watching four points, six multiband bands of which three are
    dynamic, and the de-esser. The chain tests and the chain benchmark share
    it, so the benchmark measures what the tests prove. */
inline corvanel::Plan everyLayerPlan()
{
    corvanel::Plan plan;
    const float freqs[6] = { 90.0f, 300.0f, 1000.0f, 2500.0f, 6000.0f, 11000.0f };
    for (int i = 0; i < 6; ++i)
        plan.eq[(size_t) i] = { true, freqs[i], i % 2 == 0 ? -3.0f : 2.0f, 1.4f };
    plan.lowCutHz = 40.0f;
    plan.supOn = true;
    plan.supSensitivityDb[3] = 0.0f;
    plan.supSensitivityDb[5] = -8.0f;
    plan.supSensitivityDb[6] = 0.0f;
    plan.supSensitivityDb[8] = -4.0f;
    for (int b = 0; b < 6; ++b)
        plan.mb[(size_t) b] = { true, b % 2 == 0 ? 1.5f : -1.0f, b >= 3, -30.0f, 2.5f };
    plan.deEssOn = true;
    return plan;
}

} // namespace testing_support
