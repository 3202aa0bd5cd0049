/*
 * Decides whether a tick analyses its frame, and with what smoothing step. A tick passes its
 * sample count to noteCount, feeds the answer to analyses, then calls hold or analyse, which share
 * lastTick and lastAudio.
 */
#include "analysis/TickRule.h"

#include "analysis/MixSpectrum.h"

#include <algorithm>

namespace corvanel
{
float smoothingStep (double now, double lastTick) noexcept
{
    return static_cast<float> (std::clamp (now - lastTick, 0.005, 0.25));
}

bool TickRule::noteCount (std::int64_t count) noexcept
{
    const bool fresh = count != lastCount;
    lastCount = count;
    return fresh;
}

bool TickRule::analyses (bool fresh, double level) noexcept
{
    return fresh && level >= heldBelowLevel;
}

bool TickRule::analyses (bool fresh, const float* newestLeft, const float* newestRight) noexcept
{
    return fresh && levelReaches (newestLeft, newestRight, heldLevelSamples, heldBelowLevel);
}

void TickRule::hold (double now) noexcept
{
    if (now - lastAudio > heldAfterSeconds)
        held = true;
    // Moves on even while held, so the next analysed frame smooths over one tick and not the whole
    // gap.
    lastTick = now;
}

float TickRule::analyse (double now) noexcept
{
    const float step = smoothingStep (now, lastTick);
    lastAudio = now;
    held = false;
    lastTick = now;
    return step;
}
} // namespace corvanel
