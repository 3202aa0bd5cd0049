#pragma once

// The I/O stage as the processor wires it, in miniature, with the signals its tests feed it.

#include "family/DeltaStage.h"
#include "family/IoStage.h"
#include "tests/support/Signals.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <vector>

namespace iotest
{
using Channels = std::vector<std::vector<float>>;

inline constexpr double rate = 48000.0;

// numChannels channels of uniform noise, seeds seed, seed + 1, ...
inline Channels noise (int numChannels, int numSamples, float amplitude, unsigned seed = 1)
{
    Channels out;
    for (int c = 0; c < numChannels; ++c)
        out.push_back (testing_support::uniformNoise (numSamples, amplitude, seed + (unsigned) c));
    return out;
}

// numChannels copies of one signal.
inline Channels copies (int numChannels, const std::vector<float>& x)
{
    return Channels ((size_t) numChannels, x);
}

inline double rms (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) (to - from));
}

inline float gainOf (float db)
{
    return std::pow (10.0f, 0.05f * db);
}

/** The processor's side in miniature: parameters as raw atomics, the two
    stages wired as the processor wires them, and a replaceable chain in the
    place of processMain. */
struct Rig
{
    std::atomic<float> inGainDb{ 0.0f }, outGainDb{ 0.0f }, gainMatch{ 0.0f }, bypass{ 0.0f }, delta{ 0.0f };
    family::IoStage io;
    family::DeltaStage deltaStage;
    std::function<void (family::ChannelBlock&)> chain;
    int latency = 0;
    int chainCalls = 0;

    Rig()
    {
        io.inGain = &inGainDb;
        io.outGain = &outGainDb;
        io.gainMatch = &gainMatch;
        io.bypass = &bypass;
        io.deltaActive = &deltaStage.active;
        deltaStage.delta = &delta;
    }

    void prepare (int maxBlock = 4096, bool truePeak = false)
    {
        io.prepare (rate, maxBlock, truePeak);
        deltaStage.prepare (maxBlock);
    }

    void process (family::ChannelBlock& block)
    {
        io.process (block, latency,
                    [this] (family::ChannelBlock& b)
                    {
                        deltaStage.process (b, latency,
                                            [this] (family::ChannelBlock& m)
                                            {
                                                ++chainCalls;
                                                if (chain)
                                                    chain (m);
                                            });
                    });
    }

    /** Runs the signal through in blocks; beforeBlock(start) may change the
        parameters at each block boundary. */
    void run (Channels& data, int blockSize, const std::function<void (int)>& beforeBlock = {})
    {
        const int total = (int) data[0].size();
        std::vector<float*> pointers (data.size());
        for (int start = 0; start < total; start += blockSize)
        {
            if (beforeBlock)
                beforeBlock (start);
            for (size_t c = 0; c < data.size(); ++c)
                pointers[c] = data[c].data() + start;
            family::ChannelBlock block{ pointers.data(), (int) data.size(), std::min (blockSize, total - start) };
            process (block);
        }
    }
};

inline void scaleChain (family::ChannelBlock& b, float gain)
{
    for (int c = 0; c < b.numChannels; ++c)
        for (int j = 0; j < b.numSamples; ++j)
            b.channels[c][j] *= gain;
}
} // namespace iotest
