#pragma once

#include "analysis/LearnCore.h"
#include "analysis/MixSpectrum.h"
#include "analysis/Verdict.h"

#include <array>
#include <cstdint>
#include <vector>

namespace corvanel
{

/** The frames an analyser measured over a whole recording (or a stretch of it): the frames that hold sound, as the
    window analyses only those. Their mean is the recording's average balance, which no one stretch decides; with
    keepFrames every frame is kept too, for a Learn that plans over all of them. Not for the audio thread. */
struct FrameLog
{
    bool keepFrames = false;
    std::array<double, numSpectrumBands> sums{}; // of the smoothed spectrum after each frame (linear)
    std::int64_t count = 0;
    std::vector<Spectrum> framesDb;     // with keepFrames: each frame's smoothed spectrum in dB, oldest first
    std::vector<BroadBands> bandFrames; // with keepFrames: each frame's broad-band powers (linear)

    // Logs the frame the analyser has just measured.
    void add (const MixSpectrum& analyser);

    // The frames' mean in dB, as the analyser's own averages take it (linear mean, then dB).
    Spectrum averageDb() const;
};

// The verdict of the logged frames' average, as verdictOf gives it for an analyser's.
Verdict verdictOfLog (const FrameLog& log, double sampleRate, const MeterSettings& settings);

/** Learn's measurement over every logged frame (kept with keepFrames): the same planning as a Learn of ten seconds,
    over the whole recording. */
LearnInput learnInputOfLog (const FrameLog& log, double sampleRate, const Curve& target, Mode mode, float tolerance);

} // namespace corvanel
