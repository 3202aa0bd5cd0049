#pragma once

#include "analysis/Curves.h"
#include "analysis/MixSpectrum.h"
#include "analysis/Problems.h"

#include <array>
#include <string>
#include <vector>

namespace corvanel
{
/** What the graph shows, worked out once per window tick from one analyser's state: the measured spectrum, its
    distance from the target, the live activity of the plan's layers, the problem marks and the dB range. The
    window's timer drives it with wall-clock time, the offline tool with audio time; both give every call its time.
    Pure computation, no clock and no threads of its own. */

// The graph's dB half-range before anything was measured, and the steps it moves between.
inline constexpr float startRangeDb = 12.0f;
inline constexpr std::array<float, 5> rangeStepsDb{ 9.0f, 12.0f, 18.0f, 24.0f, 36.0f };
inline constexpr float widestRangeDb = 48.0f;

// How many problems the graph marks.
inline constexpr int markedProblems = 3;

// A changed set of problems shows once it has stayed the same this long, and no sooner than this after the last
// change; an unchanged set takes on its new values this often. Marks that jump every tick cannot be read.
inline constexpr double marksSettleSeconds = 2.0;
inline constexpr double marksMinIntervalSeconds = 4.0;
inline constexpr double marksRefreshSeconds = 8.0;

// Bins of the suppressor's published gains (a 2048-point spectrum).
inline constexpr int suppressorShownBins = 1025;

// The choices a tick measures with.
struct PictureSettings
{
    Mode mode = Mode::Music;
    int averageIndex = 0;   // Average Off, 3 s, 5 s, 10 s
    int toleranceIndex = 1; // Forgiveness 1.5, 3, 4.5, 6 dB
    Curve target;
    bool editMode = false; // the target is being reshaped: the range follows shapingDb
    Spectrum shapingDb{};
};

/** How far the plan's dynamic layers turn down right now (dB, 0 or positive): per band for the suppressor, per
    broad band for the multiband moves; all 0 for a layer that is off. */
struct LayerActivity
{
    Spectrum suppressorDb{};
    BroadBands multibandDb{};
};

/** The suppressor's reduction at each band centre, read from its published per-bin gains (suppressorShownBins
    values in dB, 0 or below) by linear interpolation between the two bins around the centre. */
Spectrum suppressorReductionDb (const float* binGainDb, double sampleRate) noexcept;

// The problem list's identity for the hold-off: each problem's place, in steps of two bands, and its side, so that
// values that drift slightly do not count as a new list.
std::string problemsKey (const std::vector<Problem>& problems);

class Picture
{
public:
    /** One window tick, after the analysers had their say: follow, measure, markProblems and easeRange in turn.
        analysed: this tick measured a new frame. */
    void update (const MixSpectrum& shown, const PictureSettings& settings, const LayerActivity& activity, double now,
                 bool analysed);

    /** The layers' activity: a reduction shows at once and fades by a tenth of the gap per tick, so a brief move
        stays readable. */
    void follow (const LayerActivity& activity) noexcept;

    /** The measured spectrum of the shown analyser, its deviation from the anchored target and the distance. */
    void measure (const MixSpectrum& shown, const PictureSettings& settings);

    /** The problem marks at time now (seconds). analysed: this tick measured a new frame; a held tick leaves the
        marks alone. Without a signal there are none. */
    void markProblems (double now, bool analysed, float tolerance);

    /** The marks kept from an earlier set take the deviation of this moment at their places, so that none says
        the opposite of the curve it sits on while a new set waits to be shown. */
    void refreshShownFigures() noexcept;

    /** The dB range: grows to the next step at once, shrinks only when the content fits well inside the smaller
        step, and the drawn range eases toward it by 12 % per tick. */
    void easeRange (const PictureSettings& settings) noexcept;

    // The display starts again: no problem marks and no hold-off history.
    void forgetProblems();

    Spectrum liveDb{}, averagedDb{}, deviation{}, supReduction{};
    BroadBands mbReduction{};
    bool hasSignal = false;
    int measurable = numSpectrumBands; // measurableBands at the shown analyser's rate
    float offDb = 0.0f;
    float targetRange = startRangeDb, shownRange = startRangeDb;

    std::vector<Problem> shownProblems;
    std::string candidateKey, shownKey;
    double candidateSince = 0.0;
    double lastShown = 0.0; // 0: never shown
};
} // namespace corvanel
