#pragma once

#include "dsp/Biquad.h"
#include "dsp/LayerLayout.h"
#include "simd/Vectors.h"

#include <array>

namespace shape
{
inline constexpr std::array<int, 8> slopeDbPerOctave{ 6, 12, 18, 24, 36, 48, 72, 96 };

enum class BandType
{
    bell,
    lowShelf,
    highShelf,
    notch
};

// One filter band. The plans use bells only and the exported APO text high shelves; the low shelf and the notch are
// designed, but nothing asks for them.
struct Band
{
    bool enabled = false;
    BandType type = BandType::bell;
    float freqHz = 1000.0f;
    float gainDb = 0.0f;
    float q = 1.0f;
};

struct Settings
{
    std::array<Band, corvanel::numEqBands> bands{};
    bool lowCutOn = false;
    float lowCutHz = 20.0f;
    int lowCutSlope = 1; // index into slopeDbPerOctave
    bool highCutOn = false;
    float highCutHz = 12000.0f;
    int highCutSlope = 1;
    float outputGainDb = 0.0f;
};

namespace design
{
    // The cookbook filter of one band; a band that is off, or whose values are unusable, is the identity.
    Biquad forBand (double sampleRate, const Band& band) noexcept;

    // Butterworth high-pass (low cut) or low-pass (high cut) of slopeDbPerOctave[slopeIndex] as up to eight
    // sections: a first-order one first when the order is odd, then the second-order ones, then identities.
    std::array<Biquad, 8> lowCut (double sampleRate, float cornerHz, int slopeIndex) noexcept;
    std::array<Biquad, 8> highCut (double sampleRate, float cornerHz, int slopeIndex) noexcept;
} // namespace design

// Low cut, six bells and high cut as second-order sections whose coefficients glide toward their targets
// once per 32 samples of the stream (15 ms time constant), so that no change clicks. The 32-sample chunks run
// on across blocks, so a glide takes the same time whatever block size the host uses.
//
// Threads: prepare runs on the message thread while audio is stopped; setSettings, snap, reset and process run
// on the audio thread, with no lock. Every section lives in the engine itself, so nothing allocates after
// construction. It publishes nothing to the window: the graph draws the plan's curve (corvanel::eqCurveDb) from
// the same design instead.
class EqEngine
{
public:
    static constexpr int numSections = 22;
    static constexpr int chunkSize = 32;
    static constexpr int maxChannels = 2;

    struct Section
    {
        double glide = 0.0;
        Biquad current;
        Biquad target;
        std::array<BiquadState, maxChannels> state{};
        bool idle = true;       // current and target were the identity at the last glide step: skipped, state zero
        bool flatTarget = true; // the target is the identity, as settle() tells it
    };

    // The sections run all at once as a wavefront with AVX (on the AVX2 path too), or two at a time on the portable
    // path.
    using Path = qmz::simd::VectorPath;
    static bool available (Path candidate) noexcept { return qmz::simd::available (candidate); }
    void usePath (Path newPath) noexcept
    {
        if (available (newPath))
            path = newPath;
    }

    EqEngine() noexcept;

    void prepare (double newSampleRate) noexcept;
    void setSettings (const Settings& settings) noexcept;

    // Jumps every section and the output gain to their targets.
    void snap() noexcept;

    // Clears every filter's state and starts a new 32-sample chunk; the coefficients stay where they are.
    void reset() noexcept;

    // Filters one or two channels in place. A filter whose state turns non-finite (a NaN or infinite input
    // sample) is cleared at the end of its chunk, so that one bad sample costs at most 32 samples.
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    double getGlide() const noexcept { return glide; }

    // Sections in processing order: 8 low cut, 6 bands, 8 high cut.
    const Section& getSection (int index) const noexcept { return sections[static_cast<std::size_t> (index)]; }
    static constexpr int bandSection (int band) noexcept { return 8 + band; }

    // Samples into the current 32-sample chunk; the next glide step is taken when it is 0.
    int getChunkPosition() const noexcept { return chunkPosition; }

private:
    void processChunk (float* const* channels, int numChannels, int offset, int length, bool glideStep) noexcept;
    static void settle (Section& section) noexcept;
    void filterPairs (const std::size_t* active, std::size_t numActive, float* const* channels, int numChannels,
                      int offset, int length) noexcept;

    Path path = qmz::simd::fastest();
    double sampleRate = 48000.0;
    double glide = 0.0;
    int chunkPosition = 0;
    std::array<Section, numSections> sections{};
    double outputGain = 1.0;
    double targetOutputGain = 1.0;
};
} // namespace shape
