#pragma once

#include "analysis/Curves.h"
#include "analysis/MixSpectrum.h"
#include "analysis/Plan.h"

#include <array>
#include <string>
#include <vector>

namespace corvanel
{
// Analysed ticks Learn needs before it makes a plan (about three seconds), and where it stops by itself.
inline constexpr int learnMinTicks = 90;
inline constexpr int learnMaxTicks = 300;

inline constexpr const char* learnTooShortMessage = "Play a little longer (at least three seconds of music).";
inline constexpr const char* learnMineNoSignalMessage = "Play the mix you want to learn from first.";
inline constexpr const char* learnMineDoneMessage =
    "Learned this mix as your target (Mine). Edit target reshapes it, My targets > Save keeps it, then play your "
    "own mix and press Learn.";

// Everything Learn measured, gathered so the editor and the offline tool plan from the same record.
struct LearnInput
{
    Mode mode = Mode::Music;
    float tolerance = 3.0f;             // dB, the Forgiveness value
    int learnTicks = 0;                 // analysed ticks of the Learn period
    Spectrum before{};                  // dB, mean of the Learn period's frames
    Curve target;                       // the target curve as chosen, before anchoring
    int measurable = numSpectrumBands;  // the bands the recording holds (measurableBands at the analyser's rate)
    std::vector<Spectrum> frames;       // dB, oldest first
    std::vector<BroadBands> bandFrames; // linear broad-band powers, oldest first
};

struct LearnOutcome
{
    Plan plan;
    std::string message;
};

// True when Learn has not heard enough to plan; it then keeps listening and shows learnTooShortMessage.
bool learnTooShort (int learnTicks) noexcept;

// Reads the Learn period (the newest learnTicks frames, at most maxHistoryFrames) out of the Before analyser.
LearnInput gatherLearnInput (const MixSpectrum& before, const Curve& target, Mode mode, float tolerance,
                             int learnTicks);

// Turns the measurement into a plan and the sentence that reports it. Whether to apply the plan is the
// caller's: an empty plan (isEmptyPlan) only replaces the suggestion.
LearnOutcome makeLearnPlan (const LearnInput& input);

// The message-line report of a finished Learn.
std::string learnMessage (const Plan& plan, float tolerance, int learnTicks);

// Learning the playing mix as "Mine" needs sound and at least this many frames in the Before history.
bool canLearnMine (bool hasSignal, size_t historyFrames) noexcept;

// Frames to average for "Mine": at least five seconds, or the Average setting when that is longer.
int mineAverageFrames (int averageIndex) noexcept;

/** The "Mine" curve (60 points, levelled to 0 dB over 200 Hz to 4 kHz) from an averaged spectrum in dB of which the
    bands below bandCount were measurable (measurableBands). Above them the curve follows the shape of the mode's
    first built-in target, offset to meet the last measurable band: a low-rate recording never teaches silence. */
Curve mineCurveFrom (const Spectrum& averagedDb, Mode mode = Mode::Music, int bandCount = numSpectrumBands);
} // namespace corvanel
