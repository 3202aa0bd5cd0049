/*
 * Turns a plan into settings for the spectral suppressor and the de-esser, and into the latency to
 * report. The functions keep no state of their own: the same plan, switch and scale give the same
 * result.
 */
#include "dsp/SuppressorSettings.h"

namespace corvanel
{
// Checked at compile time because suppressorSettings() hands the sensitivities over by position,
// without their frequencies.
static_assert (sensitivityFreqs == shape::sensitivityFreqs,
               "the plan and the suppressor must agree on where the sensitivities sit");

bool suppressorRuns (const Plan& plan, bool useSup) noexcept
{
    return useSup && plan.supOn;
}

int suppressorLatency (const Plan& plan, bool useSup) noexcept
{
    return suppressorRuns (plan, useSup) ? shape::Suppressor::latencySamples : 0;
}

shape::SuppressorSettings suppressorSettings (const Plan& plan, float s) noexcept
{
    shape::SuppressorSettings settings;
    settings.enabled = true;
    // At s = 0.5 a planned depth of 0.8 becomes 0.4, while the threshold stays as planned.
    settings.depth = plan.supDepth * s;
    settings.thresholdDb = plan.supThresholdDb;
    settings.widthOctaves = 0.35f;
    settings.attackMs = 8.0f;
    settings.releaseMs = 120.0f;
    settings.lowHz = plan.supLowHz;
    settings.highHz = 20000.0f;
    settings.mix = 1.0f;
    settings.deltaOut = false;
    settings.keyInput = false;
    settings.sensitivityDb = plan.supSensitivityDb;
    return settings;
}

shape::DeEsserSettings deEsserSettings (const Plan& plan, bool useSup, float s) noexcept
{
    shape::DeEsserSettings settings;
    settings.active = useSup && plan.deEssOn && s > 0.0f;
    settings.freqHz = plan.deEssFreqHz;
    settings.maxDepthDb = plan.deEssDepthDb * s;
    settings.thresholdDb = plan.deEssThresholdDb;
    return settings;
}
} // namespace corvanel
