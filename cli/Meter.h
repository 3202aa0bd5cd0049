#pragma once

#include "analysis/Curves.h"
#include "analysis/MixSpectrum.h"
#include "analysis/Problems.h"
#include "plugin/AnalysisTap.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qmz::cli
{
// The first tick to analyse so that at least `frames` analysed frames, plus two seconds to settle the smoother, come
// before the end; recorded holds each tick's outcome from a level-only pass.
std::int64_t tailStartTick (const std::vector<std::uint8_t>& recorded, int frames);

// What the graph is measured against: the choices of the editor's switches.
struct MeterSettings
{
    corvanel::Mode mode = corvanel::Mode::Music;
    int toleranceIndex = 1; // Forgiveness 1.5, 3, 4.5, 6 dB
    int averageIndex = 2;   // Average Off, 3 s, 5 s, 10 s
    corvanel::Curve target;

    float tolerance() const noexcept;
};

// The verdict line and problem marks of the graph for one analyser's state.
struct Verdict
{
    bool hasSignal = false;
    float offDb = 0.0f;
    std::string word; // "ON TARGET", "CLOSE" or "OFF TARGET"
    std::string targetName;
    corvanel::Spectrum averaged{}, target{}, deviation{};
    std::vector<corvanel::Problem> problems;
};

Verdict verdictOf (const corvanel::MixSpectrum& spectrum, const MeterSettings& settings);

/** The editor's timer played back against audio time instead of the wall clock: every 33 ms of audio it copies the
    newest 8192 samples of the Before tap, holds the frame when nothing new arrived or the newest 4096 samples are
    below 1e-4 RMS (a constant offset removed), and otherwise lets the Before analyser (and the After analyser, when
   there is one) measure a frame, exactly as the plug-in's window does while the host plays. */
class EditorClock
{
public:
    static constexpr double tickSeconds = 0.033;
    static constexpr int frameSize = 8192;

    EditorClock (double sampleRate, bool withAfter);

    corvanel::MixSpectrum before;
    std::unique_ptr<corvanel::MixSpectrum> after;

    /** Call after every processed block, with the number of samples processed so far (from the start of this
        clock's playback) and the taps that block wrote. Returns how many of the ticks that fell due analysed a
        frame (0 or 1 at the usual block sizes). */
    int advance (std::int64_t samplesSoFar, const AnalysisTap& beforeTap, const AnalysisTap* afterTap);

    bool isHeld() const noexcept { return held; }

    /** Ticks before this index keep only the timing: no level check and no analysis. The verdict reads only the
        newest frames, and the smoother forgets a frame in well under a second, so measuring the last stretch of a
        long file gives the same picture for a fraction of the work. */
    std::int64_t analyseFrom = 0;

    /** When set, only the level check runs (nothing is analysed) and each tick's outcome is appended: 1 when the
        window would have analysed a frame, 0 when it would have held. */
    std::vector<std::uint8_t>* record = nullptr;

private:
    double rate;
    std::int64_t tickIndex = 0;
    std::int64_t lastCount = 0;
    double lastTick = 0.0, lastAudio = 0.0;
    bool held = false;
    std::vector<float> scratchLeft, scratchRight;
};
} // namespace qmz::cli
