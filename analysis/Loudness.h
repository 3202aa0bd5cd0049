#pragma once

#include "family/TruePeak.h"
#include "simd/Vectors.h"

#include <array>
#include <optional>
#include <vector>

namespace corvanel
{

/** What a file's delivery is judged on: programme loudness and loudness
    range as ITU-R BS.1770-4 and EBU Tech 3342 define them, and its sample
    and true peaks. */
struct LoudnessReport
{
    /** Integrated loudness in LUFS; empty when every 400 ms block falls
        below the absolute gate (silence, or too short a file). */
    std::optional<double> integrated;
    /** Loudness range in LU (0 when too few short-term values pass the gates). */
    double range = 0.0;
    /** Largest sample magnitude in dBFS, and the largest of the four-times
        oversampled signal in dBTP; -inf for digital silence. */
    double samplePeakDb = 0.0;
    double truePeakDb = 0.0;
};

/** Measures one or two channels fed in blocks of any length.

    K-weighted mean squares are gathered over 100 ms steps; the gated
    loudness takes 400 ms blocks (four steps, 75 % overlap) with the absolute
    -70 LUFS gate and the relative -10 LU gate, and the loudness range takes
    3 s short-term values every 100 ms with the absolute gate, the relative
    -20 LU gate and the spread between their 10th and 95th percentiles.
    Channels are weighted 1 each (left and right, or one channel alone).
    Not for the audio thread: it keeps every step's value. */
class LoudnessMeter
{
public:
    /** The true peak is read on the AVX2 path (with fused multiply-adds) where the path given is that, else on the
        portable one; the tests compare the two. */
    LoudnessMeter (double sampleRate, int numChannels, qmz::simd::VectorPath path = qmz::simd::fastest());

    void push (const float* const* channels, int numSamples);

    LoudnessReport report() const;

    /** Three of the oversampler's four phases, 32 taps each, newest sample first. */
    using PhaseTaps = std::array<std::array<float, 32>, 3>;

private:
    // Adds the sums of squares of n K-weighted samples of each channel to sums; the filters carry on.
    void weighedEnergy (const float* const* x, int offset, int n, double* sums);

    // The true peak of a piece of one channel, skipping the oversampling where it cannot raise the largest so far.
    void readTruePeak (int channel, const float* x, int n, float piecePeak);

    // The largest of the points between the last samples pushed, read as if silence followed them.
    float endingTruePeak() const;

    double rate;
    int channels;
    int stepLength;
    // BS.1770's two K-weighting stages per channel: b0, b1, b2, a1, a2.
    std::array<double, 5> shelf{};
    std::array<double, 5> highPass{};
    // Per channel, the last two of: the input, the shelf's output (the high-pass's input) and the high-pass's output.
    std::array<std::array<double, 6>, 2> state{};
    PhaseTaps phaseTaps{};
    bool wideScan = false;
    float samplePeak = 0.0f;
    float truePeak = 0.0f;
    /* No interpolated value exceeds the largest magnitude of the 32 samples it is made of times the largest sum of
       magnitudes of a phase's taps. A piece that, by this bound, cannot raise the true peak is not oversampled. */
    float truePeakBound = 0.0f;
    // The same for the taps outside the middle eight of each phase (12 to 19).
    float outerTapsBound = 0.0f;
    static constexpr int truePeakHistory = 31;
    static constexpr int truePeakPiece = 128;
    // Per channel, the last samples of the piece before and then the piece being read.
    std::array<std::array<float, truePeakHistory + truePeakPiece>, 2> lines{};

    // The K-weighted channel sum of mean squares of each whole 100 ms step.
    std::vector<double> steps;
    double pendingSum = 0.0; // weighted energy of the step being filled
    int pendingLength = 0;
};

/** The report of a whole signal, channels of equal length. */
LoudnessReport measureLoudness (const std::vector<std::vector<float>>& channels, double sampleRate);

} // namespace corvanel
