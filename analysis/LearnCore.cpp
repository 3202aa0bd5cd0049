/*
 * Turns a finished listening period into processor settings, and a playing mix into a target
 * curve. gatherLearnInput copies the newest analyser frames into a LearnInput, and makeLearnPlan
 * cleans that record, measures its deviation from the anchored target and passes it through the
 * planners in a fixed order, each stage working on what the earlier ones left or measured.
 * learnMessage then words the result from the finished plan. The mineCurveFrom path is separate:
 * it smooths an averaged spectrum, fills in what the recording could not hold and levels it into a
 * Curve. Nothing here keeps state between calls.
 */
#include "analysis/LearnCore.h"

#include "analysis/LayerPlanning.h"
#include "analysis/Problems.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace corvanel
{
namespace
{
    constexpr float floorDb = -140.0f;

    // A single non-finite value would poison every mean and break the ordering the planners sort by.
    LearnInput sanitised (const LearnInput& in)
    {
        LearnInput out = in;
        for (float& v : out.before)
            if (!std::isfinite (v))
                v = floorDb;
        for (auto& frame : out.frames)
            for (float& v : frame)
                if (!std::isfinite (v))
                    v = floorDb;
        for (auto& frame : out.bandFrames)
            for (float& v : frame)
                if (!std::isfinite (v) || v < 0.0f)
                    v = 0.0f;
        // The thresholds below are multiples of the tolerance, so zero, a negative or a NaN would
        // make them meaningless; 3 dB is also LearnInput's default.
        if (!std::isfinite (out.tolerance) || out.tolerance <= 0.0f)
            out.tolerance = 3.0f;
        return out;
    }

    double bellDb (const EqBand& band, double f)
    {
        // A Gaussian over octaves stands in for the filter's response. With q 0.72, one octave
        // from the centre gives x = 1, so a -2 dB band still counts for about -1.2 dB there.
        const double x = std::log2 (f / (double) band.freq) * (double) band.q / 0.72;
        return (double) band.gain * std::exp (-0.5 * x * x);
    }

    // The classic locale whatever the host or the shell set, as the plan and curve texts are written.
    std::string formatFixed (double value, int decimals)
    {
        char text[64];
        const auto result = std::to_chars (text, text + sizeof (text), value, std::chars_format::fixed, decimals);
        return result.ec == std::errc() ? std::string (text, result.ptr) : std::string();
    }
} // namespace

bool learnTooShort (int learnTicks) noexcept
{
    return learnTicks < learnMinTicks;
}

LearnInput gatherLearnInput (const MixSpectrum& before, const Curve& target, Mode mode, float tolerance, int learnTicks)
{
    LearnInput in;
    in.mode = mode;
    in.tolerance = tolerance;
    in.learnTicks = learnTicks;
    in.before = before.averageDb (learnTicks);
    in.target = target;
    in.measurable = measurableBands (before.sampleRate);

    // A negative tick count becomes 0 and a short history yields fewer frames than asked for. The
    // two histories are limited separately, so frames and bandFrames may differ in length.
    const size_t wanted = (size_t) std::clamp (learnTicks, 0, maxHistoryFrames);
    const size_t frameCount = std::min (wanted, before.history.size());
    in.frames.reserve (frameCount);
    for (size_t i = before.history.size() - frameCount; i < before.history.size(); ++i)
    {
        Spectrum db;
        for (size_t m = 0; m < db.size(); ++m)
            db[m] = toDb (before.history[i][m]);
        in.frames.push_back (db);
    }

    const size_t bandCount = std::min (wanted, before.bandHistory.size());
    in.bandFrames.assign (before.bandHistory.end() - (std::ptrdiff_t) bandCount, before.bandHistory.end());
    return in;
}

LearnOutcome makeLearnPlan (const LearnInput& raw)
{
    const LearnInput in = sanitised (raw);
    const auto& c = centres();
    const bool speech = in.mode != Mode::Music;
    const float t = in.tolerance;

    Plan plan;
    // Bands the recording cannot hold are no deviation from anything: they stay at 0 and no planner reads them.
    const int held = std::clamp (in.measurable, 0, numSpectrumBands);
    const Spectrum target = anchored (in.before, in.target, held);
    Spectrum deviation{};
    for (size_t m = 0; m < (size_t) held; ++m)
        deviation[m] = in.before[m] - target[m];

    // Bands that carry next to nothing (a dull recording's top octave) would only get huge boosts of noise.
    if (!in.frames.empty())
    {
        // Levels are averaged as power, not as dB, so loud moments dominate and a band that sounds
        // only now and then is not taken for an empty one. The tiny addend keeps the logarithm
        // finite.
        std::array<double, numSpectrumBands> meanDb{};
        for (size_t m = 0; m < (size_t) held; ++m)
        {
            double sum = 0.0;
            for (const auto& frame : in.frames)
                sum += std::pow (10.0, (double) frame[m] / 10.0);
            meanDb[m] = 10.0 * std::log10 (sum / (double) in.frames.size() + 1e-20);
        }
        double mid = 0.0;
        int midCount = 0;
        for (int m = anchorLowBand; m <= std::min (anchorHighBand, held - 1); ++m, ++midCount)
            mid += meanDb[(size_t) m];
        if (midCount > 0)
            mid /= (double) midCount;
        // With a mid level of -40 dB, a band averaging -83 dB is 43 dB down and is zeroed, while
        // one at -81 dB keeps its deviation.
        for (size_t m = 0; m < (size_t) held; ++m)
            if (meanDb[m] - mid < -42.0)
                deviation[m] = 0.0f;
    }

    if (speech)
    {
        // A voice always gets a low cut; rumble and handling noise move it up.
        double low = 0.0;
        int count = 0;
        for (size_t m = 0; m < deviation.size(); ++m)
            if (c[m] >= 40.0f && c[m] <= 70.0f)
            {
                low += deviation[m];
                ++count;
            }
        if (count > 0)
            low /= count;
        // At a tolerance of 3 dB, a low-end excess above 6 dB gives 120 Hz, above 1.5 dB 100 Hz,
        // and anything less 80 Hz.
        plan.lowCutHz = low > 2.0 * t ? 120.0f : (low > 0.5 * t ? 100.0f : 80.0f);

        // Takes off what the low cut will already remove, about 3 dB at its corner and 12.3 dB an
        // octave below, so later stages do not cut it twice. Bands at exactly 0 are skipped, or
        // the excluded ones would look like deviations again.
        for (size_t m = 0; m < deviation.size(); ++m)
            if (deviation[m] != 0.0f)
                deviation[m] -= (float) (10.0 * std::log10 (1.0 + std::pow ((double) plan.lowCutHz / c[m], 4.0)));
    }

    const MultibandStatic mbStatic = planMultibandStatic (deviation, in.mode, t, plan, held);

    // The EQ only corrects what the broad multiband moves leave.
    Spectrum residual;
    // Deviation is measured minus target, so the response is added: 4 dB too much with a -1.5 dB
    // move leaves 2.5 dB for the EQ.
    for (size_t m = 0; m < residual.size(); ++m)
        residual[m] = deviation[m] + multibandResponseDb (mbStatic.staticGain, c[m]);

    const std::vector<EqBand> bands = suggestEq (residual, t, held);
    for (size_t i = 0; i < bands.size() && i < plan.eq.size(); ++i)
        plan.eq[i] = bands[i];

    if (speech)
    {
        // The low cut already shapes this region for a voice.
        for (EqBand& band : plan.eq)
            if (band.on && band.freq < 90.0f)
                band.on = false;
    }
    else
    {
        for (EqBand& band : plan.eq)
            if (band.on && band.freq < 140.0f && band.gain < -1.0f)
                band.gain = -1.0f;

        // Several small low cuts stack up; the mix keeps its low end when their sum stays near 1 dB.
        double lowest = 0.0;
        // Probes the summed curve at a few low frequencies. Starting from 0, lowest records only
        // net cuts.
        for (double f : { 45.0, 55.0, 70.0, 85.0, 100.0, 120.0 })
        {
            double combined = multibandResponseDb (mbStatic.staticGain, (float) f);
            for (const EqBand& band : plan.eq)
                if (band.on)
                    combined += bellDb (band, f);
            lowest = std::min (lowest, combined);
        }
        if (lowest < -1.0)
        {
            // A combined dip of -2.5 dB gives s = 0.4, so a -1 dB cut becomes -0.4 dB. Boosts are
            // left as they are.
            const float s = (float) (-1.0 / lowest);
            for (size_t b = 0; b < 2; ++b)
                if (plan.mb[b].gain < 0.0f)
                    plan.mb[b].gain *= s;
            for (EqBand& band : plan.eq)
                if (band.on && band.freq < 140.0f && band.gain < 0.0f)
                    band.gain *= s;
        }
    }

    // From here the planners read the frames over time instead of the averaged deviation.
    planMultibandDynamic (in.bandFrames, mbStatic.bandMedian, in.mode, t, plan, held);
    if (speech)
        planDeEsser (in.frames, plan, held);
    planSuppressor (in.frames, in.mode, t, plan, held);

    LearnOutcome outcome;
    outcome.plan = plan;
    outcome.message = learnMessage (plan, t, in.learnTicks);
    return outcome;
}

std::string learnMessage (const Plan& plan, float tolerance, int learnTicks)
{
    const auto eqCount = std::count_if (plan.eq.begin(), plan.eq.end(), [] (const EqBand& b) { return b.on; });
    const auto mbCount = std::count_if (plan.mb.begin(), plan.mb.end(), [] (const MbBand& b) { return b.on; });

    std::vector<std::string> items;
    if (eqCount > 0)
        items.push_back (std::to_string (eqCount) + (eqCount == 1 ? " EQ move" : " EQ moves"));
    if (plan.supOn)
        items.push_back ("the suppressor");
    if (mbCount > 0)
        items.push_back (std::to_string (mbCount) + (mbCount == 1 ? " multiband band" : " multiband bands"));

    if (items.empty())
        return "Already on target, within \xC2\xB1" + formatFixed (tolerance, 1) + " dB. Nothing to do.";

    // Thirty ticks make a second, and the division drops the remainder: 100 ticks read as 3 s.
    std::string text = "Learned from " + std::to_string (learnTicks / 30) + " s and applied: ";
    for (size_t i = 0; i < items.size(); ++i)
        text += (i > 0 ? ", " : "") + items[i];
    return text + ". Undo takes it back.";
}

bool canLearnMine (bool hasSignal, size_t historyFrames) noexcept
{
    return hasSignal && historyFrames >= 30;
}

int mineAverageFrames (int averageIndex) noexcept
{
    return std::max (averageFrames (averageIndex), 150);
}

Curve mineCurveFrom (const Spectrum& averagedDb, Mode mode, int bandCount)
{
    const auto& c = centres();
    const int held = std::clamp (bandCount, 0, numSpectrumBands);
    Spectrum s{};
    for (int m = 0; m < held; ++m)
    {
        // Three-band smoothing that narrows at the edges: band 0 averages itself and band 1, and a
        // single held band averages only itself.
        const int lo = std::max (m - 1, 0), hi = std::min (m + 1, held - 1);
        float sum = 0.0f;
        for (int j = lo; j <= hi; ++j)
            sum += averagedDb[(size_t) j];
        s[(size_t) m] = sum / (float) (hi - lo + 1);
    }

    // What the recording could not hold is no silence to aim for: the target goes on as the mode's first built-in
    // target does, from the last band the recording holds, so the curve stays whole and continuous.
    if (held < numSpectrumBands)
    {
        const Spectrum shape = sampleCurve (curvesFor (mode).front());
        // If the last held band is at -50 dB where the shape has -3, the offset is -47, and a next
        // shape value of -4 lands at -51. With no held band the shape is used unshifted.
        const float offset = held > 0 ? s[(size_t) held - 1] - shape[(size_t) held - 1] : 0.0f;
        for (int m = held; m < numSpectrumBands; ++m)
            s[(size_t) m] = shape[(size_t) m] + offset;
    }

    // Levelling comes after the extension, so every anchor band has a value even when the
    // recording ends inside the anchor range, and the fixed divisor holds.
    float mid = 0.0f;
    for (int m = anchorLowBand; m <= anchorHighBand; ++m)
        mid += s[(size_t) m];
    mid /= (float) numAnchorBands;

    Curve curve;
    curve.name = mineName;
    for (size_t m = 0; m < s.size(); m += 2)
        curve.points.push_back ({ c[m], s[m] - mid });
    return curve;
}
} // namespace corvanel
