/*
 * Turns reference recordings into one learned target. referenceBalance plays a recording stretch
 * by stretch through the Before analyser, averages the frames and takes off the anchoring mean, so
 * that recordings of different loudness can be compared. combineReferences merges those levelled
 * spectra band by band, measures how far each one stands from the merge, and hands the merge to
 * mineCurveFrom for the final curve.
 */
#include "offline/References.h"

#include "analysis/LearnCore.h"
#include "offline/Messages.h"
#include "offline/Playback.h"

#include <algorithm>
#include <cmath>

namespace qmz::offline
{
ReferenceBalance referenceBalance (InputAudio& in, std::ostream& err, bool progress)
{
    // The history keeps the last eleven seconds; each stretch, with its second of run-up, fits in it.
    const auto stretch = (std::int64_t) (9.0 * in.sampleRate) / blockSize * blockSize;
    Progress bar (err, progress && (double) in.length > progressSeconds * in.sampleRate, "Reading", in.length);

    std::array<double, corvanel::numSpectrumBands> sum{};
    ReferenceBalance r;
    r.file = in.path;
    for (std::int64_t start = 0; start < in.length; start += stretch)
    {
        const auto end = std::min (in.length, start + stretch);
        const auto heard = play (in, preRollStart (start, in.sampleRate), end, err, false, "Reading", start, 0);
        const auto& before = heard.clock->before;
        r.measurable = corvanel::measurableBands (before.sampleRate);
        // Capped at what the history holds, so averageDb is not asked for more frames than were
        // kept.
        const int n = std::min (heard.learn.frames(), (int) before.history.size());
        if (n > 0)
        {
            const auto mean = before.averageDb (n);
            // Weighted by frames, as stretches can hold different amounts of sound: 270 frames at
            // -20 dB and 30 at -30 dB must give -21 dB, not -25.
            for (size_t m = 0; m < sum.size(); ++m)
                sum[m] += (double) mean[m] * n;
            r.frames += n;
        }
        bar.update (end);
    }
    if (!corvanel::canLearnMine (r.frames > 0, (size_t) r.frames))
        fail (1, quoted (in.path) + " has too little sound to learn from (at least a second is needed).");

    corvanel::Spectrum mean{};
    for (size_t m = 0; m < sum.size(); ++m)
        mean[m] = (float) (sum[m] / r.frames);
    const float mid = corvanel::anchorMean (mean, r.measurable);
    for (size_t m = 0; m < mean.size(); ++m)
        r.levelledDb[m] = mean[m] - mid;
    return r;
}

CombinedTarget combineReferences (const std::vector<ReferenceBalance>& references, Combine how, corvanel::Mode mode,
                                  const std::string& name)
{
    CombinedTarget t;
    // The widest reference sets the count, so each band below it has at least one level; back(),
    // front() and the division by k rely on that.
    for (const auto& r : references)
        t.measurable = std::max (t.measurable, r.measurable);

    std::vector<float> levels;
    for (int m = 0; m < t.measurable; ++m)
    {
        levels.clear();
        for (const auto& r : references)
            if (m < r.measurable)
                levels.push_back (r.levelledDb[(size_t) m]);
        std::sort (levels.begin(), levels.end());
        const size_t k = levels.size();
        double value = 0.0;
        // Needs the sorted order: levels -2, 1, 4 and 5 give 0.5 * (1 + 4) = 2.5.
        if (how == Combine::median)
            value = k % 2 == 1 ? levels[k / 2] : 0.5 * ((double) levels[k / 2 - 1] + levels[k / 2]);
        else
        {
            for (const float v : levels)
                value += v;
            value /= (double) k;
        }
        t.combinedDb[(size_t) m] = (float) value;
        t.spreadDb[(size_t) m] = levels.back() - levels.front();
    }

    for (const auto& r : references)
    {
        double squares = 0.0;
        const int held = std::min (r.measurable, t.measurable);
        for (int m = 0; m < held; ++m)
        {
            const double d = (double) r.levelledDb[(size_t) m] - t.combinedDb[(size_t) m];
            squares += d * d;
        }
        t.distanceDb.push_back (held > 0 ? std::sqrt (squares / held) : 0.0);
    }

    t.curve = corvanel::mineCurveFrom (t.combinedDb, mode, t.measurable);
    t.curve.name = name;
    return t;
}
} // namespace qmz::offline
