#pragma once

/** Strength, the three layer switches, the input/output stage's gains and Live, as the window's controls set them: what
    the processor's parameters hold and what an export or the offline tool renders with. CorvanelProcessor reads them
    from its parameters and sets them, in one place each (renderSettings, setRenderSettings). */
struct RenderSettings
{
    float strength = 100.0f;
    bool useEq = true, useSup = true, useMb = true;
    float inGainDb = 0.0f, outGainDb = 0.0f;
    bool gainMatch = false;
    bool live = false; // the chain at a block's latency (Live) instead of the spectral suppressor's (Studio)
};
