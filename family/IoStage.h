#pragma once

#include "family/ChannelBlock.h"
#include "family/TruePeak.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace family
{

/** dB to linear gain in single precision; −100 dB or less is silence. */
float dbToGain (float db) noexcept;

/** A gain parameter's raw dB value as a linear gain; a missing parameter is 0 dB. */
float gainFromParameter (const std::atomic<float>* db) noexcept;

/** A switch parameter's raw value; on above 0.5, off when missing. */
bool switchIsOn (const std::atomic<float>* value) noexcept;

/** A choice parameter's raw value as an index of its count choices: rounded and held within them; 0 when missing
    or not a number. */
int choiceIndex (const std::atomic<float>* value, int count) noexcept;

/** The input/output stage around a processor's corrective chain: input gain,
    gain match, output gain (each changing along a 10 ms ramp), a bypass
    crossfade to the dry input delayed by the reported latency, and the input
    and output meter taps.

    The audio thread runs process() (or openBlock() / closeBlock() around the
    chain) and nothing else; the meters empty the taps, read shownMatchDb and
    store truePeakOn from the message thread. */
class IoStage
{
public:
    static constexpr int dryRingSize = 65536;
    static constexpr int maxDryDelay = 32768;

    /** One meter's accumulator, filled by the audio thread and emptied by the
        meter with exchanges. A block that lands while the meter empties it may
        be counted late or lost; meters accept that. */
    struct MeterTap
    {
        struct Reading
        {
            std::int32_t samples = 0;
            std::int32_t channels = 0;
            bool clipped = false;
            std::array<float, 2> peak{};
            std::array<float, 2> rms{};
        };

        /** Empties the tap (message thread) and returns what it held. RMS is
            0 when no samples arrived. */
        Reading take() noexcept;

        std::array<std::atomic<float>, 2> peak{};
        std::array<std::atomic<float>, 2> sumSquares{};
        std::atomic<std::int32_t> samples{ 0 };
        std::atomic<std::int32_t> channels{ 2 };
        std::atomic<bool> clipped{ false };
        std::array<std::int32_t, 2> nearFullRun{};
        std::array<TruePeak, 2> truePeaks;
    };

    /** ITU-R BS.1770 K-weighting (high shelf, then high-pass) of up to two
        channels, designed for whatever rate it is handed. */
    struct Weigher
    {
        /** Weighted mean square of the block, per sample and averaged over the
            channels filtered (0 and 1). The filter states carry over. */
        double power (const ChannelBlock& block, double blockRate) noexcept;

        /** pre.power (dry) and post.power (wet) of two stereo blocks of equal
            length, in one pass: the same arithmetic, so the same results bit
            for bit, but the eight recursions overlap instead of four at a
            time. Returns pre's power and puts post's in postPower. */
        static double powerOfTwo (Weigher& pre, const float* const* dry, Weigher& post, const float* const* wet, int n,
                                  double sampleRate, double& postPower) noexcept;

        /** Zeroes the filter states; the coefficients stay. */
        void resetState() noexcept;

        void design (double designRate) noexcept;

        /** Redesigns when the rate changed since the last block. */
        void follow (double blockRate) noexcept;

        /** After a block: keeps the states clean and turns the sum of squares
            of n samples of numChannels channels into the mean square. */
        double finish (double sum, int n, int numChannels) noexcept;

        // b0, b1, b2, a1, a2, normalised by a0.
        std::array<double, 5> shelf{ 1.0, 0.0, 0.0, 0.0, 0.0 };
        std::array<double, 5> highPass{ 1.0, 0.0, 0.0, 0.0, 0.0 };
        // [channel][filter][two transposed direct-form II states]
        std::array<std::array<std::array<double, 2>, 2>, 2> state{};
        double rate = 0.0;
    };

    /** A gain that moves linearly to each new value over a fixed number of
        samples, carried from block to block, so that a change sounds the
        same whatever block size the host uses. At rest at unity it leaves
        the samples untouched, bit for bit. */
    struct GainRamp
    {
        float from = 1.0f; // gain where the current ramp started
        float to = 1.0f;   // gain asked for last
        int length = 0;    // samples of the current ramp
        int done = 0;      // of which this many have been applied

        /** The gain the latest sample got. */
        float current() const noexcept;

        /** Rests at gain from now on. */
        void jumpTo (float gain) noexcept;

        /** Starts a ramp of rampSamples from the current gain when gain
            differs from the one asked for last by more than 1e-6; gains
            within 1e-6 of unity count as unity. */
        void moveTo (float gain, int rampSamples) noexcept;

        /** Multiplies the block by the ramp and advances it; a block flagged
            silent only advances it. */
        void apply (ChannelBlock& block) noexcept;
    };

    /** How long a change of the input, output or match gain takes. */
    static constexpr double gainRampSeconds = 0.01;

    /** Which part of the block procedure is left after openBlock(). */
    enum class Route
    {
        chainOnly, // empty block: run the chain, nothing more
        bypassed,  // fully dry: the block is finished, the chain must not run
        full       // run the chain, then closeBlock()
    };

    IoStage();

    /** Message thread, audio stopped. truePeakPreferred is the meters' stored
        choice. The dry history grows here if the host announces blocks so
        long that the standard history could not cover them plus the delay. */
    void prepare (double newSampleRate, int maximumBlockSize, bool truePeakPreferred);

    /** The host stopped and will start again (audio stopped, any thread):
        forgets the audio it held - the dry history, the loudness filters'
        state, the true-peak history - and lets running gain ramps arrive.
        The gain-match estimate and the meters stay. Allocates nothing. */
    void reset() noexcept;

    /** The whole block procedure; chain(block) is the processor's inner chain
        (the delta stage around processMain). latencySamples is the latency
        the processor currently reports. */
    template <typename Chain>
    void process (ChannelBlock& block, int latencySamples, Chain&& chain) noexcept
    {
        switch (openBlock (block, latencySamples))
        {
            case Route::chainOnly:
                chain (block);
                return;
            case Route::bypassed:
                return;
            case Route::full:
                chain (block);
                closeBlock (block);
                return;
        }
    }

    /** Dry copy, full bypass, input gain and input meter. */
    Route openBlock (ChannelBlock& block, int latencySamples) noexcept;

    /** Gain match, output gain, bypass crossfade and output meter; only after
        openBlock() returned Route::full and the chain ran on the same block. */
    void closeBlock (ChannelBlock& block) noexcept;

    void feedMeter (MeterTap& tap, const ChannelBlock& block) noexcept;

    double sampleRate = 44100.0;
    const std::atomic<float>* inGain = nullptr;
    const std::atomic<float>* outGain = nullptr;
    const std::atomic<float>* gainMatch = nullptr;
    const std::atomic<float>* bypass = nullptr;
    const float* deltaActive = nullptr;
    double inPower = 0.0;
    double outPower = 0.0;
    bool primed = false;
    float matchDb = 0.0f;
    GainRamp inGainRamp;
    GainRamp outGainRamp; // output gain times match gain
    std::atomic<float> shownMatchDb{ 0.0f };
    MeterTap inputTap;
    MeterTap outputTap;
    std::array<std::vector<float>, 2> dryRing;
    std::int32_t ringPos = 0;
    float bypassMix = 0.0f;
    std::atomic<bool> truePeakOn{ false };
    Weigher preWeigher;
    Weigher postWeigher;

private:
    float dry (int channel, std::uint32_t index) const noexcept { return dryRing[(size_t) channel][index & ringMask]; }

    int gainRampSamples() const noexcept;

    std::uint32_t ringMask = dryRingSize - 1;

    // The block between openBlock() and closeBlock().
    double blockInPower = 0.0;
    bool blockInPowerDue = false;    // measured with the output's in closeBlock, from the dry ring
    std::uint32_t blockDryFirst = 0; // ring index of the block's first dry sample
    std::uint32_t blockDryStart = 0; // ring index of the dry sample for output sample 0
    bool blockBypassOn = false;
    int blockLatency = 0;

    // The chain's output lags its input by the latency, so when the input comes out of silence (or the stream
    // starts) the output stays silent for that long. Those samples are not counted in the gain-match estimate,
    // which would otherwise take the wait for a drop in level and push the gain up as the sound arrives.
    bool inputWasSilent = true;
    int outputCatchUp = 0;
};

} // namespace family
