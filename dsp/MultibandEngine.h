#pragma once

#include "dsp/Biquad.h"
#include "dsp/LayerLayout.h"
#include "simd/Vectors.h"

#include <array>
#include <atomic>

namespace span
{
// Two doubles in one vector register, one lane per channel; each lane does plain IEEE arithmetic, so a stereo
// pass gives the same samples as two mono passes.
#if QMZ_SIMD_VECTORS
using Double2 = qmz::simd::DoubleLanes<2>::Double;
using Float2 = qmz::simd::FloatLanes<2>::Float;

inline Double2 makeDouble2 (double a, double b) noexcept
{
    return Double2{ a, b };
}

inline Double2 roundLanesToFloat (Double2 v) noexcept
{
    return __builtin_convertvector(__builtin_convertvector(v, Float2), Double2);
}
#else
struct Double2
{
    double v[2];
    double operator[] (int i) const noexcept { return v[i]; }
};
inline Double2 operator+ (Double2 a, Double2 b) noexcept
{
    return { { a.v[0] + b.v[0], a.v[1] + b.v[1] } };
}
inline Double2 operator+ (Double2 a, double b) noexcept
{
    return { { a.v[0] + b, a.v[1] + b } };
}
inline Double2 operator- (Double2 a, Double2 b) noexcept
{
    return { { a.v[0] - b.v[0], a.v[1] - b.v[1] } };
}
inline Double2 operator* (Double2 a, Double2 b) noexcept
{
    return { { a.v[0] * b.v[0], a.v[1] * b.v[1] } };
}

inline Double2 makeDouble2 (double a, double b) noexcept
{
    return { { a, b } };
}

inline Double2 roundLanesToFloat (Double2 a) noexcept
{
    return { { static_cast<double> (static_cast<float> (a.v[0])), static_cast<double> (static_cast<float> (a.v[1])) } };
}
#endif

// One band of the multiband layer. The plans never solo a band, though the engine honours it.
struct BandSettings
{
    bool bypass = false;
    bool solo = false;
    float thresholdDb = 0.0f;
    float ratio = 1.0f;
    float kneeDb = 6.0f;
    float attackMs = 20.0f;
    float releaseMs = 200.0f;
    float rangeDb = 12.0f;
    float gainDb = 0.0f;
};

inline constexpr int numBands = corvanel::numBroadBands;
inline constexpr int numSplits = numBands - 1;

// Filter state of one section for each of the two channels.
using ChannelStates = std::array<shape::BiquadState, 2>;

struct Settings
{
    std::array<BandSettings, numBands> bands{};
    std::array<float, numSplits> splitHz = corvanel::mbEdges;
    float linkPercent = 100.0f;
};

// The three sections of one split: its low-pass and high-pass, each run twice, and the all-pass that the bands
// below it run through.
struct Crossover
{
    shape::Biquad lowPass, highPass, allPass;
};

struct CrossoverState
{
    std::array<std::array<ChannelStates, 2>, numSplits> lowPass{};
    std::array<std::array<ChannelStates, 2>, numSplits> highPass{};
    // band i runs through the all-pass of every split above its own: 4 + 3 + 2 + 1 sections.
    std::array<ChannelStates, 10> allPass{};
};

// One chunk of every band, per channel.
inline constexpr int chunkCapacity = 1024;
using BandBuffers = std::array<std::array<std::array<float, chunkCapacity>, 2>, numBands>;

// A linear ramp toward a target over a fixed number of samples.
struct Ramp
{
    float value = 1.0f;
    float target = 1.0f;
    int remaining = 0;
    float step = 0.0f;
    int length = 0;

    void setTarget (float newTarget) noexcept;
    void jumpToTarget() noexcept
    {
        value = target;
        remaining = 0;
    }
    float next() noexcept
    {
        if (remaining <= 0)
            return value = target;
        if (--remaining == 0)
            value = target;
        else
            value += step;
        return value;
    }
};

// Six bands split by fourth-order Linkwitz-Riley crossovers and phase-aligned with all-pass sections, each
// with a stereo-linked soft-knee compressor and a static gain. No latency.
//
// Threads: prepare runs on the message thread while audio is stopped; setSettings, reset and processChunk run on
// the audio thread, with no lock. Every buffer is an array inside the engine, so nothing allocates after
// construction. After each chunk it publishes each band's largest reduction in shownReductionDb, relaxed atomics
// that the window reads without a lock and may see from two chunks.
class MultibandEngine
{
public:
    static constexpr int maxChunk = chunkCapacity;
    static constexpr int maxChannels = 2;

    // The instruction sets the crossovers and the dynamics' dB conversions can run on: portable (two doubles or
    // four floats at a time), AVX (four doubles, eight floats) and AVX2 (AVX with eight-lane integer steps for
    // the conversions' exponent work). Every path gives the same samples.
    using Path = qmz::simd::VectorPath;
    static bool available (Path candidate) noexcept { return qmz::simd::available (candidate); }
    void usePath (Path newPath) noexcept
    {
        if (available (newPath))
            path = newPath;
    }

    // The dynamics' two dB conversions, one value at a time and in bulk on a path; every path gives these
    // values bit for bit. Pure functions, for any thread.
    //
    // levelDb: 20 log10 of a detector level of 1e-6 or more, within 5e-6 dB and 4 float ulps of the exact
    // value for levels up to 1e6 (+120 dB), within 0.6 ulps above; exactly 0 at 1.
    static float levelDb (float level) noexcept;
    static void levelsDb (Path path, const float* levels, float* out, int n) noexcept;
    // gainOf: 10^(-reductionDb / 20) within 1.25 float ulps of the exact value for reductions from 0 up to
    // 100 dB; exactly 1 at 0, and 0 from 100 dB on (and for NaN).
    static float gainOf (float reductionDb) noexcept;
    static void gainsOf (Path path, const float* reductionsDb, float* out, int n) noexcept;

    MultibandEngine() noexcept;

    void prepare (double newSampleRate) noexcept;

    // Clears the crossovers, detectors, reductions and shown values and puts every ramp at rest at 1, as
    // prepare does, keeping the rate, the settings and the crossover design.
    void reset() noexcept;

    // Puts every ramp at its target at once: for a stream that starts with these settings, which a running engine
    // would long have reached.
    void settleRamps() noexcept;

    // Takes the band records and the wanted split frequencies; the splits are kept rising by at least 8 %
    // and below the design limit (designLimitRatio times the sample rate), and the crossovers are redesigned only when
    // a split moves.
    void setSettings (const Settings& settings) noexcept;

    // Processes one or two channels in place. Blocks longer than maxChunk are taken in pieces. Filter and detector
    // state that a NaN or infinite sample made non-finite is cleared after each piece, so one bad sample costs at most
    // the piece it arrived in.
    void processChunk (float** io, int numChannels, int numSamples) noexcept;

    // The largest reduction of each band over the last chunk, in dB, for the editor.
    std::array<std::atomic<float>, numBands> shownReductionDb{};

    double getSampleRate() const noexcept { return sampleRate; }
    const std::array<float, numSplits>& getSplitHz() const noexcept { return splitHz; }
    float getReductionDb (int band, int channel) const noexcept
    {
        return runtime[static_cast<std::size_t> (band)].reduction[static_cast<std::size_t> (channel)];
    }
    const Ramp& getGainRamp (int band) const noexcept { return runtime[static_cast<std::size_t> (band)].gain; }

private:
    struct BandRuntime
    {
        std::array<float, maxChannels> meanSquare{};
        std::array<float, maxChannels> reduction{};
        float attack = 0.0f;
        float release = 0.0f;
        float detector = 0.0f;
        float ratio = 1.0f;
        bool compresses = false; // false when the band can never be turned down (bypassed or ratio 1)
        float rangeLimit = 0.0f;
        float quietBelow = 0.0f; // detector level under which the knee gives no reduction
        float loudAbove = 0.0f;  // detector level from which the reduction is held at the range
        Ramp gain, solo, activity;
    };

    void updateDesign (const Settings& settings) noexcept;
    void clearNonFiniteState() noexcept;

    void process (float** io, int numChannels, int numSamples) noexcept;
    template <int C>
    void splitBands (float* const* in, int numSamples) noexcept;
    template <int C>
    void detect (int numSamples) noexcept;
    template <int C>
    void reduce (int numSamples) noexcept;
    template <int C>
    float runBand (int band, int numSamples, float* const* out) noexcept;

    Path path = qmz::simd::fastest();
    double sampleRate = 48000.0;
    std::array<float, numSplits> splitHz = corvanel::mbEdges;
    std::array<float, numSplits> wantedSplitHz = corvanel::mbEdges;
    std::array<BandSettings, numBands> bands{};
    float linkPercent = 100.0f;

    std::array<Crossover, numSplits> crossovers{};
    std::array<float, numSplits> designedHz{};
    double designedRate = 0.0;

    CrossoverState crossoverState{};
    std::array<BandRuntime, numBands> runtime{};

    // Each band's detector levels, then in place its reduction targets and its smoothed reductions. They come
    // first and their rows are a little longer than a chunk, so that no row starts at the same place within a
    // 4 KiB page as a band buffer: a store to one and a load from the other at the same sample would otherwise
    // look alike to the processor's store checks and wait on each other.
    std::array<std::array<std::array<float, maxChunk + 32>, maxChannels>, numBands> levels{};
    BandBuffers bandBuffers{};
    std::array<std::array<float, maxChunk>, 3> scratch{};
    // Per band for the current chunk: whether each channel has a reduction, and whether channel 1 follows
    // channel 0 exactly (same start, same targets).
    std::array<std::array<bool, maxChannels>, numBands> reducing{};
    std::array<bool, numBands> follows{};
};
} // namespace span
