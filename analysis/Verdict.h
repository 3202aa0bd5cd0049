#pragma once

#include "analysis/Curves.h"
#include "analysis/MixSpectrum.h"
#include "analysis/Problems.h"

#include <array>
#include <string>
#include <vector>

namespace corvanel
{
// The Forgiveness choices, in dB: how far from the target still counts as on target.
inline constexpr std::array<float, 4> forgivenessDb{ 1.5f, 3.0f, 4.5f, 6.0f };

// The Forgiveness value for a tol index, clamped to the four choices.
float toleranceDb (int index) noexcept;

// Speech is measured from here up: below it a voice has only rumble and handling noise.
inline constexpr float speechLowestHz = 100.0f;

// A measured spectrum whose mean over the anchoring range lies at or below this level counts as no signal.
inline constexpr float noSignalDb = -100.0f;

// The measured spectrum as the Average choice shows it (dB): the smoothed spectrum for "Off", else the newest
// 90, 150 or 300 frames averaged.
Spectrum shownSpectrumDb (const MixSpectrum& analyser, int averageIndex);

// Whether a measured spectrum (dB) holds a signal: its mean over the anchoring range (of the bands below
// bandCount) is above noSignalDb.
bool hasSignal (const Spectrum& measuredDb, int bandCount = numSpectrumBands);

// The measured spectrum minus the anchored target (dB); in Speech the bands below speechLowestHz read 0, and so do
// the bands from bandCount up, which the recording cannot hold (measurableBands).
Spectrum deviationFrom (const Spectrum& measuredDb, const Spectrum& anchoredTarget, Mode mode,
                        int bandCount = numSpectrumBands);

// The distance from the target: the RMS of the deviation over the measured range, in dB, of the bands below
// bandCount.
float offTargetDb (const Spectrum& deviation, int bandCount = numSpectrumBands);

// "ON TARGET" below 0.67 of the tolerance, "CLOSE" below 1.33 of it, else "OFF TARGET".
const char* verdictWord (float offDb, float tolerance) noexcept;

// What the graph is measured against: the choices of the window's switches.
struct MeterSettings
{
    Mode mode = Mode::Music;
    int toleranceIndex = 1; // Forgiveness 1.5, 3, 4.5, 6 dB
    int averageIndex = 2;   // Average Off, 3 s, 5 s, 10 s
    Curve target;

    float tolerance() const noexcept { return toleranceDb (toleranceIndex); }
};

// The verdict line and the problem marks of the graph for one analyser's state.
struct Verdict
{
    bool hasSignal = false;
    int measurable = numSpectrumBands; // measurableBands at the analyser's rate
    float offDb = 0.0f;
    std::string word; // "ON TARGET", "CLOSE" or "OFF TARGET"
    std::string targetName;
    Spectrum averaged{}, target{}, deviation{};
    std::vector<Problem> problems;
};

Verdict verdictOf (const MixSpectrum& analyser, const MeterSettings& settings);

// The same for a measured spectrum (dB) of which the bands below measurable are held.
Verdict verdictOfSpectrum (const Spectrum& averagedDb, int measurable, const MeterSettings& settings);
} // namespace corvanel
