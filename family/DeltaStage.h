#pragma once

#include "family/ChannelBlock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace family
{

/** Delta listening: while "delta" is on, the block leaves as the dry signal
    (delayed by the reported latency, so it lines up with the chain) minus the
    processed one, which is what the chain removes or adds.

    Channels 0 and 1 only; further channels pass the chain's output. */
class DeltaStage
{
public:
    static constexpr int ringSize = 16384;
    static constexpr int maxDelay = 8192;

    DeltaStage();

    /** Message thread, audio stopped: zeroes the dry rings and makes sure the
        scratch holds a block of maximumBlockSize, so the audio thread never
        needs to grow it for blocks the host announced. */
    void prepare (int maximumBlockSize);

    /** Forgets the dry history (audio stopped, any thread); allocates nothing. */
    void reset() noexcept;

    /** Audio thread: stores the dry block, runs processMain on it, then
        replaces it with dry minus processed while delta is on. */
    template <typename ProcessMain>
    void process (ChannelBlock& block, int latencySamples, ProcessMain&& processMain) noexcept
    {
        const bool captured = capture (block, latencySamples);
        processMain (block);
        finish (block, captured);
    }

    /** The two halves of process(), for callers that cannot pass a callable.
        capture() returns whether the dry block was taken; hand that to finish(). */
    bool capture (const ChannelBlock& block, int latencySamples) noexcept;
    void finish (ChannelBlock& block, bool captured) noexcept;

    const std::atomic<float>* delta = nullptr;
    std::array<std::vector<float>, 2> ring;
    std::array<std::vector<float>, 2> scratch;
    std::int32_t writePos = 0;
    float active = 0.0f;
};

} // namespace family
