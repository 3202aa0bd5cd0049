#pragma once

namespace shape
{

/** What the de-esser is told every block. */
struct DeEsserSettings
{
    bool active = false;
    float freqHz = 6500.0f;   // centre of the band
    float maxDepthDb = 6.0f;  // the most the band is turned down
    float thresholdDb = 5.0f; // rise above the slow average before it acts
};

/** One dynamic band in the highs: a band-passed copy of the signal is taken
    away in part while the band jumps above its own slow average.

    The envelopes and the filter state carry across blocks; the filter is
    redesigned only when the frequency changes.

    Threads: prepare runs on the message thread while audio is stopped;
    setSettings, reset and process run on the audio thread, with no lock.
    Nothing allocates. It publishes nothing to the window; the getters are
    for the audio thread and the tests. */
class DeEsser
{
public:
    static constexpr int maxChannels = 2;

    /** Stores the rate and clears the filter, the envelopes and the reduction. */
    void prepare (double newSampleRate) noexcept;

    /** Clears the filter, the envelopes and the reduction; the rate and the
        design stay. */
    void reset() noexcept;

    /** While inactive the signal passes untouched and the reduction is 0. */
    void setSettings (const DeEsserSettings& settings) noexcept;

    /** Processes channels 0 .. numChannels - 1 (at most two) in place. */
    void process (float* const* channelData, int numChannels, int numSamples) noexcept;

    /** The reduction the band is trying to reach for a given pair of
        envelopes: 0.75 dB per dB of rise above the threshold, at most
        maxDepthDb, and nothing while the band is all but silent. */
    static float targetReductionDb (float fastEnv, float slowEnv, float thresholdDb, float maxDepthDb) noexcept;

    bool isActive() const noexcept { return active; }
    float getReductionDb() const noexcept { return reductionDb; }
    float getFastEnv() const noexcept { return fastEnv; }
    float getSlowEnv() const noexcept { return slowEnv; }

private:
    void design() noexcept;

    double z1[maxChannels]{}, z2[maxChannels]{};
    bool active = false;
    float freqHz = 6500.0f;
    float maxDepthDb = 6.0f;
    float thresholdDb = 5.0f;
    double sampleRate = 48000.0;
    float b0 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    bool designed = false;
    float designedFreqHz = 0.0f;
    float fastEnv = 0.0f;
    float slowEnv = 1.0e-6f;
    float reductionDb = 0.0f;
    float gainOfDb = 0.0f; // the reduction that gain belongs to
    double gain = 1.0;
};

} // namespace shape
