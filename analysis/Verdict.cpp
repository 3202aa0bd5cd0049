/*
 * Judges how far a measured spectrum lies from a target curve and puts it into a word and a list
 * of problems. verdictOf picks the live or averaged spectrum and hands it to verdictOfSpectrum,
 * where each step feeds the next: anchored target, deviation, RMS distance, word. The band limit
 * is passed to each step that reads bands, so they all leave out the same ones.
 */
#include "analysis/Verdict.h"

#include <algorithm>
#include <cmath>

namespace corvanel
{
float toleranceDb (int index) noexcept
{
    return forgivenessDb[static_cast<size_t> (std::clamp (index, 0, static_cast<int> (forgivenessDb.size()) - 1))];
}

Spectrum shownSpectrumDb (const MixSpectrum& analyser, int averageIndex)
{
    // Any index below 1 gives the live spectrum, and one above 3 is treated as 3.
    if (averageIndex < 1)
    {
        Spectrum live{};
        for (size_t m = 0; m < live.size(); ++m)
            live[m] = toDb (analyser.smoothed[m]);
        return live;
    }
    return analyser.averageDb (averageFrames (std::min (averageIndex, 3)));
}

bool hasSignal (const Spectrum& measuredDb, int bandCount)
{
    const auto mean = bandMean<double> (
        inAnchorRange, [&] (size_t m) { return measuredDb[m]; }, bandCount);
    return mean > static_cast<double> (noSignalDb);
}

Spectrum deviationFrom (const Spectrum& measuredDb, const Spectrum& anchoredTarget, Mode mode, int bandCount)
{
    const auto& c = centres();
    const bool speech = mode != Mode::Music;
    Spectrum deviation{};
    for (size_t m = 0; m < deviation.size(); ++m)
    {
        const bool judged = (int) m < bandCount && !(speech && c[m] < speechLowestHz);
        // A zero can mean either not judged or exactly on target.
        deviation[m] = judged ? measuredDb[m] - anchoredTarget[m] : 0.0f;
    }
    return deviation;
}

float offTargetDb (const Spectrum& deviation, int bandCount)
{
    // Squaring keeps opposite errors from cancelling: bands at +3 and -3 dB give 3 dB, not 0.
    const auto meanSquare = bandMean<double> (
        inMeasuredRange, [&] (size_t m) { return static_cast<double> (deviation[m]) * deviation[m]; }, bandCount);
    return static_cast<float> (std::sqrt (meanSquare));
}

const char* verdictWord (float offDb, float tolerance) noexcept
{
    // With a tolerance of 3 dB, the limits are 2.01 and 3.99 dB. A NaN distance fails both
    // comparisons and reads "OFF TARGET".
    if (offDb < 0.67f * tolerance)
        return "ON TARGET";
    return offDb < 1.33f * tolerance ? "CLOSE" : "OFF TARGET";
}

Verdict verdictOf (const MixSpectrum& analyser, const MeterSettings& settings)
{
    return verdictOfSpectrum (shownSpectrumDb (analyser, settings.averageIndex), measurableBands (analyser.sampleRate),
                              settings);
}

Verdict verdictOfSpectrum (const Spectrum& averagedDb, int measurable, const MeterSettings& settings)
{
    Verdict v;
    v.targetName = settings.target.name;
    v.measurable = measurable;
    v.averaged = averagedDb;
    // This is only recorded: the steps below run without a signal too and still set a word, so
    // check hasSignal before using it.
    v.hasSignal = hasSignal (v.averaged, v.measurable);
    v.target = anchored (v.averaged, settings.target, v.measurable);
    v.deviation = deviationFrom (v.averaged, v.target, settings.mode, v.measurable);
    v.offDb = offTargetDb (v.deviation, v.measurable);

    const float tolerance = settings.tolerance();
    v.word = verdictWord (v.offDb, tolerance);
    v.problems = findProblems (v.deviation, tolerance, 3, v.measurable);
    return v;
}
} // namespace corvanel
