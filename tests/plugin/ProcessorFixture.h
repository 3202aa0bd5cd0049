#pragma once

#include "plugin/PluginProcessor.h"
#include "tests/support/Signals.h"

#include <cmath>
#include <functional>
#include <random>
#include <vector>

using testing_support::uniformNoise;

// Sets a parameter by its plain value, as a host would.
inline void setParameter (CorvanelProcessor& p, const char* id, float plainValue)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

// Runs the pending async update (the latency rule) as the message loop would.
inline void drainMessages (CorvanelProcessor& p)
{
    p.handleUpdateNowIfNeeded();
}

// Puts a plan straight into effect, as Learn's hand-over does.
inline void applyPlan (CorvanelProcessor& p, const corvanel::Plan& plan)
{
    p.learnFinished (plan);
    drainMessages (p);
}

// Runs whole signals through the processor in blocks of the given size and
// returns what came out, channel by channel.
inline std::vector<std::vector<float>> runThrough (CorvanelProcessor& p, const std::vector<std::vector<float>>& input,
                                                   int blockSize, const std::function<void (int)>& beforeBlock = {})
{
    const int channels = (int) input.size();
    const int total = (int) input[0].size();
    std::vector<std::vector<float>> out (input);
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    int blockIndex = 0;
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min (blockSize, total - start);
        buffer.setSize (channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, input[(size_t) c].data() + start, n);
        if (beforeBlock)
            beforeBlock (blockIndex);
        p.processBlock (buffer, midi);
        for (int c = 0; c < channels; ++c)
            std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, out[(size_t) c].data() + start);
        ++blockIndex;
    }
    return out;
}

inline double rmsOf (const std::vector<float>& v, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) v[i] * v[i];
    return std::sqrt (sum / (double) std::max<size_t> (to - from, 1));
}

// Level of one frequency in a signal (a single-bin correlation), in dB re a full-scale sine.
inline double toneDb (const std::vector<float>& v, size_t from, size_t to, double freq, double rate)
{
    double re = 0.0, im = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        const double phase = 2.0 * M_PI * freq * (double) i / rate;
        re += v[i] * std::cos (phase);
        im += v[i] * std::sin (phase);
    }
    const double amplitude = 2.0 * std::sqrt (re * re + im * im) / (double) (to - from);
    return 20.0 * std::log10 (std::max (amplitude, 1e-12));
}
