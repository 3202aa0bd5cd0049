#include "family/DeltaStage.h"
#include "dsp/SampleRing.h"

#include <algorithm>
#include <new>

namespace family
{

namespace
{
    constexpr std::uint32_t ringMask = (std::uint32_t) DeltaStage::ringSize - 1;
    static_assert ((DeltaStage::ringSize & (DeltaStage::ringSize - 1)) == 0);
} // namespace

DeltaStage::DeltaStage()
{
    for (auto& s : scratch)
        s.assign (8192, 0.0f);
}

void DeltaStage::prepare (int maximumBlockSize)
{
    for (auto& r : ring)
        r.assign ((size_t) ringSize, 0.0f);
    writePos = 0;

    if (maximumBlockSize > 0 && scratch[0].size() < (size_t) maximumBlockSize)
        for (auto& s : scratch)
            s.resize ((size_t) maximumBlockSize, 0.0f);
}

void DeltaStage::reset() noexcept
{
    for (auto& r : ring)
        std::fill (r.begin(), r.end(), 0.0f);
    writePos = 0;
}

bool DeltaStage::capture (const ChannelBlock& block, int latencySamples) noexcept
{
    const int n = block.numSamples;
    if (block.numChannels <= 0 || n <= 0 || ring[0].empty())
        return false;

    if (scratch[0].size() < (size_t) n)
    {
        // Only a block longer than any announced gets here. Should the memory
        // not be there, this block simply goes without delta.
        try
        {
            for (auto& s : scratch)
                s.resize ((size_t) n, 0.0f);
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
    }

    const auto delay = (std::uint32_t) std::clamp (latencySamples, 0, maxDelay);
    const int numChannels = std::min (block.numChannels, 2);
    const auto start = (std::uint32_t) writePos;

    for (int c = 0; c < numChannels; ++c)
    {
        const float* x = block.channels[c];
        float* r = ring[(size_t) c].data();
        float* s = scratch[(size_t) c].data();

        // Write before reading so that a zero delay gives the sample itself and
        // any block length works, however long. While no sample read lies
        // where the same block writes later, the whole block can go in first
        // and come out after, in plain copies.
        if ((std::uint32_t) n + delay <= (std::uint32_t) ringSize)
        {
            shape::writeRing (r, ringMask, start, x, (std::uint32_t) n);
            shape::readRing (r, ringMask, start - delay, s, (std::uint32_t) n);
        }
        else
            for (std::uint32_t j = 0; j < (std::uint32_t) n; ++j)
            {
                r[(start + j) & ringMask] = x[j];
                s[j] = r[(start + j - delay) & ringMask];
            }
    }

    writePos = (std::int32_t) ((start + (std::uint32_t) n) & ringMask);
    return true;
}

void DeltaStage::finish (ChannelBlock& block, bool captured) noexcept
{
    const bool on = delta != nullptr && delta->load (std::memory_order_relaxed) > 0.5f;

    if (on && captured)
    {
        const int numChannels = std::min (block.numChannels, 2);
        for (int c = 0; c < numChannels; ++c)
        {
            float* y = block.channels[c];
            const float* s = scratch[(size_t) c].data();
            for (int j = 0; j < block.numSamples; ++j)
                y[j] = s[j] - y[j];
        }
        block.silent = false;
    }

    active = on ? 1.0f : 0.0f;
}

} // namespace family
