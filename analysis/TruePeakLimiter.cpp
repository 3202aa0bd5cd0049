/*
 * Turns one or two channels down ahead of their peaks, in place. The detector gives each frame one
 * linked peak, 16 frames late; limit() turns it into the gain that frame needs, LimiterGain
 * smooths these needs into a curve that is down before the peak arrives, and a delay ring holds
 * the audio until its gain is known. Filter history, gain state and ring position carry over
 * between calls, so frames must come in order and without gaps. latePeaksOf runs the detector
 * alone over a whole signal, for processWithPeaks to use.
 */
#include "analysis/TruePeakLimiter.h"

#include "family/TruePeak.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvanel
{

namespace
{
    // The larger magnitude; a NaN is passed over, as the meters pass it over.
    inline float larger (float best, float v) noexcept
    {
        const float m = std::fabs (v);
        return m > best ? m : best;
    }

    // The slot in OversampledPeaks::phases of each of the eight points between two samples (6 is the sample).
    constexpr std::array<int, 8> slotOf{ 0, 1, 2, 3, 4, 5, -1, 6 };
} // namespace

//==============================================================================
OversampledPeaks::OversampledPeaks()
{
    // The meter's phases 0 to 2 at the even points; its phase 3 is the sample itself, at point 6.
    const family::TruePeak meter;
    for (std::size_t t = 0; t < 32; ++t)
        for (std::size_t q = 0; q < 3; ++q)
            phases[(std::size_t) slotOf[2 * q]][t] = meter.coefficients[4 * t + q];

    // The odd points: the meter's kernel, a Blackman window over 253 taps at eight times the rate.
    constexpr double pi = std::numbers::pi;
    for (const int point : { 1, 3, 5, 7 })
    {
        auto& taps = phases[(std::size_t) slotOf[(std::size_t) point]];
        float sum = 0.0f;
        for (int t = 0; t < 32; ++t)
        {
            // The kernel's centre, 126 = 8 * 15 + 6, falls on point 6, the sample itself. For
            // points 5 and 7 the last tap would be index 253 or 255, past the kernel's end, so it
            // keeps its initial zero.
            const int i = 8 * t + point;
            if (i > 252)
                continue;
            const double x = (i - 126) * pi / 8.0;
            const double sinc = i == 126 ? 1.0 : std::sin (x) / x;
            const double window = 0.42 - 0.5 * std::cos (2.0 * pi * i / 252.0) + 0.08 * std::cos (4.0 * pi * i / 252.0);
            taps[(std::size_t) t] = (float) (window * sinc);
            sum += taps[(std::size_t) t];
        }
        // Each phase is scaled to sum to one, so a constant signal reads the same at every point.
        for (auto& tap : taps)
            tap /= sum;
    }
}

void OversampledPeaks::reset()
{
    for (auto& line : lines)
        line.fill (0.0f);
    older = old = 0.0f;
}

void OversampledPeaks::process (const float* const* channels, int numChannels, int n, float* peaks)
{
    const int count = std::clamp (numChannels, 1, 2);
    for (int start = 0; start < n; start += chunk)
    {
        const int m = std::min (chunk, n - start);
        // Output j's points lie between frames j - 16 and j - 14, its sample (j - 15) at line[16 + j].
        std::fill (scratch.begin(), scratch.begin() + m, 0.0f);
        for (int c = 0; c < count; ++c)
        {
            auto& line = lines[(std::size_t) c];
            std::copy (channels[c] + start, channels[c] + start + m, line.begin() + history);
            for (int j = 0; j < m; ++j)
                scratch[(std::size_t) j] = larger (scratch[(std::size_t) j], line[(std::size_t) (16 + j)]);
            for (const auto& taps : phases)
            {
                // Each point summed over its taps in one order whatever the blocks, so any split gives the same.
                std::array<float, chunk> y{};
                for (int t = 0; t < 32; ++t)
                {
                    const float tap = taps[(std::size_t) t];
                    // s[j] is the frame t before frame j, reaching back to line[0] at t = 31.
                    // Point p therefore lies at j - (126 - p) / 8: j - 15.75 for point 0, j -
                    // 14.875 for point 7.
                    const float* s = line.data() + history - t;
                    for (int j = 0; j < m; ++j)
                        y[(std::size_t) j] += tap * s[j];
                }
                for (int j = 0; j < m; ++j)
                    scratch[(std::size_t) j] = larger (scratch[(std::size_t) j], y[(std::size_t) j]);
            }
            // The newest 31 frames become the next chunk's history. With m below 31 the ranges
            // overlap, which std::copy allows when it copies towards the front.
            std::copy (line.begin() + m, line.begin() + m + history, line.begin());
        }
        // A point between two samples limits both: each frame takes the points of the steps that touch it.
        for (int j = 0; j < m; ++j)
        {
            const float p = scratch[(std::size_t) j];
            // Frame j - 16 needs three steps: step j - 2 still has a point at j - 16.875, within
            // one sample before it, and step j holds those after it up to j - 15.
            peaks[start + j] = std::max ({ older, old, p });
            older = old;
            old = p;
        }
    }
}

//==============================================================================
LimiterGain::LimiterGain (double sampleRate)
{
    const int latencyFrames = (int) std::floor (maxLatencySeconds * sampleRate);
    // Detector and means together delay by 16 + 2 * half - 2 frames, solved here for half. At 48
    // kHz the 240 frames allowed give half = 113, a look-ahead of 225 and a latency of 240.
    half = std::max (1, (latencyFrames - OversampledPeaks::delay + 2) / 2);
    lookAhead = 2 * half - 1;
    window = lookAhead + std::max (1, (int) std::lround (holdSeconds * sampleRate));
    release = 1.0 - std::exp (-1.0 / (releaseSeconds * sampleRate));
    // One slot more than the window, because next() adds the new need before it drops the expired
    // one.
    queueFrames.resize ((std::size_t) window + 1);
    queueNeeds.resize ((std::size_t) window + 1);
    firstRing.resize ((std::size_t) half);
    secondRing.resize ((std::size_t) half);
    reset();
}

void LimiterGain::reset()
{
    queueFront = queueSize = 0;
    frame = 0;
    released = 1.0;
    std::fill (firstRing.begin(), firstRing.end(), 1.0);
    std::fill (secondRing.begin(), secondRing.end(), 1.0);
    firstSum = secondSum = (double) half;
    ringPosition = 0;
    stats = {};
    lowest = 1.0f;
}

float LimiterGain::next (float need) noexcept
{
    // The running minimum of the last `window` needs: a need that is no lower than a later one never rules again.
    const int capacity = (int) queueNeeds.size();
    // Equal needs go too, since the later one stays in the window longer. Needs of 0.9, 0.7, 0.8
    // leave 0.7, 0.8 in the queue.
    while (queueSize > 0)
    {
        const int back = (queueFront + queueSize - 1) % capacity;
        if (queueNeeds[(std::size_t) back] < need)
            break;
        --queueSize;
    }
    const int slot = (queueFront + queueSize) % capacity;
    queueFrames[(std::size_t) slot] = frame;
    queueNeeds[(std::size_t) slot] = need;
    ++queueSize;
    // One check is enough: the window moves one frame per call and no two entries share a frame.
    // The need just added is inside the window, so the queue is not empty afterwards.
    if (queueFrames[(std::size_t) queueFront] <= frame - window)
    {
        queueFront = (queueFront + 1) % capacity;
        --queueSize;
    }
    ++frame;
    const double held = queueNeeds[(std::size_t) queueFront];

    if (held < released)
        released = held;
    else
    {
        released += (held - released) * release;
        if (held - released < 1e-9)
            released = held;
    }

    // The result averages the last 2 * half - 1 released values. For the frame delay() back, all
    // of them were taken with its need in the window, and `released` never rises above `held`, so
    // the average stays within that need.
    const double first = firstRing[(std::size_t) ringPosition];
    firstRing[(std::size_t) ringPosition] = released;
    firstSum += released - first;
    const double mean = firstSum / half;
    secondSum += mean - secondRing[(std::size_t) ringPosition];
    secondRing[(std::size_t) ringPosition] = mean;
    ringPosition = ringPosition + 1 == half ? 0 : ringPosition + 1;
    // The running sums gather rounding errors, so the result is capped at one.
    return (float) std::min (1.0, secondSum / half);
}

void LimiterGain::count (float gain) noexcept
{
    static const float limitedBelow = (float) std::pow (10.0, -LimiterReport::limitedAboveDb / 20.0);
    ++stats.frames;
    if (gain < limitedBelow)
        ++stats.limitedFrames;
    if (gain < lowest)
    {
        lowest = gain;
        // The logarithm is taken only at a new lowest gain, and a gain of zero reports 200 dB
        // instead of infinity.
        stats.largestReductionDb = gain > 0.0f ? -20.0 * std::log10 ((double) gain) : 200.0;
    }
}

//==============================================================================
TruePeakLimiter::TruePeakLimiter (double sampleRate, int numChannels, double ceilingDb, double inputGainDb)
    : channels (std::clamp (numChannels, 1, 2))
    , threshold ((float) std::pow (10.0, (ceilingDb - marginDb - inputGainDb) / 20.0))
    , inputGain ((float) std::pow (10.0, inputGainDb / 20.0))
    , gain (sampleRate)
{
    for (int c = 0; c < channels; ++c)
        delayLines[(std::size_t) c].assign ((std::size_t) latency() + 1, 0.0f);
}

void TruePeakLimiter::process (float* const* x, int n)
{
    for (int start = 0; start < n; start += chunk)
    {
        const int m = std::min (chunk, n - start);
        std::array<float*, 2> pieces{ x[0] + start, channels == 2 ? x[1] + start : nullptr };
        // The detector must read the piece before limit() overwrites it with delayed output.
        detector.process (pieces.data(), channels, m, peakScratch.data());
        limit (pieces.data(), m, peakScratch.data());
    }
}

void TruePeakLimiter::processWithPeaks (float* const* x, int n, const float* latePeaks)
{
    // The detector's history does not advance here, so one stream should not mix this call with
    // process().
    limit (x, n, latePeaks);
}

void TruePeakLimiter::limit (float* const* x, int n, const float* latePeaks)
{
    const int length = latency() + 1;
    for (int i = 0; i < n; ++i)
    {
        const float peak = latePeaks[i];
        // The peak is of the unscaled input, so the threshold carries the input gain: a ceiling of
        // -1 dB with 6 dB of gain gives -7.1 dB, about 0.44, and a peak of 0.88 needs a gain of
        // about 0.5.
        const float g = gain.next (peak > threshold ? threshold / peak : 1.0f);
        // The first latency() gains belong to no input frame. With a latency of 240 and flushing()
        // called after 1000 frames, calls 240 to 1239 are counted: exactly the 1000 frames of the
        // signal.
        if (framesIn >= latency() && framesIn < countUntil)
            gain.count (g);
        ++framesIn;
        const float applied = inputGain * g;
        // The slot after the one being written was filled latency() frames ago, the frame this
        // gain belongs to.
        const int oldest = delayPosition + 1 == length ? 0 : delayPosition + 1;
        for (int c = 0; c < channels; ++c)
        {
            auto& line = delayLines[(std::size_t) c];
            line[(std::size_t) delayPosition] = x[c][i];
            x[c][i] = line[(std::size_t) oldest] * applied;
        }
        delayPosition = oldest;
    }
}

//==============================================================================
std::vector<float> latePeaksOf (const std::vector<std::vector<float>>& channels, int silentFrames)
{
    const std::size_t length = channels.empty() ? 0 : channels[0].size();
    std::vector<float> peaks (length + (std::size_t) std::max (0, silentFrames));
    OversampledPeaks detector;
    const int count = (int) std::min<std::size_t> (channels.size(), 2);
    constexpr std::size_t block = 4096;
    for (std::size_t start = 0; start < length; start += block)
    {
        std::array<const float*, 2> pieces{};
        for (int c = 0; c < count; ++c)
            pieces[(std::size_t) c] = channels[(std::size_t) c].data() + start;
        detector.process (pieces.data(), std::max (count, 1), (int) std::min (block, length - start),
                          peaks.data() + start);
    }
    const std::array<float, 4096> silence{};
    // The detector is not reset before the silence, so the signal's last frames are still in its
    // filters and their late values come out here.
    for (std::size_t start = length; start < peaks.size(); start += block)
    {
        const std::array<const float*, 2> pieces{ silence.data(), silence.data() };
        detector.process (pieces.data(), std::max (count, 1), (int) std::min (block, peaks.size() - start),
                          peaks.data() + start);
    }
    return peaks;
}

} // namespace corvanel
