/*
 * Gathers an analyser's frames into running sums, and on request into full lists, then feeds their
 * average to the same verdict and learning input that a live analyser would supply.
 */
#include "analysis/WholeRecording.h"

#include "analysis/BandLayout.h"

#include <algorithm>

namespace corvanel
{

void FrameLog::add (const MixSpectrum& analyser)
{
    for (std::size_t m = 0; m < sums.size(); ++m)
        sums[m] += analyser.smoothed[m];
    ++count;
    if (!keepFrames)
        return;
    Spectrum db;
    for (std::size_t m = 0; m < db.size(); ++m)
        db[m] = toDb (analyser.smoothed[m]);
    framesDb.push_back (db);
    // An empty band history adds nothing, so bandFrames can be shorter than framesDb.
    if (!analyser.bandHistory.empty())
        bandFrames.push_back (analyser.bandHistory.back());
}

Spectrum FrameLog::averageDb() const
{
    Spectrum out{};
    // An empty log gives the level of zero power instead of dividing by zero.
    for (std::size_t m = 0; m < out.size(); ++m)
        out[m] = toDb (count > 0 ? (float) (sums[m] / (double) count) : 0.0f);
    return out;
}

Verdict verdictOfLog (const FrameLog& log, double sampleRate, const MeterSettings& settings)
{
    return verdictOfSpectrum (log.averageDb(), measurableBands (sampleRate), settings);
}

LearnInput learnInputOfLog (const FrameLog& log, double sampleRate, const Curve& target, Mode mode, float tolerance)
{
    LearnInput in;
    in.mode = mode;
    in.tolerance = tolerance;
    in.learnTicks = (int) std::min<std::int64_t> (log.count, 1 << 30);
    in.before = log.averageDb();
    in.target = target;
    in.measurable = measurableBands (sampleRate);
    // Without keepFrames these lists are empty, though learnTicks still holds the full count,
    // capped to fit an int.
    in.frames = log.framesDb;
    in.bandFrames = log.bandFrames;
    return in;
}

} // namespace corvanel
