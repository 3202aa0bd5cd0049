/*
 * Measures audio as the editor's graph would and turns the result into a verdict.
 * EditorClock::advance runs after each processed block, fires the ticks that have fallen due and
 * feeds loud, fresh frames to the analysers; verdictOf then compares an analyser's spectrum with
 * the target. For long files a first pass can record each tick's outcome, tailStartTick finds
 * where the last needed frames begin, and a second clock takes that tick as analyseFrom.
 */
#include "cli/Meter.h"

#include <algorithm>
#include <cmath>

namespace qmz::cli
{
namespace
{
    constexpr float toleranceTable[4] = { 1.5f, 3.0f, 4.5f, 6.0f };
    // The newest half of a frame decides whether it is analysed or held.
    constexpr int levelSamples = 4096;
} // namespace

float MeterSettings::tolerance() const noexcept
{
    return toleranceTable[std::clamp (toleranceIndex, 0, 3)];
}

Verdict verdictOf (const corvanel::MixSpectrum& spectrum, const MeterSettings& settings)
{
    const auto& c = corvanel::centres();
    Verdict v;
    v.targetName = settings.target.name;

    if (settings.averageIndex < 1)
        for (size_t m = 0; m < v.averaged.size(); ++m)
            v.averaged[m] = corvanel::toDb (spectrum.smoothed[m]);
    else
        v.averaged = spectrum.averageDb (corvanel::averageFrames (std::min (settings.averageIndex, 3)));

    double mid = 0.0;
    int midCount = 0;
    for (size_t m = 0; m < c.size(); ++m)
        if (c[m] >= 200.0f && c[m] <= 4000.0f)
        {
            mid += v.averaged[m];
            ++midCount;
        }
    // The mean level from 200 to 4000 Hz decides: at -100 dB or below there is no signal to judge.
    v.hasSignal = midCount == 0 || mid / midCount > -100.0;

    v.target = corvanel::anchored (v.averaged, settings.target);
    const bool speech = settings.mode != corvanel::Mode::Music;
    // For speech the bands below 100 Hz count as on target, so neither the RMS nor findProblems
    // sees a deviation there.
    for (size_t m = 0; m < c.size(); ++m)
        v.deviation[m] = (speech && c[m] < 100.0f) ? 0.0f : v.averaged[m] - v.target[m];

    double sum = 0.0;
    int count = 0;
    for (size_t m = 0; m < c.size(); ++m)
        if (c[m] >= 40.0f && c[m] <= 16000.0f)
        {
            sum += (double) v.deviation[m] * v.deviation[m];
            ++count;
        }
    v.offDb = count > 0 ? (float) std::sqrt (sum / count) : 0.0f;

    const float tol = settings.tolerance();
    // With a tolerance of 3 dB, "ON TARGET" is below 2.01 dB and "CLOSE" below 3.99 dB.
    v.word = v.offDb < 0.67f * tol ? "ON TARGET" : (v.offDb < 1.33f * tol ? "CLOSE" : "OFF TARGET");
    v.problems = corvanel::findProblems (v.deviation, tol, 3);
    return v;
}

std::int64_t tailStartTick (const std::vector<std::uint8_t>& recorded, int frames)
{
    // Sixty analysed frames (two seconds) before the window leave the 0.1 s smoother a few parts in a billion
    // from where a full run would have it.
    int wanted = std::max (frames, 1) + 60;
    // Counts analysed ticks back from the end; held ones don't count. With frames = 90 it returns
    // the index of the 150th from the end, or 0 when there are fewer.
    for (auto i = (std::int64_t) recorded.size() - 1; i >= 0; --i)
        if (recorded[(size_t) i] != 0 && --wanted == 0)
            return i;
    return 0;
}

EditorClock::EditorClock (double sampleRate, bool withAfter)
    : rate (sampleRate), scratchLeft ((size_t) frameSize), scratchRight ((size_t) frameSize)
{
    before.sampleRate = (float) sampleRate;
    if (withAfter)
    {
        after = std::make_unique<corvanel::MixSpectrum>();
        after->sampleRate = (float) sampleRate;
    }
}

int EditorClock::advance (std::int64_t samplesSoFar, const AnalysisTap& beforeTap, const AnalysisTap* afterTap)
{
    int analysed = 0;
    // The timer fires at every 33 ms of audio; it sees whatever the last finished block left in the taps.
    while ((double) samplesSoFar >= (double) (tickIndex + 1) * tickSeconds * rate)
    {
        ++tickIndex;
        const double now = (double) tickIndex * tickSeconds;

        // When one call covers several ticks, only the first can be fresh; the others find the
        // same sample count and are held.
        const bool fresh = samplesSoFar != lastCount;
        lastCount = samplesSoFar;

        if (record == nullptr && tickIndex - 1 < analyseFrom)
        {
            // Skipped ticks still move lastTick, so the first analysed frame gets a step of 0.033
            // s and not the whole skipped stretch.
            lastTick = now;
            continue;
        }

        beforeTap.readNewest (scratchLeft.data(), scratchRight.data(), frameSize);
        const double level = corvanel::signalLevel (scratchLeft.data() + frameSize - levelSamples,
                                                    scratchRight.data() + frameSize - levelSamples, levelSamples);
        const bool loudEnough = level >= corvanel::heldBelowLevel;

        if (record != nullptr)
        {
            record->push_back (fresh && loudEnough ? 1 : 0);
            lastTick = now;
            continue;
        }

        if (!fresh || !loudEnough)
        {
            // The 13th tick in a row without an analysed frame sets the flag: 13 x 0.033 = 0.429
            // s, while 12 ticks give 0.396 s.
            if (now - lastAudio > 0.4)
                held = true;
            lastTick = now;
            continue;
        }

        const float seconds = (float) std::clamp (now - lastTick, 0.005, 0.25);
        before.analyse (scratchLeft.data(), scratchRight.data(), seconds);
        if (after != nullptr && afterTap != nullptr)
        {
            // The scratch buffers are reused, so the Before frame has to be analysed first. The
            // level of the Before signal alone decides for both analysers.
            afterTap->readNewest (scratchLeft.data(), scratchRight.data(), frameSize);
            after->analyse (scratchLeft.data(), scratchRight.data(), seconds);
        }
        lastAudio = now;
        held = false;
        lastTick = now;
        ++analysed;
    }
    return analysed;
}
} // namespace qmz::cli
