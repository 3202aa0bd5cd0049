#include "analysis/LayerPlanning.h"

#include "analysis/BandLayout.h"

#include <algorithm>
#include <cmath>

namespace corvanel
{
namespace
{
    // Where a voice's sibilance lies: the de-esser is measured and placed within it.
    constexpr float sibilanceLowHz = 4500.0f;
    constexpr float sibilanceHighHz = 9000.0f;

    bool isSpeech (Mode mode)
    {
        return mode != Mode::Music;
    }

    int broadBandOf (float f)
    {
        for (int b = 0; b < numBroadBands; ++b)
            if (broadBandEdges[(size_t) b] <= f && f < broadBandEdges[(size_t) b + 1])
                return b;
        return -1;
    }

    // Whether band m speaks for broad band b: it lies in it, in the measured range, and the recording holds it.
    bool speaksFor (size_t b, size_t m, int bandCount)
    {
        const float f = centres()[m];
        return (int) m < bandCount && broadBandEdges[b] <= f && f < broadBandEdges[b + 1] && inMeasuredRange (f);
    }

    bool anyBandSpeaksFor (size_t b, int bandCount)
    {
        for (size_t m = 0; m < (size_t) numSpectrumBands; ++m)
            if (speaksFor (b, m, bandCount))
                return true;
        return false;
    }
} // namespace

MultibandStatic planMultibandStatic (const Spectrum& deviation, Mode mode, float tolerance, Plan& plan, int bandCount)
{
    MultibandStatic result;
    std::vector<float> values;
    for (size_t b = 0; b < result.bandMedian.size(); ++b)
    {
        values.clear();
        for (size_t m = 0; m < deviation.size(); ++m)
            if (speaksFor (b, m, bandCount))
                values.push_back (deviation[m]);
        if (values.empty())
            continue;

        std::sort (values.begin(), values.end());
        const float median = values[values.size() / 2];
        result.bandMedian[b] = median;

        float gain = 0.0f;
        if (std::abs (median) > 0.6f * tolerance)
            gain = median > 0.0f ? std::max (-0.9f * median, -8.0f) : std::min (0.9f * std::abs (median), 8.0f);

        if (isSpeech (mode))
        {
            // Lifting the rumble range of a voice only lifts handling noise and plosives.
            if (b == 0 && gain > 0.0f)
                gain = 0.0f;
        }
        else
        {
            // A mix keeps its low end: below 250 Hz the multiband layer trims by a decibel at most.
            if (b <= 1 && gain < -1.0f)
                gain = -1.0f;
            if (b == 5 && gain > 5.0f)
                gain = 5.0f;
        }

        plan.mb[b].gain = gain;
        result.staticGain[b] = gain;
    }
    return result;
}

float multibandResponseDb (const BroadBands& gains, float f)
{
    double response = gains[0];
    for (size_t k = 1; k < gains.size(); ++k)
    {
        const double share = 1.0 / (1.0 + std::exp (std::log2 ((double) f / (double) broadBandEdges[k]) / -0.18));
        response += ((double) gains[k] - (double) gains[k - 1]) * share;
    }
    return (float) response;
}

void planMultibandDynamic (const std::vector<BroadBands>& bandFrames, const BroadBands& bandMedian, Mode mode,
                           float tolerance, Plan& plan, int bandCount)
{
    const size_t n = bandFrames.size();
    if (n >= minPlanningFrames)
    {
        for (size_t b = 0; b < bandMedian.size(); ++b)
        {
            // In a mix the lows are meant to pump with the beat; only voices get their lows held down.
            if (!isSpeech (mode) && b < 2)
                continue;
            // Its level says nothing about a target the recording cannot show.
            if (!anyBandSpeaksFor (b, bandCount))
                continue;

            double mean = 0.0;
            for (const auto& frame : bandFrames)
                mean += (double) frame[b];
            mean /= (double) n;
            const double meanDb = 10.0 * std::log10 (std::max (mean, 1e-14));
            const double thr = meanDb - (double) bandMedian[b] + (double) tolerance;

            size_t count = 0;
            double excess = 0.0;
            for (const auto& frame : bandFrames)
            {
                const double level = 10.0 * std::log10 (std::max ((double) frame[b], 1e-14));
                if (level > thr)
                {
                    ++count;
                    excess += level - thr;
                }
            }
            if (count == 0)
                continue;

            const double frac = (double) count / (double) n;
            const double avgExcess = excess / (double) count;
            // Loud most of the time is a tilt, which the static move already handles.
            if (frac < 0.05 || frac > 0.8 || avgExcess < 0.7)
                continue;

            MbBand& band = plan.mb[b];
            band.dynamic = true;
            band.thresholdDb = (float) (thr + 1.0);
            band.ratio = (float) std::clamp (avgExcess / 1.5 + 1.0, 1.5, 5.0);
        }
    }

    for (MbBand& band : plan.mb)
        band.on = std::abs (band.gain) > 0.01f || band.dynamic;
}

void planDeEsser (const std::vector<Spectrum>& frames, Plan& plan, int bandCount)
{
    plan.deEssOn = true;
    const size_t n = frames.size();
    if (n < minPlanningFrames)
        return;

    const auto& c = centres();
    const size_t end = (size_t) std::clamp (bandCount, 0, numSpectrumBands);
    // A rate too low to hold any sibilance leaves the de-esser where it starts.
    if (end == 0 || c[end - 1] < sibilanceLowHz)
        return;

    std::vector<float> sibilance;
    sibilance.reserve (n);
    for (const auto& frame : frames)
    {
        float hiSum = 0.0f, midSum = 0.0f;
        int hiCount = 0, midCount = 0;
        for (size_t m = 0; m < end; ++m)
        {
            if (c[m] >= sibilanceLowHz && c[m] <= sibilanceHighHz)
            {
                hiSum += frame[m];
                ++hiCount;
            }
            if (c[m] >= 800.0f && c[m] <= 3000.0f)
            {
                midSum += frame[m];
                ++midCount;
            }
        }
        const float hi = hiCount > 0 ? hiSum / (float) hiCount : 0.0f;
        const float mid = midCount > 0 ? midSum / (float) midCount : 0.0f;
        sibilance.push_back (hi - mid);
    }

    std::sort (sibilance.begin(), sibilance.end());
    const size_t p95Index = std::min (n - 1, (size_t) std::floor (0.95 * (double) n));
    const float p95 = sibilance[p95Index];
    const float median = sibilance[n / 2];
    plan.deEssDepthDb = std::clamp (0.6f * (p95 - median) + 2.0f, 3.0f, 8.0f);

    std::array<double, numSpectrumBands> meanFrame{};
    for (const auto& frame : frames)
        for (size_t m = 0; m < frame.size(); ++m)
            meanFrame[m] += (double) frame[m];

    int best = -1;
    for (size_t m = 0; m < end; ++m)
    {
        if (c[m] < sibilanceLowHz || c[m] > sibilanceHighHz)
            continue;
        if (best < 0 || meanFrame[m] > meanFrame[(size_t) best])
            best = (int) m;
    }
    if (best >= 0)
        plan.deEssFreqHz = c[(size_t) best];
}

void planSuppressor (const std::vector<Spectrum>& frames, Mode mode, float tolerance, Plan& plan, int bandCount)
{
    const size_t n = frames.size();
    if (n < minPlanningFrames)
        return;

    const auto& c = centres();
    const bool speech = isSpeech (mode);
    // Neither a band the recording cannot hold nor its floor among the neighbours says anything about ringing.
    const int top = std::min (113, bandCount - 1);
    const int lastNeighbour = std::min (numSpectrumBands, bandCount) - 1;

    // How far each band pokes out of the octave around it, taken at its 90th percentile over time so that
    // a resonance counts even when the music only excites it now and then.
    Spectrum prom{};
    std::vector<float> d (n);
    for (int m = 6; m <= top; ++m)
    {
        for (size_t f = 0; f < n; ++f)
        {
            const auto& frame = frames[f];
            float sum = 0.0f;
            int count = 0;
            for (int j = std::max (m - 12, 0); j <= std::min (m + 12, lastNeighbour); ++j)
            {
                if (std::abs (j - m) <= 2)
                    continue;
                sum += frame[(size_t) j];
                ++count;
            }
            d[f] = frame[(size_t) m] - sum / (float) count;
        }
        std::sort (d.begin(), d.end());
        prom[(size_t) m] = d[std::min (n - 1, (size_t) std::floor (0.9 * (double) n))];
    }

    std::array<float, 10> peak{};
    std::array<bool, 10> heard{};
    for (size_t k = 0; k < 10; ++k)
        for (int m = 6; m <= top; ++m)
            if (std::abs (std::log2 (c[(size_t) m] / sensitivityFreqs[k])) < 0.5f)
            {
                peak[k] = std::max (peak[k], prom[(size_t) m]);
                heard[k] = true;
            }

    // What counts as a resonance is judged against what is typical for this very mix.
    const size_t firstWatched = speech ? 2 : 3;
    std::vector<float> typical (peak.begin() + (speech ? 1 : 2), peak.begin() + 9);
    std::sort (typical.begin(), typical.end());
    const float reference = typical[speech ? 4 : 3];

    const float base = speech ? 2.1f : 3.5f;
    for (size_t k = 0; k < 10; ++k)
    {
        float value = -24.0f;
        // A point with no band the recording holds around it is left unwatched.
        if (k >= firstWatched && heard[k])
        {
            const float freq = sensitivityFreqs[k];
            const int b = broadBandOf (freq);
            const float mbGain = b >= 0 ? plan.mb[(size_t) b].gain : 0.0f;
            // Boosting a band also boosts whatever rings in it.
            const float boost = mbGain > 0.5f ? mbGain : 0.0f;
            const float margin = std::max (0.8f, base - 0.4f * boost);
            if (peak[k] >= reference + margin)
                value = 0.0f;
            else if (peak[k] >= reference + 0.55f * margin)
                value = -8.0f;
            if (boost >= 3.0f && freq >= 2000.0f)
                value = std::max (value, -8.0f);
        }
        plan.supSensitivityDb[k] = value;
    }

    plan.supOn =
        std::any_of (plan.supSensitivityDb.begin(), plan.supSensitivityDb.end(), [] (float v) { return v > -12.0f; });
    plan.supLowHz = speech ? 100.0f : 150.0f;
    plan.supDepth = 0.9f;
    plan.supThresholdDb = std::max (1.5f, 0.5f * tolerance);
}
} // namespace corvanel
