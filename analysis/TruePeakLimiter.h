#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace corvanel
{

/** How much a limiter turned the sound down: its largest gain reduction and how many frames it touched. */
struct LimiterReport
{
    double largestReductionDb = 0.0;
    std::int64_t frames = 0;
    // Frames turned down by more than limitedAboveDb: the share of time limited.
    std::int64_t limitedFrames = 0;
    static constexpr double limitedAboveDb = 1.0;

    double limitedShare() const { return frames > 0 ? (double) limitedFrames / (double) frames : 0.0; }
};

/** Eight-times oversampled peaks of one or two channels, frame by frame, linked across the channels.

    The even phases are the loudness meter's four-times oversampling filter itself (the 127-tap Blackman-windowed
    sinc), the odd ones the same window and sinc sampled halfway between, so that nothing the meter reads between
    two samples escapes, and points the meter's grid misses near the top of the band are seen too. Each frame's value
    is the largest magnitude of the sample and of every interpolated point within one sample of it on either side:
    a gain that holds for the frame holds for the points around it. Values come out `delay` frames late. Nothing
    allocates after construction. */
class OversampledPeaks
{
public:
    OversampledPeaks();

    static constexpr int delay = 16;

    void reset();

    /** Reads n frames (one or two channels) and writes, into peaks[i], the value of the frame `delay` before
        frame i. */
    void process (const float* const* channels, int numChannels, int n, float* peaks);

    // Seven interpolated phases (the eighth, between points 5 and 7, is the sample itself), 32 taps each.
    std::array<std::array<float, 32>, 7> phases{};

private:
    static constexpr int history = 31;
    static constexpr int chunk = 256;
    std::array<std::array<float, history + chunk>, 2> lines{};
    std::array<float, chunk> scratch{};
    // The peaks of the last two steps (every point of a step touches three frames).
    float older = 0.0f, old = 0.0f;
};

/** The limiter's gain, frame by frame, from the gain each frame needs.

    Design, for speech first:
    - A frame's need is held over the look-ahead before it and `holdSeconds` after it (a running minimum): the
      gain is down before the peak arrives, and stays down through the next few periods of a low voice instead of
      rippling at its pitch, which would be heard as distortion.
    - It then rises back exponentially with `releaseSeconds` (on the linear gain), slow enough not to be heard as a
      dip after every plosive, quick enough that the next words are not held down (no pumping between phrases).
    - Two running means over half the look-ahead each make every change an S-shaped curve of the whole look-ahead,
      with no corner where the gain's slope jumps: a fall over 5 ms, shorter than a syllable's onset, long against a
      voice's period. Both means only look at frames whose need they already hold, so the gain never exceeds any
      frame's need.
    The gain for a frame comes out `delay()` frames after its need went in. */
class LimiterGain
{
public:
    explicit LimiterGain (double sampleRate);

    // The look-ahead and the detector's delay together take at most this.
    static constexpr double maxLatencySeconds = 0.005;

    static constexpr double holdSeconds = 0.015;
    static constexpr double releaseSeconds = 0.08;

    void reset();

    int delay() const noexcept { return lookAhead - 1; }

    // Takes the next frame's need (at most 1) and returns the gain of the frame delay() before it.
    float next (float need) noexcept;

    const LimiterReport& report() const noexcept { return stats; }
    // Counts a frame whose gain was returned (the frames of the flush at the end are not counted).
    void count (float gain) noexcept;

private:
    int half = 1;      // each running mean's length
    int lookAhead = 1; // 2 * half - 1 frames
    int window = 1;    // of the running minimum: the look-ahead and the hold
    double release = 1.0;

    // The running minimum: a queue of (frame, need) with needs rising from front to back.
    std::vector<std::int64_t> queueFrames;
    std::vector<float> queueNeeds;
    int queueFront = 0, queueSize = 0;
    std::int64_t frame = 0;

    double released = 1.0;
    std::vector<double> firstRing, secondRing;
    double firstSum = 0.0, secondSum = 0.0;
    int ringPosition = 0;

    LimiterReport stats;
    float lowest = 1.0f;
};

/** The look-ahead true-peak limiter: gain, then a ceiling that no point of the output, oversampled eight times,
    exceeds. The detector is the meter's interpolation: flat to 0.42 of the rate, 0.4 dB down at 0.45; `marginDb`
    covers what it misses of a clipped master's top octave.

    In place on one or two channels, in blocks of any length, with the same output for any split into blocks. The
    output is latency() frames late; the caller feeds that many silent frames at the end to get the last ones out.
    Nothing allocates after construction; for one thread at a time. */
class TruePeakLimiter
{
public:
    TruePeakLimiter (double sampleRate, int numChannels, double ceilingDb, double inputGainDb = 0.0);

    // The output stays this far below the ceiling on every point the detector sees.
    static constexpr double marginDb = 0.1;

    int latency() const noexcept { return OversampledPeaks::delay + gain.delay(); }

    void process (float* const* channels, int n);

    /** The same with the detector's values for these frames already read over the unscaled input (latePeaksOf):
        what the search for a loudness reads once and uses for every gain it tries. Gives exactly what process()
        gives. */
    void processWithPeaks (float* const* channels, int n, const float* latePeaks);

    // Tells the limiter that the signal has ended and silence follows: report() counts the signal's frames only.
    void flushing() noexcept { countUntil = std::min (countUntil, framesIn + latency()); }

    const LimiterReport& report() const noexcept { return gain.report(); }

private:
    // Limits n frames, given each one's peak `OversampledPeaks::delay` frames late, as the detector gives it.
    void limit (float* const* channels, int n, const float* latePeaks);

    int channels;
    float threshold; // ceiling less the margin, divided by the input gain
    float inputGain;
    OversampledPeaks detector;
    LimiterGain gain;
    std::int64_t countUntil = std::numeric_limits<std::int64_t>::max();
    static constexpr int chunk = 256;
    std::array<float, chunk> peakScratch{};
    // The input delayed until its gain is known: a ring of latency() + 1 frames per channel.
    std::array<std::vector<float>, 2> delayLines;
    int delayPosition = 0;
    std::int64_t framesIn = 0;
};

/** What an OversampledPeaks gives, frame by frame, for a whole signal (one or two channels of equal length) and
    then `silentFrames` frames of silence: the values a limiter's flush reads too. */
std::vector<float> latePeaksOf (const std::vector<std::vector<float>>& channels, int silentFrames);

} // namespace corvanel
