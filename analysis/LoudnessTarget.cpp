/*
 * Brings a signal to a loudness goal in two stages: fitLoudness finds a gain and renderLoudness
 * plays the signal out at it. The gain alone is used where the peaks leave room or the goal
 * forbids the limiter; otherwise trial gains are run through the limiter and metered over the
 * whole signal. Trials and the final render share limitedPass, so what is delivered is what was
 * measured. The fit carries the gain, the choice of path and the detector's values from one stage
 * to the other, so the render needs the same signal, sample rate and goal.
 */
#include "analysis/LoudnessTarget.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace corvanel
{

namespace
{
    // The search stops this near the target: well inside the tolerance, in two or three tries.
    constexpr double searchToleranceLu = 0.05;
    constexpr int maxTries = 8;
    constexpr double minSlope = 0.2;
    // The gain goes at most this far past where the true peak meets the ceiling.
    constexpr double mostLimitingDb = 20.0;

    using Take = std::function<void (const float* const*, int)>;

    /** The signal at gainDb through the limiter, given the detector's values over it (and the flush), handed on in
        blocks aligned with the input. */
    LimiterReport limitedPass (const std::vector<std::vector<float>>& signal, double sampleRate, double ceilingDb,
                               double gainDb, const std::vector<float>& latePeaks, const Take& take)
    {
        // The scratch buffers and pointer arrays hold two channels, hence the cap.
        const int channels = (int) std::min<std::size_t> (signal.size(), 2);
        TruePeakLimiter limiter (sampleRate, channels, ceilingDb, gainDb);
        const auto length = (std::int64_t) signal[0].size();
        const int latency = limiter.latency();
        constexpr int block = 4096;
        std::array<std::vector<float>, 2> scratch;
        for (auto& s : scratch)
            s.resize (block);
        std::array<float*, 2> pointers{ scratch[0].data(), scratch[1].data() };

        // The limiter's output lags by its latency, so the loop runs that many frames past the end
        // to bring out the tail. With the leading frames skipped below, exactly `length` frames
        // reach take.
        for (std::int64_t start = 0; start < length + latency; start += block)
        {
            const int n = (int) std::min<std::int64_t> (block, length + latency - start);
            // With 10000 frames and a latency of 100, the block at 8192 has n = 1908: 1808 frames
            // from the signal, then 100 zeros.
            const int fromSignal = (int) std::clamp<std::int64_t> (length - start, 0, n);
            if (fromSignal < n && start + fromSignal >= length)
                limiter.flushing();
            for (int c = 0; c < channels; ++c)
            {
                auto& s = scratch[(std::size_t) c];
                std::copy_n (signal[(std::size_t) c].begin() + start, fromSignal, s.begin());
                std::fill (s.begin() + fromSignal, s.begin() + n, 0.0f);
            }
            // The peaks advance with the input, so latePeaks must hold length + latency values.
            limiter.processWithPeaks (pointers.data(), n, latePeaks.data() + start);

            // The first `latency` frames out are the limiter's silence before the signal.
            const auto skip = (int) std::clamp<std::int64_t> (latency - start, 0, n);
            if (n > skip)
            {
                std::array<const float*, 2> out{ pointers[0] + skip, pointers[1] + skip };
                take (out.data(), n - skip);
            }
        }
        return limiter.report();
    }

    struct Try
    {
        double gainDb = 0.0;
        LoudnessReport output;
        LimiterReport limiting;
    };

    // Each try builds its own meter and limiter, so nothing carries over from one gain to the
    // next.
    Try tryGain (const std::vector<std::vector<float>>& signal, double sampleRate, double ceilingDb, double gainDb,
                 const std::vector<float>& latePeaks)
    {
        LoudnessMeter meter (sampleRate, (int) signal.size());
        Try t;
        t.gainDb = gainDb;
        t.limiting = limitedPass (signal, sampleRate, ceilingDb, gainDb, latePeaks,
                                  [&meter] (const float* const* x, int n) { meter.push (x, n); });
        t.output = meter.report();
        return t;
    }
} // namespace

std::optional<LoudnessGoal> namedLoudnessGoal (const std::string& name)
{
    if (name == "podcast")
        return LoudnessGoal{ -16.0, -1.0, true };
    if (name == "streaming")
        return LoudnessGoal{ -14.0, -1.0, true };
    if (name == "broadcast")
        return LoudnessGoal{ -23.0, -1.0, true };
    if (name == "atsc")
        return LoudnessGoal{ -24.0, -2.0, true };
    return std::nullopt;
}

const std::vector<std::string>& loudnessGoalNames()
{
    // Keep these in step with the names namedLoudnessGoal compares against.
    static const std::vector<std::string> names{ "podcast", "streaming", "broadcast", "atsc" };
    return names;
}

bool LoudnessFit::reached (const LoudnessGoal& goal) const
{
    // An output without an integrated loudness never counts as reached. The tolerance covers
    // loudness only: for a target of -16, -16.2 passes and -16.4 does not, while the ceiling
    // allows no excess.
    return output.integrated && std::fabs (*output.integrated - goal.targetLufs) <= toleranceLu &&
           output.truePeakDb <= goal.ceilingDb;
}

bool limitingIsHeavy (const LimiterReport& r)
{
    return r.largestReductionDb > limitingWarnDb || r.limitedShare() > limitingWarnShare;
}

LoudnessFit fitLoudness (const std::vector<std::vector<float>>& signal, double sampleRate,
                         const LoudnessReport& measured, const LoudnessGoal& goal)
{
    LoudnessFit fit;
    fit.output = measured;
    // Returning here leaves the gain at 0 dB, which agrees with the output being the measurement
    // itself.
    if (!measured.integrated || signal.empty() || signal[0].empty())
        return fit;

    // A static gain moves loudness and peaks by the same number of decibels, so no new measurement
    // is needed. It reads measured.integrated, so it may only be called after the check above.
    const auto scaled = [&measured] (double gainDb)
    {
        LoudnessReport r = measured;
        r.integrated = *measured.integrated + gainDb;
        r.samplePeakDb += gainDb;
        r.truePeakDb += gainDb;
        return r;
    };

    fit.gainDb = goal.targetLufs - *measured.integrated;
    // The limiter stays out where the gain alone keeps below its threshold: such an output is only scaled.
    if (measured.truePeakDb + fit.gainDb <= goal.ceilingDb - TruePeakLimiter::marginDb)
    {
        fit.output = scaled (fit.gainDb);
        return fit;
    }
    if (!goal.limiter)
    {
        // With a ceiling of -1, a true peak of -3 and a wanted gain of 4 dB, the peak would land
        // at +1, so the gain is cut to 2 dB.
        if (measured.truePeakDb + fit.gainDb > goal.ceilingDb)
        {
            fit.gainDb = goal.ceilingDb - measured.truePeakDb;
            fit.stoppedAtCeiling = true;
        }
        fit.output = scaled (fit.gainDb);
        return fit;
    }

    const int latency = TruePeakLimiter (sampleRate, (int) signal.size(), goal.ceilingDb).latency();
    // Computed once because the values do not depend on the gain being tried.
    auto latePeaks = latePeaksOf (signal, latency);
    const double mostGainDb = goal.ceilingDb - measured.truePeakDb + mostLimitingDb;

    // The integrated loudness rises with the gain, at most decibel for decibel: a secant from the gain alone.
    std::optional<Try> best, previous;
    double gainDb = fit.gainDb;
    for (int attempt = 0; attempt < maxTries; ++attempt)
    {
        const Try t = tryGain (signal, sampleRate, goal.ceilingDb, gainDb, latePeaks);
        if (!t.output.integrated)
            break;
        const double miss = goal.targetLufs - *t.output.integrated;
        // A later step can land farther from the target than an earlier one, so the nearest try is
        // kept rather than the last.
        if (!best || std::fabs (miss) < std::fabs (goal.targetLufs - *best->output.integrated))
            best = t;
        if (std::fabs (miss) <= searchToleranceLu)
            break;
        // The first try has no earlier point and assumes a decibel for a decibel. If 10 dB gives
        // -18 for a target of -16, the next try is 12 dB; if that gives -17, the slope is 0.5 and
        // the next is 14 dB.
        double slope = 1.0;
        if (previous && std::fabs (t.gainDb - previous->gainDb) > 1e-6)
            slope = (*t.output.integrated - *previous->output.integrated) / (t.gainDb - previous->gainDb);
        // Nearly flat: five decibels more gain for one of loudness only crushes a signal that sits at the ceiling.
        if (previous && slope < minSlope)
            break;
        slope = std::clamp (slope, minSlope, 1.0);
        previous = t;
        const double next = std::min (gainDb + std::clamp (miss / slope, -12.0, 12.0), mostGainDb);
        // Once the gain stops moving, as when it is held at mostGainDb, another pass would only
        // repeat the last result.
        if (std::fabs (next - gainDb) < 1e-3)
            break;
        gainDb = next;
    }
    if (!best)
        return fit;
    fit.gainDb = best->gainDb;
    fit.limited = true;
    fit.limiting = best->limiting;
    fit.output = best->output;
    fit.latePeaks = std::move (latePeaks);
    return fit;
}

void renderLoudness (const std::vector<std::vector<float>>& signal, double sampleRate, const LoudnessGoal& goal,
                     const LoudnessFit& fit, const std::function<void (const float* const*, int)>& take)
{
    if (signal.empty() || signal[0].empty())
        return;
    if (fit.limited)
    {
        const int latency = TruePeakLimiter (sampleRate, (int) signal.size(), goal.ceilingDb).latency();
        // The stored values are reused only when their count fits this signal and latency;
        // otherwise they are computed again. Only the count is compared, not the content.
        if (fit.latePeaks.size() == signal[0].size() + (std::size_t) latency)
            limitedPass (signal, sampleRate, goal.ceilingDb, fit.gainDb, fit.latePeaks, take);
        else
            limitedPass (signal, sampleRate, goal.ceilingDb, fit.gainDb, latePeaksOf (signal, latency), take);
        return;
    }
    const float gain = (float) std::pow (10.0, fit.gainDb / 20.0);
    const int channels = (int) std::min<std::size_t> (signal.size(), 2);
    constexpr std::size_t block = 4096;
    std::array<std::vector<float>, 2> scratch;
    for (auto& s : scratch)
        s.resize (block);
    const std::size_t length = signal[0].size();
    for (std::size_t start = 0; start < length; start += block)
    {
        const auto n = std::min (block, length - start);
        for (int c = 0; c < channels; ++c)
            for (std::size_t i = 0; i < n; ++i)
                scratch[(std::size_t) c][i] = signal[(std::size_t) c][start + i] * gain;
        std::array<const float*, 2> out{ scratch[0].data(), scratch[1].data() };
        // The pointers lead into scratch, which the next block overwrites, so take must use or
        // copy the samples before it returns.
        take (out.data(), (int) n);
    }
}

} // namespace corvanel
