#pragma once

namespace family
{

/** A view of one block of non-interleaved audio, processed in place.

    The stages work on raw channel pointers so that they stay free of any
    framework; the processor builds one of these around its host buffer.
    `silent` says that every sample is known to be zero (the host handed over
    a cleared buffer): gain ramps skip such a block, and every step that may
    write non-zero samples clears the flag. */
struct ChannelBlock
{
    float* const* channels = nullptr;
    int numChannels = 0;
    int numSamples = 0;
    bool silent = false;
};

} // namespace family
