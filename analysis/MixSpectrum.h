#pragma once

#include "analysis/BandLayout.h"
#include "dsp/Fft.h"

#include <array>
#include <vector>

namespace corvanel
{
// The most frames either history keeps: the longest average (300 frames) with room to spare.
inline constexpr int maxHistoryFrames = 330;

// Linear power to dB, floored at -140 dB.
float toDb (float power) noexcept;

// Frames asked for by the Average choices "Off", "3 s", "5 s" and "10 s" (index clamped to 0..3).
int averageFrames (int index) noexcept;

/** The level that decides whether a frame is analysed or held: the root of the summed squares of count samples of
    both channels divided by 2 * count, each channel taken with its mean removed, so that a constant offset reads
    as the silence it sounds like. right may be null (it then adds nothing, as a silent second channel would). */
double signalLevel (const float* left, const float* right, int count) noexcept;

/** Whether signalLevel (left, right, count) >= threshold, always the same answer, for a quarter of the work: a sum
    in several running parts, whose rounding differs from signalLevel's by far less than a part in a million,
    settles every frame but those within that hair of the threshold, which take signalLevel itself. */
bool levelReaches (const float* left, const float* right, int count, double threshold) noexcept;

/** Measures the playing audio in 120 overlapping third-octave bands and in the six broad bands, smooths it with a
    0.1 s time constant and keeps the newest frames for averaging.

    Band values are channel-averaged mean squares (a full-scale sine reads 0.5). Runs on the message thread; all
    buffers, including both histories' storage, are allocated in the constructor, so analyse() never allocates. */
class MixSpectrum
{
public:
    static constexpr int fftOrder = 13;
    static constexpr int fftSize = 1 << fftOrder;

    MixSpectrum();

    MixSpectrum (const MixSpectrum&) = delete;
    MixSpectrum& operator= (const MixSpectrum&) = delete;

    /** Analyses one frame of fftSize samples per channel, oldest first; right may be null for mono. seconds is the
        time this frame stands for, which sets how far the smoother moves. A frame holding a non-finite sample, or
        one whose power lies beyond +300 dB (samples far outside any audio range), is dropped and changes nothing,
        so nothing that is not finite ever reaches the smoothed spectrum or the histories. */
    void analyse (const float* left, const float* right, float seconds) noexcept;

    // Empties both histories and returns the smoothed spectrum to the floor.
    void reset() noexcept;

    // The newest n frames of history averaged in dB, or the smoothed spectrum when n < 1 or nothing is kept.
    Spectrum averageDb (int n) const noexcept;

private:
    shape::Fft fft;
    std::vector<float> window;
    std::vector<float> fftData;
    // Double precision: quiet bands are small differences of large running sums.
    std::vector<double> cumulative;
    float windowPower = 0.375f;

    double cumulativeAt (float frequency, float binWidth) const noexcept;

public:
    // Written by the owner before every frame.
    float sampleRate = 48000.0f;

    // Smoothed band powers (linear): the "now" spectrum.
    Spectrum smoothed;

    // Copies of smoothed after each frame, oldest first, at most maxHistoryFrames.
    std::vector<Spectrum> history;

    // The broad-band powers of each frame (linear, not smoothed), oldest first, at most maxHistoryFrames.
    std::vector<BroadBands> bandHistory;
};
} // namespace corvanel
