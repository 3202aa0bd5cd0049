#pragma once

/** Strength, the three layer switches and the input/output stage's gains, as the window's controls set them: what
    the processor's parameters hold and what an export or the offline tool renders with. CorvanelProcessor reads them
    from its parameters and sets them, in one place each (renderSettings, setRenderSettings). */
struct RenderSettings
{
    float strength = 100.0f;
    bool useEq = true, useSup = true, useMb = true;
    float inGainDb = 0.0f, outGainDb = 0.0f;
    bool gainMatch = false;
};
