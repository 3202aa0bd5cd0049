#include "family/IoStage.h"
#include "dsp/Biquad.h"
#include "dsp/SampleRing.h"
#include "simd/Vectors.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace family
{

static_assert (std::atomic<float>::is_always_lock_free);
static_assert (std::atomic<std::int32_t>::is_always_lock_free);
static_assert (std::atomic<bool>::is_always_lock_free);

namespace
{
    constexpr auto relaxed = std::memory_order_relaxed;

    // k: b0, b1, b2, a1, a2; s: the two states.
    inline double runBiquad (const std::array<double, 5>& k, std::array<double, 2>& s, double x) noexcept
    {
        return shape::biquadStep (k[0], k[1], k[2], k[3], k[4], s[0], s[1], x);
    }
} // namespace

float dbToGain (float db) noexcept
{
    return db <= -100.0f ? 0.0f : std::pow (10.0f, 0.05f * db);
}

float gainFromParameter (const std::atomic<float>* db) noexcept
{
    return db == nullptr ? 1.0f : dbToGain (db->load (relaxed));
}

bool switchIsOn (const std::atomic<float>* value) noexcept
{
    return value != nullptr && value->load (relaxed) > 0.5f;
}

int choiceIndex (const std::atomic<float>* value, int count) noexcept
{
    if (value == nullptr || count < 1)
        return 0;
    const float raw = value->load (relaxed);
    if (!std::isfinite (raw))
        return 0;
    return (int) std::lround (std::clamp (raw, 0.0f, (float) (count - 1)));
}

//==============================================================================
float IoStage::GainRamp::current() const noexcept
{
    if (done >= length)
        return to;
    return from + (to - from) * (float) done / (float) length;
}

void IoStage::GainRamp::jumpTo (float gain) noexcept
{
    from = to = std::fabs (gain - 1.0f) < 1e-6f ? 1.0f : gain;
    length = 0;
    done = 0;
}

void IoStage::GainRamp::moveTo (float gain, int rampSamples) noexcept
{
    if (std::fabs (gain - 1.0f) < 1e-6f)
        gain = 1.0f;
    if (std::fabs (gain - to) <= 1e-6f)
        return;

    from = current();
    to = gain;
    length = std::max (rampSamples, 1);
    done = 0;
}

void IoStage::GainRamp::apply (ChannelBlock& block) noexcept
{
    const int n = block.numSamples;
    if (done >= length)
    {
        if (to != 1.0f && !block.silent)
            for (int c = 0; c < block.numChannels; ++c)
            {
                float* x = block.channels[c];
                for (int j = 0; j < n; ++j)
                    x[j] *= to;
            }
        return;
    }

    // Each sample's gain comes from its place in the ramp, not from a running
    // sum, so the ramp is the same however the blocks fall; its last sample
    // lands exactly on the new gain.
    const int ramping = std::min (n, length - done);
    if (!block.silent)
    {
        const float step = (to - from) / (float) length;
        for (int c = 0; c < block.numChannels; ++c)
        {
            float* x = block.channels[c];
            for (int j = 0; j < ramping; ++j)
            {
                const int k = done + j + 1;
                x[j] *= k >= length ? to : from + step * (float) k;
            }
            for (int j = ramping; j < n; ++j)
                x[j] *= to;
        }
    }
    done += ramping;
}

//==============================================================================
IoStage::MeterTap::Reading IoStage::MeterTap::take() noexcept
{
    Reading r;
    r.channels = channels.load (relaxed);
    r.samples = samples.exchange (0, relaxed);
    r.clipped = clipped.exchange (false, relaxed);

    for (size_t c = 0; c < 2; ++c)
    {
        r.peak[c] = peak[c].exchange (0.0f, relaxed);
        const float sum = sumSquares[c].exchange (0.0f, relaxed);
        r.rms[c] = r.samples > 0 ? std::sqrt (std::max (sum, 0.0f) / (float) r.samples) : 0.0f;
    }

    return r;
}

//==============================================================================
void IoStage::Weigher::design (double designRate) noexcept
{
    {
        // High shelf, +4 dB above about 1.7 kHz: the head's effect on loudness.
        constexpr double twoPiF0 = 10568.157151291465;
        constexpr double q = 0.70717524;
        constexpr double a = 1.258914095721333;
        const double w0 = twoPiF0 / designRate;
        const double cosW = std::cos (w0);
        const double alpha = std::sin (w0) / (2.0 * q);
        const double twoRootAAlpha = 2.0 * std::sqrt (a) * alpha;

        const double b0 = a * ((a + 1.0) + (a - 1.0) * cosW + twoRootAAlpha);
        const double b1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * cosW);
        const double b2 = a * ((a + 1.0) + (a - 1.0) * cosW - twoRootAAlpha);
        const double a0 = (a + 1.0) - (a - 1.0) * cosW + twoRootAAlpha;
        const double a1 = 2.0 * ((a - 1.0) - (a + 1.0) * cosW);
        const double a2 = (a + 1.0) - (a - 1.0) * cosW - twoRootAAlpha;
        shelf = { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
    }
    {
        // High-pass at about 38 Hz: rumble hardly counts toward loudness.
        constexpr double twoPiF0 = 239.61222478638788;
        constexpr double q = 0.50032704;
        const double w0 = twoPiF0 / designRate;
        const double cosW = std::cos (w0);
        const double alpha = std::sin (w0) / (2.0 * q);

        const double a0 = 1.0 + alpha;
        highPass = { (1.0 + cosW) * 0.5 / a0, -(1.0 + cosW) / a0, (1.0 + cosW) * 0.5 / a0, -2.0 * cosW / a0,
                     (1.0 - alpha) / a0 };
    }
}

void IoStage::Weigher::resetState() noexcept
{
    state = {};
}

void IoStage::Weigher::follow (double blockRate) noexcept
{
    if (blockRate != rate)
    {
        design (blockRate);
        rate = blockRate;
    }
}

double IoStage::Weigher::power (const ChannelBlock& block, double blockRate) noexcept
{
    follow (blockRate);

    const int n = block.numSamples;
    if (block.numChannels <= 0 || n <= 0)
        return 0.0;

    const int numChannels = block.numChannels >= 2 ? 2 : 1;
    double sum = 0.0;

    // Local copies: the compiler cannot otherwise tell that writing a state
    // leaves the coefficients alone, and would reload them every sample.
    const auto shelfK = shelf;
    const auto highPassK = highPass;
    auto localState = state;

    if (numChannels == 2)
    {
        // Both channels in one loop: their recursions are independent, so the
        // processor overlaps them instead of waiting on one chain at a time.
        const float* x0 = block.channels[0];
        const float* x1 = block.channels[1];
        auto& s0 = localState[0];
        auto& s1 = localState[1];
        double sum0 = 0.0, sum1 = 0.0;
        for (int j = 0; j < n; ++j)
        {
            const double y0 = runBiquad (highPassK, s0[1], runBiquad (shelfK, s0[0], (double) x0[j]));
            const double y1 = runBiquad (highPassK, s1[1], runBiquad (shelfK, s1[0], (double) x1[j]));
            sum0 += y0 * y0;
            sum1 += y1 * y1;
        }
        sum = sum0 + sum1;
    }
    else
    {
        const float* x = block.channels[0];
        auto& s = localState[0];
        for (int j = 0; j < n; ++j)
        {
            const double y = runBiquad (highPassK, s[1], runBiquad (shelfK, s[0], (double) x[j]));
            sum += y * y;
        }
    }
    state = localState;
    return finish (sum, n, numChannels);
}

double IoStage::Weigher::finish (double sum, int n, int numChannels) noexcept
{
    // One infinite or NaN sample would otherwise stay in the recursion for
    // good and blind gain match from then on.
    if (!std::isfinite (sum))
        resetState();

    // The stage runs outside the chain's flush-to-zero scope: without this a
    // decaying tail after the music stops would crawl through denormals.
    for (auto& channel : state)
        for (auto& filter : channel)
            for (auto& v : filter)
                if (std::fabs (v) < 1e-30)
                    v = 0.0;

    sum /= (double) std::max (n, 1);
    return numChannels == 2 ? sum * 0.5 : sum;
}

double IoStage::Weigher::powerOfTwo (Weigher& pre, const float* const* dry, Weigher& post, const float* const* wet,
                                     int n, double sampleRate, double& postPower) noexcept
{
#if QMZ_SIMD_VECTORS
    pre.follow (sampleRate);
    post.follow (sampleRate);

    // Channel 0 in lane 0 and channel 1 in lane 1 of one register: each lane
    // does runBiquad's IEEE arithmetic in its order, so each lane's values are
    // those of the one-channel loop in power().
    using Double2 = qmz::simd::DoubleLanes<2>::Double;
    struct Lanes
    {
        Double2 k[5];
        Double2 s[2][2]; // [filter][state]; filter 0 the shelf, 1 the high-pass

        explicit Lanes (const Weigher& w) noexcept
        {
            for (size_t i = 0; i < 5; ++i)
                k[i] = Double2{ w.shelf[i], w.shelf[i] };
            for (size_t f = 0; f < 2; ++f)
                for (size_t v = 0; v < 2; ++v)
                    s[f][v] = Double2{ w.state[0][f][v], w.state[1][f][v] };
        }
    };
    Lanes a (pre), b (post);
    Double2 ha[5], hb[5];
    for (size_t i = 0; i < 5; ++i)
    {
        ha[i] = Double2{ pre.highPass[i], pre.highPass[i] };
        hb[i] = Double2{ post.highPass[i], post.highPass[i] };
    }

    auto tick = [] (const Double2* k, Double2* s, Double2 x) noexcept
    { return shape::biquadStep (k[0], k[1], k[2], k[3], k[4], s[0], s[1], x); };

    Double2 sumA{}, sumB{};
    for (int j = 0; j < n; ++j)
    {
        const Double2 xa{ (double) dry[0][j], (double) dry[1][j] };
        const Double2 xb{ (double) wet[0][j], (double) wet[1][j] };
        const Double2 ya = tick (ha, a.s[1], tick (a.k, a.s[0], xa));
        const Double2 yb = tick (hb, b.s[1], tick (b.k, b.s[0], xb));
        sumA += ya * ya;
        sumB += yb * yb;
    }

    for (size_t f = 0; f < 2; ++f)
        for (size_t v = 0; v < 2; ++v)
        {
            pre.state[0][f][v] = a.s[f][v][0];
            pre.state[1][f][v] = a.s[f][v][1];
            post.state[0][f][v] = b.s[f][v][0];
            post.state[1][f][v] = b.s[f][v][1];
        }
    postPower = post.finish (sumB[0] + sumB[1], n, 2);
    return pre.finish (sumA[0] + sumA[1], n, 2);
#else
    const ChannelBlock dryBlock{ const_cast<float* const*> (dry), 2, n };
    const ChannelBlock wetBlock{ const_cast<float* const*> (wet), 2, n };
    const double prePower = pre.power (dryBlock, sampleRate);
    postPower = post.power (wetBlock, sampleRate);
    return prePower;
#endif
}

//==============================================================================
IoStage::IoStage()
{
    for (auto& r : dryRing)
        r.assign ((size_t) dryRingSize, 0.0f);
}

void IoStage::prepare (double newSampleRate, int maximumBlockSize, bool truePeakPreferred)
{
    truePeakOn.store (truePeakPreferred, relaxed);
    sampleRate = newSampleRate > 0.0 && std::isfinite (newSampleRate) ? newSampleRate : 44100.0;

    // The dry samples of a block are read after the whole block has been
    // written, so the history must hold a block plus the longest delay.
    const auto needed = (std::uint32_t) std::clamp (maximumBlockSize, 0, 1 << 24) + (std::uint32_t) maxDryDelay;
    const auto size = std::max ((std::uint32_t) dryRingSize, std::bit_ceil (needed));
    for (auto& r : dryRing)
        r.assign (size, 0.0f);
    ringMask = size - 1;
    ringPos = 0;

    bypassMix = switchIsOn (bypass) ? 1.0f : 0.0f;
    preWeigher.resetState();
    postWeigher.resetState();
    matchDb = 0.0f;
    inPower = 0.0;
    outPower = 0.0;
    primed = false;
    inputWasSilent = true;
    outputCatchUp = 0;
    inGainRamp.jumpTo (gainFromParameter (inGain));
    outGainRamp.jumpTo (gainFromParameter (outGain));
    shownMatchDb.store (0.0f, relaxed);
}

void IoStage::reset() noexcept
{
    for (auto& r : dryRing)
        std::fill (r.begin(), r.end(), 0.0f);
    ringPos = 0;
    bypassMix = switchIsOn (bypass) ? 1.0f : 0.0f;
    preWeigher.resetState();
    postWeigher.resetState();
    inputWasSilent = true;
    outputCatchUp = 0;
    inGainRamp.jumpTo (inGainRamp.to);
    outGainRamp.jumpTo (outGainRamp.to);
    for (auto* tap : { &inputTap, &outputTap })
    {
        tap->nearFullRun = {};
        for (auto& interpolator : tap->truePeaks)
        {
            interpolator.recentSamples = {};
            interpolator.position = 0;
        }
    }
}

int IoStage::gainRampSamples() const noexcept
{
    return std::max (1, (int) std::lround (gainRampSeconds * sampleRate));
}

IoStage::Route IoStage::openBlock (ChannelBlock& block, int latencySamples) noexcept
{
    const int n = block.numSamples;
    if (block.numChannels <= 0 || n <= 0)
        return Route::chainOnly;

    const bool bypassOn = switchIsOn (bypass);
    const int dryChannels = std::min (block.numChannels, 2);
    const auto start = (std::uint32_t) ringPos;
    const auto delay = (std::uint32_t) std::clamp (latencySamples, 0, maxDryDelay);
    ringPos = (std::int32_t) ((start + (std::uint32_t) n) & ringMask);

    if (bypassOn && bypassMix >= 1.0f)
    {
        // Fully dry. Writing and reading sample by sample keeps the delay exact
        // for a block of any length.
        for (int c = 0; c < dryChannels; ++c)
        {
            float* x = block.channels[c];
            float* r = dryRing[(size_t) c].data();
            for (std::uint32_t j = 0; j < (std::uint32_t) n; ++j)
            {
                r[(start + j) & ringMask] = x[j];
                x[j] = r[(start + j - delay) & ringMask];
            }
        }
        block.silent = false;
        feedMeter (inputTap, block);
        feedMeter (outputTap, block);
        shownMatchDb.store (0.0f, relaxed);
        return Route::bypassed;
    }

    // A block longer than the history, which no announced size allows, goes
    // sample by sample.
    for (int c = 0; c < dryChannels; ++c)
    {
        const float* x = block.channels[c];
        float* r = dryRing[(size_t) c].data();
        if ((std::uint32_t) n <= ringMask + 1)
            shape::writeRing (r, ringMask, start, x, (std::uint32_t) n);
        else
            for (std::uint32_t j = 0; j < (std::uint32_t) n; ++j)
                r[(start + j) & ringMask] = x[j];
    }

    const float gIn = gainFromParameter (inGain);
    const float askedIn = inGainRamp.to;
    if (primed && askedIn > 1e-6f && std::fabs (gIn - askedIn) > 1e-6f)
    {
        // The output average was measured after the old input gain; rescale it
        // so that the match follows a gain change at once, not over a second.
        const double ratio = (double) gIn / (double) askedIn;
        outPower *= ratio * ratio;
    }

    // The input's loudness is measured with the output's in closeBlock, from
    // the dry ring, when the block lies there in one piece: one pass over both
    // overlaps their recursions. Otherwise it is measured now.
    blockInPowerDue =
        dryChannels == 2 && block.numChannels == 2 && start + (std::uint32_t) n <= (std::uint32_t) dryRingSize;
    blockDryFirst = start;
    if (!blockInPowerDue)
        blockInPower = preWeigher.power (block, sampleRate);
    inGainRamp.moveTo (gIn, gainRampSamples());
    inGainRamp.apply (block);
    feedMeter (inputTap, block);

    blockDryStart = start - delay;
    blockBypassOn = bypassOn;
    blockLatency = (int) delay;
    return Route::full;
}

void IoStage::closeBlock (ChannelBlock& block) noexcept
{
    const int n = block.numSamples;
    if (block.numChannels <= 0 || n <= 0)
        return;

    // The chain had write access, so nothing is known about its output.
    block.silent = false;

    double pOut = 0.0;
    float* dryBlock[2] = { dryRing[0].data() + blockDryFirst, dryRing[1].data() + blockDryFirst };
    if (blockInPowerDue && block.numChannels == 2)
        blockInPower = Weigher::powerOfTwo (preWeigher, dryBlock, postWeigher, block.channels, n, sampleRate, pOut);
    else
    {
        if (blockInPowerDue)
            blockInPower = preWeigher.power (ChannelBlock{ dryBlock, 2, n }, sampleRate);
        pOut = postWeigher.power (block, sampleRate);
    }
    blockInPowerDue = false;
    const double pIn = blockInPower;
    const bool deltaOn = deltaActive != nullptr && *deltaActive > 0.5f;
    const bool matchOn = switchIsOn (gainMatch) && !deltaOn;

    // Silence holds the estimate, and so does the latency's wait after it; a
    // non-finite block (a blown-up input or chain) is skipped so it cannot
    // poison the averages for good.
    const bool inputSilent = !(pIn >= 1e-7);
    if (inputSilent)
        inputWasSilent = true;
    else if (inputWasSilent)
    {
        inputWasSilent = false;
        outputCatchUp = blockLatency;
    }
    const bool catchingUp = !inputSilent && outputCatchUp > 0;
    if (catchingUp)
        outputCatchUp = std::max (0, outputCatchUp - n);

    if (!inputSilent && !catchingUp && std::isfinite (pIn) && std::isfinite (pOut))
    {
        const double x = -(double) n / sampleRate;
        if (primed)
        {
            const double a = 1.0 - std::exp (x);
            inPower += a * (pIn - inPower);
            outPower += a * (pOut - outPower);
        }
        else
        {
            inPower = pIn;
            outPower = std::max (pOut, 1e-12);
            primed = true;
        }

        const double target = std::clamp (10.0 * std::log10 (inPower / std::max (outPower, 1e-12)), -24.0, 24.0);
        matchDb += (float) ((target - (double) matchDb) * (1.0 - std::exp (4.0 * x)));
    }

    const float gMatch = matchOn ? dbToGain (matchDb) : 1.0f;
    outGainRamp.moveTo (gMatch * gainFromParameter (outGain), gainRampSamples());
    outGainRamp.apply (block);

    if (blockBypassOn || bypassMix > 0.0f)
    {
        const float step = 1.0f / (float) (sampleRate * 0.008);
        const float target = blockBypassOn ? 1.0f : 0.0f;
        const int dryChannels = std::min (block.numChannels, 2);

        for (int j = 0; j < n; ++j)
        {
            bypassMix += std::clamp (target - bypassMix, -step, step);
            const float mix = bypassMix;
            const std::uint32_t index = blockDryStart + (std::uint32_t) j;
            for (int c = 0; c < dryChannels; ++c)
            {
                float& y = block.channels[c][j];
                y = y * (1.0f - mix) + dry (c, index) * mix;
            }
        }
        block.silent = false;
    }

    feedMeter (outputTap, block);
    shownMatchDb.store (matchOn ? matchDb : 0.0f, relaxed);
}

namespace
{
    // Samples 4i + k into lane k: partial[k] sums their squares and peak[k]
    // keeps the largest magnitude, in sample order, for the whole multiple
    // of four. fmax as a comparison: the peak is never a NaN and a NaN never
    // replaces it, as with fmax, but this vectorises where fmax is a library
    // call. Written with vectors, since GCC leaves the plain four-lane loop
    // scalar; each lane does the same IEEE operations in the same order.
    void fourLanePeakAndSum (const float* x, int n, float* partial, float* peak) noexcept
    {
#if QMZ_SIMD_VECTORS
        using L = qmz::simd::FloatLanes<4>;
        L::Float sum{}, top{};
        for (int j = 0; j + 4 <= n; j += 4)
        {
            L::Float v;
            L::load (x + j, v);
            sum += v * v;
            L::abs (v);
            top = v > top ? v : top;
        }
        for (int k = 0; k < 4; ++k)
        {
            partial[k] = sum[k];
            peak[k] = top[k];
        }
#else
        for (int j = 0; j + 4 <= n; j += 4)
            for (int k = 0; k < 4; ++k)
            {
                const float v = x[j + k];
                partial[k] += v * v;
                const float m = std::fabs (v);
                peak[k] = m > peak[k] ? m : peak[k];
            }
#endif
    }

    void raisePeakAndAdd (IoStage::MeterTap& tap, int channel, float largest, float sum) noexcept
    {
        auto& peak = tap.peak[(size_t) channel];
        float held = peak.load (std::memory_order_relaxed);
        while (largest > held && !peak.compare_exchange_weak (held, largest, std::memory_order_relaxed))
        {
        }
        tap.sumSquares[(size_t) channel].fetch_add (sum, std::memory_order_relaxed);
    }
} // namespace

void IoStage::feedMeter (MeterTap& tap, const ChannelBlock& block) noexcept
{
    const int n = std::max (block.numSamples, 0);
    const int numChannels = std::clamp (block.numChannels, 0, 2);
    tap.channels.store (numChannels, relaxed);

    const bool truePeak = truePeakOn.load (relaxed);
    bool over = false;

    for (int c = 0; c < numChannels; ++c)
    {
        const float* x = block.channels[c];
        auto& run = tap.nearFullRun[(size_t) c];
        auto& interpolator = tap.truePeaks[(size_t) c];
        float largest = 0.0f;
        float sum = 0.0f;

        // The interpolated peaks of the whole block in one pass, which
        // vectorises; the largest of them joins the sample peak below (the
        // largest of both sets is the largest of their per-sample larger).
        const float interpolated = truePeak ? interpolator.process (x, n) : 0.0f;

        // The usual block: nothing near full scale. Then no sample is an
        // over and every run counter ends at zero, so the peak and the sum
        // need no per-sample branches and the loop vectorises.
        if (n > 0)
        {
            float partial[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
            float peak[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
            fourLanePeakAndSum (x, n, partial, peak);
            for (int j = n - n % 4; j < n; ++j)
            {
                partial[0] += x[j] * x[j];
                const float m = std::fabs (x[j]);
                peak[0] = m > peak[0] ? m : peak[0];
            }
            const float blockPeak = std::fmax (std::fmax (peak[0], peak[1]), std::fmax (peak[2], peak[3]));
            if (blockPeak < 0.9995f)
            {
                run = 0;
                largest = std::fmax (blockPeak, interpolated);
                sum = (partial[0] + partial[1]) + (partial[2] + partial[3]);
                raisePeakAndAdd (tap, c, largest, sum);
                continue;
            }
        }

        for (int j = 0; j < n; ++j)
        {
            const float v = x[j];
            const float m = std::fabs (v);

            // A limiter that holds full scale never exceeds 1.0, so a run of
            // three samples at the very top counts as an over as well.
            if (m > 1.0f)
            {
                over = true;
            }
            else if (m >= 0.9995f)
            {
                if (run >= 2)
                    over = true;
                if (run < (1 << 30))
                    ++run;
            }
            else
            {
                run = 0;
            }

            if (m > largest)
                largest = m;
            sum += v * v;
        }
        if (interpolated > largest)
            largest = interpolated;

        raisePeakAndAdd (tap, c, largest, sum);
    }

    tap.samples.fetch_add (n, relaxed);
    if (over)
        tap.clipped.store (true, relaxed);
}

} // namespace family
