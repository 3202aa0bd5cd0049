#include "analysis/Picture.h"

#include "analysis/Verdict.h"

#include <algorithm>
#include <cmath>

namespace corvanel
{
namespace
{
    // Rise at once, fall by a tenth of the gap per tick.
    float riseAndFall (float old, float now) noexcept
    {
        // From 10 with nothing new the value goes to 9, then 8.1.
        return now > old ? now : 0.9f * old + 0.1f * now;
    }
} // namespace

Spectrum suppressorReductionDb (const float* binGainDb, double sampleRate) noexcept
{
    const auto& c = centres();
    Spectrum reduction{};
    if (!(sampleRate > 0.0))
        return reduction;
    for (size_t m = 0; m < reduction.size(); ++m)
    {
        // A centre of 1000 Hz at 48 kHz gives 42.67, so bins 42 and 43 are mixed at about 1 to 2.
        const double p = (double) c[m] * 2048.0 / sampleRate;
        // Stopping one short of the last bin keeps i + 1 inside the array; a centre past the end
        // gets t = 1 and reads the last bin.
        const int i = std::clamp ((int) p, 0, suppressorShownBins - 2);
        const double t = std::clamp (p - i, 0.0, 1.0);
        reduction[m] = (float) -(t * binGainDb[i + 1] + (1.0 - t) * binGainDb[i]);
    }
    return reduction;
}

std::string problemsKey (const std::vector<Problem>& problems)
{
    std::string key;
    for (const auto& p : problems)
    {
        // 1000 Hz gives 33.86, so place 34, and a positive db makes the entry "34L,".
        const auto place = std::lround (std::log2 ((double) p.freq / 20.0) * 12.0 * 0.5);
        key += std::to_string (place) + (p.db > 0.0f ? "L" : "Q") + ",";
    }
    return key;
}

void Picture::update (const MixSpectrum& shown, const PictureSettings& settings, const LayerActivity& activity,
                      double now, bool analysed)
{
    follow (activity);
    measure (shown, settings);
    markProblems (now, analysed, toleranceDb (settings.toleranceIndex));
    // Nothing playing, nothing to fit: the range stays where the music left it.
    if (hasSignal || settings.editMode)
        easeRange (settings);
}

void Picture::follow (const LayerActivity& activity) noexcept
{
    for (size_t m = 0; m < supReduction.size(); ++m)
        supReduction[m] = riseAndFall (supReduction[m], activity.suppressorDb[m]);
    for (size_t k = 0; k < mbReduction.size(); ++k)
        mbReduction[k] = riseAndFall (mbReduction[k], std::max (0.0f, activity.multibandDb[k]));
}

void Picture::measure (const MixSpectrum& shown, const PictureSettings& settings)
{
    for (size_t m = 0; m < liveDb.size(); ++m)
        liveDb[m] = toDb (shown.smoothed[m]);
    averagedDb = settings.averageIndex < 1 ? liveDb : shownSpectrumDb (shown, settings.averageIndex);
    measurable = measurableBands (shown.sampleRate);
    // Qualified because the member of the same name hides the function.
    hasSignal = corvanel::hasSignal (averagedDb, measurable);
    const auto target = anchored (averagedDb, settings.target, measurable);
    deviation = deviationFrom (averagedDb, target, settings.mode, measurable);
    offDb = offTargetDb (deviation, measurable);
}

void Picture::markProblems (double now, bool analysed, float tolerance)
{
    if (!hasSignal)
    {
        shownProblems.clear();
        shownKey.clear();
        return;
    }
    if (!analysed)
    {
        refreshShownFigures();
        return;
    }

    auto problems = findProblems (deviation, tolerance, markedProblems, measurable);
    auto key = problemsKey (problems);
    if (key != shownKey)
    {
        if (key != candidateKey)
        {
            candidateKey = key;
            candidateSince = now;
        }
        // A set that never settles (speech moves its problems from word to
        // word) still replaces marks that have stood for a refresh period,
        // or the first marks would stay for good.
        if (lastShown == 0.0 ||
            (now - lastShown >= marksMinIntervalSeconds && now - candidateSince >= marksSettleSeconds) ||
            now - lastShown > marksRefreshSeconds)
        {
            shownProblems = std::move (problems);
            shownKey = std::move (key);
            lastShown = now;
        }
        else
            refreshShownFigures();
        return;
    }
    // The same places: the marks take this moment's peaks and figures at once. Only which problems are marked
    // waits; a mark's place, figure and colour always come from the curve it is drawn on.
    candidateKey = key;
    candidateSince = now;
    shownProblems = std::move (problems);
    if (now - lastShown > marksRefreshSeconds)
        lastShown = now;
}

void Picture::refreshShownFigures() noexcept
{
    for (auto& problem : shownProblems)
    {
        const auto band = (size_t) std::clamp (nearestBand (problem.freq), 0, numSpectrumBands - 1);
        problem.db = deviation[band];
    }
}

void Picture::easeRange (const PictureSettings& settings) noexcept
{
    const Spectrum& shown = settings.editMode ? settings.shapingDb : deviation;
    float peak = 9.0f;
    for (const float v : shown)
        peak = std::max (peak, std::abs (v) + 1.0f);
    float step = widestRangeDb;
    for (const float s : rangeStepsDb)
        if (s >= peak)
        {
            step = s;
            break;
        }
    // The gap between growing and shrinking stops flicker: a range of 18 stays until the peak,
    // margin included, drops below 10.8.
    if (step > targetRange || peak < 0.6f * targetRange)
        targetRange = step;
    shownRange += (targetRange - shownRange) * 0.12f;
}

void Picture::forgetProblems()
{
    shownProblems.clear();
    candidateKey.clear();
    shownKey.clear();
    // Zero lets the next set show at once.
    lastShown = 0.0;
}
} // namespace corvanel
