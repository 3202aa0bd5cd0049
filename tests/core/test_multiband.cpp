/*
 * Checks the six-band multiband engine against a plain rendering of the same layer and against
 * closed-form filter and compressor values. ReferenceMb splits each sample into bands, aligns
 * their phases, compresses each band from a level shared by the channels and sums them again. The
 * run helper drives the engine the way the reference is driven: settings before each block, then
 * chunks of at most 1024 samples, processed in place. The comparison is bit for bit, so the order
 * of float operations and the places where doubles are rounded to float in the reference are part
 * of the test. Further tests bound the engine's decibel conversions and cover split limits,
 * linking, fades, recovery, reset and allocation.
 */
#include "analysis/LayerSettings.h"
#include "dsp/MultibandEngine.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Signals.h"
#include "tests/support/VectorPaths.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace
{
using testing_support::uniformNoise;

// ReferenceMb takes its filters, time constants and ramp lengths from this rate, so it can stand
// beside an engine prepared at 48 kHz and no other.
constexpr double rate = 48000.0;

// A second-order section already divided by its a0, which is therefore 1 and not stored. The
// initialisers below rely on this field order.
struct Coeffs
{
    double b0, b1, b2, a1, a2;
};

// The memory of one filter section in transposed direct form II. State is kept in double, but each
// output is rounded to float, so a cascade passes floats from section to section. s1 must be
// updated before s2, because it needs the previous sample's s2. Every section of every channel
// needs a State of its own.
struct State
{
    double s1 = 0, s2 = 0;
    float run (const Coeffs& c, float in)
    {
        const double x = in;
        const double y = c.b0 * x + s1;
        s1 = c.b1 * x - c.a1 * y + s2;
        s2 = c.b2 * x - c.a2 * y;
        return static_cast<float> (y);
    }
};

// A plain, sample-by-sample rendering of the multiband layer, written from its description. Its logarithm and
// power are the standard library's unless it is told to take the engine's own conversions.
struct ReferenceMb
{
    bool engineConversions = false;

    float levelDb (float level) const
    {
        return engineConversions ? span::MultibandEngine::levelDb (level) : 20.0f * std::log10 (level);
    }
    float gainOf (float reductionDb) const
    {
        return engineConversions ? span::MultibandEngine::gainOf (reductionDb) : std::pow (10.0f, -reductionDb / 20.0f);
    }

    // A linear glide towards a target, advanced once per sample by next(). The constructor of
    // ReferenceMb must set length before the first set(), which divides by it.
    struct Ramp
    {
        float value = 1, target = 1, step = 0;
        int remaining = 0, length = 0;
        void set (float t)
        {
            // set() is called before every block, mostly with an unchanged target. Returning here
            // leaves a running ramp alone; restarting it each time would stretch it over many
            // blocks. A difference within float rounding counts as unchanged, and the negated form
            // also turns away a NaN.
            const float d = std::abs (t - target);
            if (!(d > std::max (std::abs (t), std::abs (target)) * FLT_EPSILON && d > FLT_MIN))
                return;
            target = t;
            remaining = length;
            // Starts from the current value and not from the old target, so a change in the middle
            // of a ramp makes no jump.
            step = (target - value) / static_cast<float> (length);
        }
        float next()
        {
            if (remaining == 0)
                return value = target;
            --remaining;
            // The last step lands on the target itself, which removes the rounding error built up
            // by the repeated additions. A ramp that ends at 0 is then exactly 0.
            value = remaining == 0 ? target : value + step;
            return value;
        }
    };

    std::array<float, 5> split{};
    Coeffs lp[5], hp[5], ap[5];
    // Indexed by channel, split and section for the low-pass and high-pass pairs, and by channel,
    // band and split for the all-passes. Bands 4 and 5 have no all-pass, as no split comes after
    // the one that parts them.
    State lps[2][5][2], hps[2][5][2], aps[2][4][5];
    span::Settings settings;
    // ms holds the running mean square and red the smoothed reduction in dB, both per band and
    // channel. The coefficients differ in kind: det is the share of the new value taken in per
    // sample, while att and rel are the share of the old value kept.
    float ms[6][2]{}, red[6][2]{}, det[6]{}, att[6]{}, rel[6]{};
    Ramp gain[6], act[6];
    float shown[6]{};

    ReferenceMb()
    {
        // At 48 kHz the gain ramp takes 1440 samples and the activity ramp 960.
        for (auto& r : gain)
            r.length = static_cast<int> (0.03 * rate);
        for (auto& r : act)
            r.length = static_cast<int> (0.02 * rate);
    }

    // Derives splits, filters, time constants and ramp targets from the settings and leaves filter
    // memories, levels and reductions as they are, so it may be called between blocks without a
    // break in the sound.
    void set (const span::Settings& s)
    {
        settings = s;
        for (int i = 0; i < 5; ++i)
        {
            // Each split lies at least 8 % above the one below it, the first at 16.2 Hz or higher.
            // A wish for 1000 and then 900 Hz gives 1000 and 1080. The cap of 0.45 times the rate
            // is applied last and so wins over the spacing. Splits are handled in order because
            // each bound uses the float already stored for its lower neighbour.
            const double lower = i == 0 ? 16.2 : 1.08 * split[static_cast<std::size_t> (i - 1)];
            split[static_cast<std::size_t> (i)] = static_cast<float> (std::min (
                std::max (lower, static_cast<double> (s.splitHz[static_cast<std::size_t> (i)])), 0.45 * rate));
            const double w = 2 * std::numbers::pi * split[static_cast<std::size_t> (i)] / rate;
            // al is sin(w) / 2Q for Q = 1/sqrt(2), a Butterworth section. Each low-pass and
            // high-pass runs twice in series, which makes a fourth-order Linkwitz-Riley crossover
            // whose two sides add up to an all-pass.
            const double al = std::sin (w) / std::sqrt (2.0), a0 = 1 + al, a1 = -2 * std::cos (w) / a0,
                         a2 = (1 - al) / a0, c = std::cos (w);
            lp[i] = { (1 - c) / 2 / a0, (1 - c) / a0, (1 - c) / 2 / a0, a1, a2 };
            hp[i] = { (1 + c) / 2 / a0, -(1 + c) / a0, (1 + c) / 2 / a0, a1, a2 };
            // The numerator is the denominator in reverse, so the magnitude is 1 at every
            // frequency and the phase equals that of the split's summed low and high sides.
            ap[i] = { a2, a1, 1, a1, a2 };
        }
        for (int b = 0; b < 6; ++b)
        {
            const auto& band = s.bands[static_cast<std::size_t> (b)];
            const double low = b == 0 ? 30.0 : split[static_cast<std::size_t> (b - 1)];
            // The level detector averages over two periods of the band's lower edge, held between
            // 3 and 30 ms: an edge at 80 Hz gives 25 ms, one at 800 Hz would give 2.5 ms and gets
            // 3. The lowest band has no lower edge and uses 30 Hz, which ends at the 30 ms limit.
            det[b] = static_cast<float> (1 - std::exp (-1 / (rate * std::clamp (2 / low, 0.003, 0.03))));
            att[b] = static_cast<float> (std::exp (-1 / (rate * band.attackMs / 1000.0)));
            rel[b] = static_cast<float> (std::exp (-1 / (rate * band.releaseMs / 1000.0)));
            // A bypassed band glides to unity gain and zero activity. It is still split off and
            // summed, since leaving it out would tear a hole in the spectrum.
            gain[b].set (band.bypass ? 1.0f : std::pow (10.0f, band.gainDb / 20.0f));
            act[b].set (band.bypass ? 0.0f : 1.0f);
        }
    }

    // Works in place; a null r means mono. The second channel's filters, levels and reductions
    // then stand still, so after a mono block the two channels can hold different reductions.
    void process (float* l, float* r, int n)
    {
        float* io[2] = { l, r };
        const int channels = r != nullptr ? 2 : 1;
        // The shown value is the peak of one call, so calls must be cut exactly like the engine's
        // chunks for the two to compare.
        for (auto& s : shown)
            s = 0;
        for (int i = 0; i < n; ++i)
        {
            float bandSample[6][2]{};
            for (int c = 0; c < channels; ++c)
            {
                float x = io[c][i];
                // Each split keeps its low side as a band and passes the high side on as the input
                // of the next; what is left after the fifth split is band 5.
                for (int j = 0; j < 5; ++j)
                {
                    bandSample[j][c] = lps[c][j][1].run (lp[j], lps[c][j][0].run (lp[j], x));
                    x = hps[c][j][1].run (hp[j], hps[c][j][0].run (hp[j], x));
                }
                bandSample[5][c] = x;
                // Band b has not been through the splits above b + 1, while the higher bands have
                // taken on their phase. The matching all-passes make up for it: band 0 goes
                // through those of splits 1 to 4, band 3 through that of split 4. Without them the
                // bands would partly cancel when summed.
                for (int b = 0; b < 4; ++b)
                    for (int j = b + 1; j < 5; ++j)
                        bandSample[b][c] = aps[c][b][j].run (ap[j], bandSample[b][c]);
            }
            float sum[2]{};
            for (int b = 0; b < 6; ++b)
            {
                const auto& band = settings.bands[static_cast<std::size_t> (b)];
                // Both ramps step once per sample, outside the channel loops; inside, stereo would
                // run them twice as fast as mono.
                const float gs = gain[b].next();
                const float ga = act[b].next();
                float rms[2]{};
                for (int c = 0; c < channels; ++c)
                {
                    ms[b][c] += (bandSample[b][c] * bandSample[b][c] - ms[b][c]) * det[b];
                    rms[c] = std::sqrt (std::max (ms[b][c], 0.0f));
                }
                // The louder channel sets the level for both, which keeps the stereo image from
                // shifting. In mono rms[1] stays 0 and the channel follows its own level.
                const float linked = std::max (rms[0], rms[1]);
                for (int c = 0; c < channels; ++c)
                {
                    // The floor of 1e-6 is -120 dB and keeps silence from reaching the logarithm
                    // as zero.
                    const float level = levelDb (std::max (1e-6f, linked));
                    float target = 0;
                    if (!band.bypass)
                    {
                        const float x = level - band.thresholdDb, k = band.kneeDb;
                        // The soft knee: nothing below -k/2, a parabola inside, the plain excess
                        // above. With a 6 dB knee, a level at the threshold counts as 9 / 12 =
                        // 0.75 dB over, and at x = 3 the parabola gives 36 / 12 = 3, meeting the
                        // straight line.
                        float over =
                            2 * x < -k ? 0.0f : (2 * std::abs (x) <= k ? (x + k / 2) * (x + k / 2) / (2 * k) : x);
                        // At ratio 4, 10 dB over the threshold asks for 7.5 dB of reduction,
                        // unless rangeDb is lower. A ratio below 1 is taken as 1, so the band
                        // never expands.
                        target = std::min ((1 - 1 / std::max (band.ratio, 1.0f)) * over, band.rangeDb);
                    }
                    // A rising reduction moves with the attack coefficient, a falling one with the
                    // release. Bypass leaves the target at 0, so a band that is switched off lets
                    // go at its release speed and not at once.
                    red[b][c] = (red[b][c] - target) * (target > red[b][c] ? att[b] : rel[b]) + target;
                    const float g = gainOf (red[b][c]);
                    // The grouping of these products decides their rounding, and the tests compare
                    // bits.
                    sum[c] += 1.0f * (g * bandSample[b][c] * gs);
                    // The activity ramp scales the displayed reduction alone; the sound follows
                    // red directly.
                    shown[b] = std::max (shown[b], red[b][c] * ga);
                }
            }
            for (int c = 0; c < channels; ++c)
                io[c][i] = sum[c];
        }
    }
};

// Every band is on, with no gain and no dynamic move, so the layer runs in full but should change
// nothing except phase. The fields are on, gain, dynamic, threshold and ratio.
corvanel::Plan neutralPlan()
{
    corvanel::Plan plan;
    for (auto& band : plan.mb)
        band = { true, 0.0f, false, -24.0f, 2.0f };
    return plan;
}

// Runs stereo (or mono when right is empty) through the engine in blocks, cut into chunks of at most 1024
// samples as the audio chain does, with the settings refreshed before every block.
void run (span::MultibandEngine& engine, const span::Settings& settings, std::vector<float>& left,
          std::vector<float>& right, int blockSize)
{
    // Settings come once per block and not once per chunk: a block of 2500 samples gets one
    // refresh and chunks of 1024, 1024 and 452. The output replaces the input, so callers keep a
    // copy when they need both.
    for (std::size_t start = 0; start < left.size(); start += static_cast<std::size_t> (blockSize))
    {
        engine.setSettings (settings);
        const int n =
            static_cast<int> (std::min<std::size_t> (static_cast<std::size_t> (blockSize), left.size() - start));
        for (int done = 0; done < n; done += 1024)
        {
            const auto at = start + static_cast<std::size_t> (done);
            float* io[2] = { left.data() + at, right.empty() ? nullptr : right.data() + at };
            engine.processChunk (io, right.empty() ? 1 : 2, std::min (1024, n - done));
        }
    }
}
} // namespace

TEST (MultibandEngine, NeutralPlanIsAnAllPassWithoutLatency)
{
    auto engine = std::make_unique<span::MultibandEngine>();
    engine->prepare (rate);
    const auto settings = corvanel::multibandSettings (neutralPlan(), 0.7f);
    // 65536 samples are about 1.4 s, long enough for the response of the lowest split to die away
    // before the transform below.
    const int n = 1 << 16;
    std::vector<float> impulse (static_cast<std::size_t> (n), 0.0f), none;
    impulse[0] = 1.0f;
    run (*engine, settings, impulse, none, 813);

    // No latency: the very first output sample is the direct path through the phase-aligning all-passes.
    double direct = 1.0;
    for (float f : corvanel::mbEdges)
    {
        const double w = 2 * std::numbers::pi * f / rate, al = std::sin (w) / std::sqrt (2.0);
        // The first output of an all-pass is its b0, which is a2 = (1 - al) / (1 + al). The five
        // splits in series multiply theirs.
        direct *= (1 - al) / (1 + al);
    }
    EXPECT_NEAR (impulse[0], direct, 1e-5);

    // Steps of a sixth of an octave; the sum evaluates the impulse response's spectrum at exactly
    // f, with no need for f to fall on an FFT bin.
    for (double f = 20.0; f <= 20000.0; f *= std::pow (2.0, 1.0 / 6.0))
    {
        std::complex<double> h = 0;
        const double w = 2 * std::numbers::pi * f / rate;
        for (int i = 0; i < n; ++i)
            h += static_cast<double> (impulse[static_cast<std::size_t> (i)]) * std::polar (1.0, -w * i);
        EXPECT_NEAR (20 * std::log10 (std::abs (h)), 0.0, 0.01) << f << " Hz";
    }
}

// Every path the processor offers, stereo, mono and stereo with some blocks taken as mono (its channels'
// reductions then part), against the plain rendering: bit for bit when the rendering takes the engine's dB
// conversions, and within the conversions' error when it takes the standard library's.
TEST (MultibandEngine, MatchesPlainReferenceForAwkwardBlockSizes)
{
    // Static gain with compression, gain alone and compression alone are all present, while bands
    // 1 and 4 stay off, so the bypass path is compared too.
    corvanel::Plan plan;
    plan.mb[0] = { true, 3.0f, true, -30.0f, 4.0f };
    plan.mb[2] = { true, -2.0f, false, -24.0f, 2.0f };
    plan.mb[3] = { true, 0.0f, true, -28.0f, 6.0f };
    plan.mb[5] = { true, 1.5f, true, -40.0f, 2.5f };
    corvanel::Plan later = plan;
    later.mb[3].on = false; // switched off: its reduction releases, its activity fades
    later.mb[1] = { true, 5.0f, false, -24.0f, 2.0f };

    const auto left = uniformNoise (30000, 0.6f, 3);
    const auto right = uniformNoise (30000, 0.2f, 4);
    enum Layout
    {
        stereo,
        mono,
        mixed
    };
    using Path = span::MultibandEngine::Path;
    for (const Path path : testing_support::availablePaths())
    {
        for (const Layout layout : { stereo, mono, mixed })
            for (int blockSize : testing_support::awkwardBlockSizes)
            {
                SCOPED_TRACE (testing::Message()
                              << "path " << static_cast<int> (path) << " layout " << layout << " block " << blockSize);
                auto engine = std::make_unique<span::MultibandEngine>();
                engine->usePath (path);
                engine->prepare (rate);
                // Two references hear the same input: one shares the engine's dB conversions and
                // must match in every bit, the other uses the standard library and shows that
                // those conversions are themselves close enough.
                auto same = std::make_unique<ReferenceMb>(), plain = std::make_unique<ReferenceMb>();
                same->engineConversions = true;
                auto l = left, r = layout == mono ? std::vector<float>() : right;
                auto sl = l, sr = r, pl = l, pr = r;
                int block = 0;
                for (std::size_t start = 0; start < l.size(); start += static_cast<std::size_t> (blockSize), ++block)
                {
                    // In the mixed layout blocks 2, 5, 8 and so on are mono; their right-hand
                    // samples pass untouched in engine and references alike.
                    const bool twoChannels = layout == stereo || (layout == mixed && block % 3 != 2);
                    // The plan changes at the first block that starts at or after sample 14000.
                    // With blocks of 512 that is sample 14336, for engine and references together.
                    const auto settings = corvanel::multibandSettings (start < 14000 ? plan : later, 0.7f);
                    const auto n = std::min<std::size_t> (static_cast<std::size_t> (blockSize), l.size() - start);
                    const auto from = static_cast<long> (start), to = static_cast<long> (start + n);
                    std::vector<float> lb (l.begin() + from, l.begin() + to), rb;
                    if (twoChannels)
                        rb.assign (r.begin() + from, r.begin() + to);
                    // The block goes in as a single block of n samples, so run() refreshes the
                    // settings once and does the cutting into chunks itself.
                    run (*engine, settings, lb, rb, static_cast<int> (n));
                    std::copy (lb.begin(), lb.end(), l.begin() + from);
                    std::copy (rb.begin(), rb.end(), r.begin() + from);
                    // std::tie holds references, so what the references render lands in sl, sr, pl
                    // and pr and carries over from block to block.
                    for (auto& [ref, el, er] : { std::tie (same, sl, sr), std::tie (plain, pl, pr) })
                    {
                        ref->set (settings);
                        // Cut at 1024 as in run(); the sound would be the same without it, but the
                        // shown peak covers a single call.
                        for (std::size_t done = 0; done < n; done += 1024)
                            ref->process (el.data() + start + done, twoChannels ? er.data() + start + done : nullptr,
                                          static_cast<int> (std::min<std::size_t> (1024, n - done)));
                    }
                }
                // The library's logarithm and power differ from the engine's by at most about 1e-5 dB in a level
                // and a few ulps in a gain, some 1e-6 of a band's sample: for this input (peaks of 0.6) every
                // sample stays within 1e-7 of the library's rendering.
                for (std::size_t i = 0; i < l.size(); ++i)
                {
                    ASSERT_EQ (l[i], sl[i]) << "sample " << i;
                    ASSERT_NEAR (l[i], pl[i], 1e-7f) << "sample " << i;
                    if (layout != mono)
                    {
                        ASSERT_EQ (r[i], sr[i]) << "sample " << i;
                        ASSERT_NEAR (r[i], pr[i], 1e-7f) << "sample " << i;
                    }
                }
                // These readings belong to the last chunk alone, as each chunk starts its peak
                // afresh.
                for (int b = 0; b < 6; ++b)
                {
                    EXPECT_EQ (engine->shownReductionDb[static_cast<std::size_t> (b)].load(), same->shown[b]);
                    EXPECT_NEAR (engine->shownReductionDb[static_cast<std::size_t> (b)].load(), plain->shown[b], 1e-4f);
                }
            }
    }
}

namespace
{
// The distance between adjacent floats at v.
double ulpAt (double v)
{
    // frexp puts the value at m * 2^exponent with m from 0.5 up to 1, and a float has 24
    // significant bits. For 1.0 the exponent is 1, giving 2^-23. Zero gets 2^-24.
    int exponent = 0;
    std::frexp (std::abs (v), &exponent);
    return std::ldexp (1.0, exponent - 24);
}

// Every stride-th float from `from` up to `to`, then the edges; an odd count, so that every path's vector loop
// leaves a remainder.
std::vector<float> sweep (float from, float to, std::uint32_t stride, const std::vector<float>& edges)
{
    std::vector<float> values;
    // The bit patterns of non-negative floats rise with their values, so a fixed step through the
    // bits visits every octave equally densely, which a fixed step in value would not. Both bounds
    // must be non-negative. The end itself is left out and has to be given as an edge if it
    // matters.
    for (std::uint32_t b = std::bit_cast<std::uint32_t> (from); b < std::bit_cast<std::uint32_t> (to); b += stride)
        values.push_back (std::bit_cast<float> (b));
    values.insert (values.end(), edges.begin(), edges.end());
    if (values.size() % 2 == 0)
        values.push_back (from);
    return values;
}

// Every path's bulk conversion gives the one-value function's bits.
template <typename Bulk, typename One>
void expectEveryPathAgrees (const std::vector<float>& values, Bulk bulk, One one)
{
    using Path = span::MultibandEngine::Path;
    for (const Path path : testing_support::availablePaths())
    {
        // An element that a path's loop fails to write keeps -7, a value no gain can have.
        std::vector<float> out (values.size(), -7.0f);
        bulk (path, values.data(), out.data(), static_cast<int> (values.size()));
        // Compared as bits, so that 0 and -0 count as different and a NaN can be matched.
        for (std::size_t i = 0; i < values.size(); ++i)
            ASSERT_EQ (std::bit_cast<std::uint32_t> (out[i]), std::bit_cast<std::uint32_t> (one (values[i])))
                << "path " << static_cast<int> (path) << " at " << values[i];
    }
}
} // namespace

// 10^(-r / 20) against the library's power in double precision: within 1.25 float ulps from 0 to 100 dB, where
// the reductions live, including the points where the whole octaves it splits off change; exactly 1 at 0 and
// 0 from 100 dB on.
TEST (MultibandEngine, GainOfAReductionHoldsItsBound)
{
    std::vector<float> edges{
        std::numeric_limits<float>::denorm_min(), FLT_MIN, 1e-7f, 0.5f, 1.0f, 12.0f, std::nextafter (100.0f, 0.0f)
    };
    // About 6.02 dB, the reduction that halves the gain. Whole and half multiples are both tried,
    // each with its two neighbouring floats, up to 16.5 octaves or 99.3 dB, just short of the 100
    // dB where the gain becomes 0.
    const float octave = static_cast<float> (20.0 * std::log10 (2.0));
    for (int k = 1; k <= 16; ++k)
        for (const float r : { k * octave, (static_cast<float> (k) + 0.5f) * octave })
            edges.insert (edges.end(), { std::nextafter (r, 0.0f), r, std::nextafter (r, 200.0f) });
    auto values = sweep (0.0f, 100.0f, 1009, {});
    values.insert (values.end(), edges.begin(), edges.end());

    for (const float r : values)
    {
        const double exact = std::pow (10.0, -static_cast<double> (r) / 20.0);
        ASSERT_LE (std::abs (span::MultibandEngine::gainOf (r) - exact), 1.25 * ulpAt (exact)) << "reduction " << r;
    }
    EXPECT_EQ (span::MultibandEngine::gainOf (0.0f), 1.0f);
    EXPECT_EQ (span::MultibandEngine::gainOf (-0.0f), 1.0f);
    // From 100 dB on the result is exactly 0, where the true power would still be 1e-5. A NaN
    // reduction also gives 0, so it mutes the band and does not spread through the gain.
    for (const float r :
         { 100.0f, 1000.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN() })
        EXPECT_EQ (span::MultibandEngine::gainOf (r), 0.0f) << r;

    // Added after the accuracy loop on purpose: a NaN meets no error bound, and the step to 0 at
    // 100 dB misses the exact power. Here the paths need only agree with the one-value function.
    values.insert (values.end(), { 0.0f, 100.0f, 1e30f, std::numeric_limits<float>::quiet_NaN() });
    expectEveryPathAgrees (values, span::MultibandEngine::gainsOf, span::MultibandEngine::gainOf);
}

// 20 log10 of a detector level against the library's in double precision: from the floor of 1e-6 up to 1e6
// (-120 to +120 dB) within 5e-6 dB and 4 float ulps, above that within 0.6 ulps; 1 gives 0.
TEST (MultibandEngine, LevelInDecibelsHoldsItsBound)
{
    const float rootHalf = std::sqrt (0.5f);
    const std::vector<float> edges{ 1e-6f,
                                    std::nextafter (1e-6f, 1.0f),
                                    rootHalf,
                                    std::nextafter (rootHalf, 0.0f),
                                    std::nextafter (rootHalf, 1.0f),
                                    2.0f * rootHalf,
                                    std::nextafter (1.0f, 0.0f),
                                    std::nextafter (1.0f, 2.0f),
                                    0.001f,
                                    0.01f,
                                    0.1f,
                                    0.5f,
                                    2.0f,
                                    10.0f,
                                    1e5f,
                                    1e6f };
    auto near = sweep (1e-6f, 1e6f, 331, edges);
    for (const float d : near)
    {
        const double exact = 20.0 * std::log10 (static_cast<double> (d));
        const double error = std::abs (span::MultibandEngine::levelDb (d) - exact);
        // Both bounds are needed. Just above 1 the level is only about 1e-6 dB, so an absolute
        // error of 5e-6 would allow a result several times too large; the bound in ulps shrinks
        // with the value.
        ASSERT_LE (error, 5e-6) << "level " << d;
        ASSERT_LE (error, 4.0 * ulpAt (exact)) << "level " << d;
    }
    EXPECT_EQ (span::MultibandEngine::levelDb (1.0f), 0.0f);

    // The sweep stops short of its end, so FLT_MAX, some 771 dB, is given as an edge.
    auto far = sweep (1e6f, FLT_MAX, 1009, { FLT_MAX });
    for (const float d : far)
    {
        const double exact = 20.0 * std::log10 (static_cast<double> (d));
        ASSERT_LE (std::abs (span::MultibandEngine::levelDb (d) - exact), 0.6 * ulpAt (exact)) << "level " << d;
    }

    near.insert (near.end(), far.begin(), far.end());
    expectEveryPathAgrees (near, span::MultibandEngine::levelsDb, span::MultibandEngine::levelDb);
}

TEST (MultibandEngine, StaticMoveRampsLinearlyOver30Ms)
{
    corvanel::Plan plan = neutralPlan();
    for (auto& band : plan.mb)
        band.gain = 6.0f;
    const auto raised = corvanel::multibandSettings (plan, corvanel::layerScale (100.0f));
    // 6 dB at full strength becomes 4.2 dB, so layerScale(100) is the 0.7 used directly elsewhere.
    EXPECT_NEAR (raised.bands[2].gainDb, 4.2f, 1e-6f);
    const auto flat = corvanel::multibandSettings (neutralPlan(), 0.7f);

    // Every band raised alike: the output is the neutral output times the ramp.
    const auto input = uniformNoise (4000, 0.3f, 11);
    for (int blockSize : { 13, 100, 813 })
    {
        SCOPED_TRACE (blockSize);
        // Two engines hear the same noise, one neutral and one raised. Their quotient shows the
        // ramp alone, free of the crossover's phase shifts.
        auto a = std::make_unique<span::MultibandEngine>(), b = std::make_unique<span::MultibandEngine>();
        a->prepare (rate);
        b->prepare (rate);
        auto neutral = input, moved = input;
        std::vector<float> none;
        run (*a, flat, neutral, none, blockSize);
        run (*b, raised, moved, none, blockSize);
        const double full = std::pow (10.0, 4.2 / 20.0);
        for (std::size_t i = 0; i < input.size(); i += 7)
        {
            // 30 ms are 1440 samples, and the first sample already carries one step, hence i + 1.
            // At i = 719 the ramp is half way and the gain 1 + 0.622 / 2 = 1.311. It is linear in
            // gain, not in decibels.
            const double t = std::min (1.0, static_cast<double> (i + 1) / 1440.0);
            // The ramp adds its float step once per sample, so its rounding error grows along the ramp.
            const double expected = neutral[i] * (1.0 + (full - 1.0) * t);
            EXPECT_NEAR (moved[i], expected, 1e-6 + 1e-4 * std::abs (expected)) << "sample " << i;
        }
    }
}

TEST (MultibandEngine, CompressionFollowsTheKneeAndStopsAtItsRange)
{
    // One dynamic band, 800-2500 Hz, fed a steady 1.4 kHz tone scaled so that the band's own level is known.
    auto bandGain = [] (double f)
    {
        // The magnitude of one Butterworth section at f, from its transfer function on the unit
        // circle; b2 equals b0 in both kinds.
        auto section = [f] (double fc, bool low)
        {
            const double w = 2 * std::numbers::pi * fc / rate, al = std::sin (w) / std::sqrt (2.0), c = std::cos (w);
            const double a0 = 1 + al;
            const std::complex<double> z1 = std::polar (1.0, -2 * std::numbers::pi * f / rate), z2 = z1 * z1;
            const double b0 = (low ? (1 - c) / 2 : (1 + c) / 2) / a0, b1 = (low ? 1 - c : -(1 + c)) / a0;
            return std::abs ((b0 + b1 * z1 + b0 * z2) / (1.0 + (-2 * c / a0) * z1 + ((1 - al) / a0) * z2));
        };
        const double lowPass = section (2500, true), highPass = section (800, false);
        // Squared because each section runs twice. The splits at 80 and 250 Hz are left out: at
        // 1.4 kHz they take away about 0.01 dB, well inside the tolerance of 0.1.
        return lowPass * lowPass * highPass * highPass;
    };

    corvanel::Plan plan;
    plan.mb[3] = { true, 0.0f, true, -20.0f, 4.0f };
    const auto settings = corvanel::multibandSettings (plan, 0.7f);
    // The strength scales the ratio's distance from 1: 1 + (4 - 1) * 0.7 = 3.1.
    EXPECT_NEAR (settings.bands[3].ratio, 3.1f, 1e-6f);

    struct Case
    {
        double bandLevelDb;
        double expected;
    };
    // Against the threshold of -20 dB these are 10 dB over, giving 6.77 dB; 10 dB under, giving
    // none; and 30 dB over, where the ratio asks for 20.3 dB and the range stops it at 12.
    for (const Case c : { Case{ -10.0, (1.0 - 1.0 / 3.1) * 10.0 }, Case{ -30.0, 0.0 }, Case{ 10.0, 12.0 } })
    {
        SCOPED_TRACE (c.bandLevelDb);
        auto engine = std::make_unique<span::MultibandEngine>();
        engine->prepare (rate);
        // The detector reads RMS, so a sine needs a peak sqrt(2) higher, and dividing by the
        // band's gain undoes what the filters take away before the detector.
        const double amplitude = std::pow (10.0, c.bandLevelDb / 20.0) * std::sqrt (2.0) / bandGain (1400.0);
        auto left = testing_support::sine (1400.0, rate, 48000, amplitude), right = left;
        run (*engine, settings, left, right, 512);
        EXPECT_NEAR (engine->getReductionDb (3, 0), c.expected, 0.1);
        EXPECT_NEAR (engine->getReductionDb (3, 1), c.expected, 0.1);
        EXPECT_NEAR (engine->shownReductionDb[3].load(), c.expected, 0.1);
        EXPECT_EQ (engine->getReductionDb (2, 0), 0.0f); // a band without a dynamic move is never turned down
    }
}

TEST (MultibandEngine, SplitsStayOrderedBelowTheSampleRateLimit)
{
    struct Case
    {
        double sampleRate;
        std::array<float, 5> expected;
    };
    // At 8 kHz the cap is 0.45 * 8000 = 3600 Hz and pulls down the top split alone; at 16 kHz it
    // is 7200 Hz and moves nothing.
    const Case cases[] = {
        { 48000.0, corvanel::mbEdges },
        { 16000.0, corvanel::mbEdges },
        { 8000.0, { 80, 250, 800, 2500, 3600 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sampleRate);
        auto engine = std::make_unique<span::MultibandEngine>();
        engine->prepare (c.sampleRate);
        engine->setSettings (corvanel::multibandSettings (neutralPlan(), 0.7f));
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_FLOAT_EQ (engine->getSplitHz()[i], c.expected[i]);
    }

    // Wanted splits that crowd together are pushed apart by 8 %.
    auto engine = std::make_unique<span::MultibandEngine>();
    engine->prepare (rate);
    span::Settings crowded;
    // Covers each rule once: 5 Hz rises to the lower limit, 10 Hz is pushed above it to 17.5, 900
    // Hz is out of order after 1000, and 1e9 falls to 0.45 times the rate.
    crowded.splitHz = { 5.0f, 10.0f, 1000.0f, 900.0f, 1e9f };
    engine->setSettings (crowded);
    const auto& s = engine->getSplitHz();
    EXPECT_FLOAT_EQ (s[0], 16.2f);
    EXPECT_FLOAT_EQ (s[1], static_cast<float> (1.08 * 16.2f));
    EXPECT_FLOAT_EQ (s[3], static_cast<float> (1.08 * 1000.0));
    EXPECT_FLOAT_EQ (s[4], 21600.0f);

    // The layer still sums flat at a low rate with the top split moved.
    engine->prepare (8000.0);
    engine->setSettings (corvanel::multibandSettings (neutralPlan(), 0.7f));
    // Made at 48 kHz as 18 kHz, which is sample for sample 3 kHz at the engine's 8 kHz, between
    // the splits at 2500 and 3600 Hz.
    auto tone = testing_support::sine (3000.0 * rate / 8000.0, rate, 8000, 0.5), none = std::vector<float>();
    auto in = tone;
    run (*engine, corvanel::multibandSettings (neutralPlan(), 0.7f), tone, none, 256);
    double pin = 0, pout = 0;
    // The first half second at 8 kHz is skipped, so the filters' start does not count in the
    // energies.
    for (std::size_t i = 4000; i < tone.size(); ++i)
    {
        pin += static_cast<double> (in[i]) * in[i];
        pout += static_cast<double> (tone[i]) * tone[i];
    }
    EXPECT_NEAR (10 * std::log10 (pout / pin), 0.0, 0.01);
}

TEST (MultibandEngine, MonoUsesItsOwnLevel)
{
    corvanel::Plan plan;
    plan.mb[4] = { true, -1.0f, true, -30.0f, 5.0f };
    const auto settings = corvanel::multibandSettings (plan, 0.7f);
    const auto x = uniformNoise (9000, 0.5f, 5);

    auto mono = std::make_unique<span::MultibandEngine>(), stereo = std::make_unique<span::MultibandEngine>();
    mono->prepare (rate);
    stereo->prepare (rate);
    auto m = x, l = x, r = x, none = std::vector<float>();
    for (auto& v : r)
        v *= 0.5f; // quieter right side: the linked level is the left's, as in mono
    run (*mono, settings, m, none, 100);
    run (*stereo, settings, l, r, 100);
    // Equal in every bit: the quieter right channel has no influence on the left one's level,
    // filters or gain.
    EXPECT_EQ (m, l);
    EXPECT_GT (mono->getReductionDb (4, 0), 1.0f);

    // A louder right side drags the left down with it through the stereo link.
    auto l2 = x, r2 = x;
    for (auto& v : r2)
        v *= 2.0f;
    auto linked = std::make_unique<span::MultibandEngine>();
    linked->prepare (rate);
    run (*linked, settings, l2, r2, 100);
    // Doubling the right side lifts the linked level by 6 dB, which has to show as more reduction
    // on the left, though the left's own input is unchanged.
    EXPECT_GT (linked->getReductionDb (4, 0), mono->getReductionDb (4, 0) + 1.0f);
    EXPECT_EQ (linked->getReductionDb (4, 0), linked->getReductionDb (4, 1));
}

TEST (MultibandEngine, StrengthZeroAndTheRunCondition)
{
    corvanel::Plan plan;
    plan.mb[1] = { true, 8.0f, true, -40.0f, 8.0f };
    // At strength 0 the gain becomes 8 * 0 and the ratio 1 + (8 - 1) * 0 = 1. A band that is on
    // still keeps its threshold and is not bypassed, so the filters run while the moves have no
    // effect. A band that is off has its threshold at 0.
    const auto settings = corvanel::multibandSettings (plan, corvanel::layerScale (0.0f));
    for (const auto& band : settings.bands)
    {
        EXPECT_EQ (band.gainDb, 0.0f);
        EXPECT_EQ (band.ratio, 1.0f);
    }
    EXPECT_FALSE (settings.bands[1].bypass);
    EXPECT_TRUE (settings.bands[0].bypass);
    EXPECT_EQ (settings.bands[1].thresholdDb, -40.0f);
    EXPECT_EQ (settings.bands[0].thresholdDb, 0.0f);

    // The layer runs if its switch is on and the plan has a band to work on; either one alone is
    // not enough.
    EXPECT_TRUE (corvanel::multibandRuns (plan, true));
    EXPECT_FALSE (corvanel::multibandRuns (plan, false));
    EXPECT_FALSE (corvanel::multibandRuns (corvanel::Plan{}, true));
}

TEST (MultibandEngine, SwitchedOffBandReleasesAndItsShownActivityFades)
{
    corvanel::Plan plan;
    plan.mb[5] = { true, 0.0f, true, -40.0f, 8.0f };
    auto engine = std::make_unique<span::MultibandEngine>();
    engine->prepare (rate);
    // Half a second of loud noise, so band 5 is well into its reduction before it is switched off.
    auto l = uniformNoise (24000, 0.8f, 9), r = l;
    run (*engine, corvanel::multibandSettings (plan, 0.7f), l, r, 480);
    const float before = engine->getReductionDb (5, 0);
    EXPECT_GT (before, 5.0f);

    plan.mb[5].on = false;
    plan.mb[0].on = true; // keeps the layer running
    auto l2 = uniformNoise (480, 0.8f, 10), r2 = l2;
    run (*engine, corvanel::multibandSettings (plan, 0.7f), l2, r2, 480); // half way through the 20 ms fade
    EXPECT_GT (engine->shownReductionDb[5].load(), 0.0f);
    run (*engine, corvanel::multibandSettings (plan, 0.7f), l2, r2, 480);
    run (*engine, corvanel::multibandSettings (plan, 0.7f), l2, r2, 480); // a whole chunk after the fade
    // The fade lasts 960 samples, two of these blocks. The reading is a chunk's peak, so the
    // second block still shows something and the third is the first to be wholly at zero. The ramp
    // ends on its target exactly, hence the strict comparison.
    EXPECT_EQ (engine->shownReductionDb[5].load(), 0.0f);
    EXPECT_GT (engine->getReductionDb (5, 0), 0.0f); // still releasing
    EXPECT_LT (engine->getReductionDb (5, 0), before);
}

// A NaN or infinite sample costs the chunk it arrives in: the filters and detectors it reached are cleared, the
// next chunk is finite and the compressors still act.
TEST (MultibandEngine, RecoversFromANonFiniteSample)
{
    corvanel::Plan plan = neutralPlan();
    plan.mb[2] = { true, 0.0f, true, -40.0f, 8.0f };
    auto engine = std::make_unique<span::MultibandEngine>();
    engine->prepare (rate);
    const auto settings = corvanel::multibandSettings (plan, 0.7f);

    auto l = uniformNoise (48000, 0.5f, 3), r = uniformNoise (48000, 0.5f, 4);
    l[10000] = std::numeric_limits<float>::quiet_NaN();
    r[10001] = std::numeric_limits<float>::infinity();
    // Blocks of 1024 line up with the engine's chunks, so both bad samples fall into the tenth
    // chunk and the damage ends at a known place.
    run (*engine, settings, l, r, 1024);
    for (std::size_t i = 10240; i < l.size(); ++i) // the chunk of samples 9216 to 10239 is lost
    {
        ASSERT_TRUE (std::isfinite (l[i])) << i;
        ASSERT_TRUE (std::isfinite (r[i])) << i;
    }
    // Finite output alone would also come from an engine that has stopped compressing; the
    // reductions show that the detectors work again.
    EXPECT_GT (engine->getReductionDb (2, 0), 3.0f);
    EXPECT_GT (engine->shownReductionDb[2].load(), 3.0f);
}

// reset() puts the engine back where prepare() left it, with the same rate and settings: a reset engine and a
// freshly prepared one give the same samples.
TEST (MultibandEngine, ResetForgetsEverythingHeardAndAllocatesNothing)
{
    corvanel::Plan plan = neutralPlan();
    plan.mb[1] = { true, 4.0f, true, -30.0f, 3.0f };
    const auto settings = corvanel::multibandSettings (plan, 0.7f);
    auto used = std::make_unique<span::MultibandEngine>();
    used->prepare (rate);
    auto l = uniformNoise (24000, 0.6f, 5), r = uniformNoise (24000, 0.6f, 6);
    run (*used, settings, l, r, 512);
    {
        // The braces limit the counter to reset(); the engines and vectors made around it do
        // allocate.
        testing_support::AllocationCounter counter;
        used->reset();
        EXPECT_EQ (counter.count(), 0u);
    }
    for (int b = 0; b < span::numBands; ++b)
        EXPECT_EQ (used->shownReductionDb[static_cast<std::size_t> (b)].load(), 0.0f);

    auto fresh = std::make_unique<span::MultibandEngine>();
    fresh->prepare (rate);
    auto a = uniformNoise (4800, 0.6f, 7), b = uniformNoise (4800, 0.6f, 8);
    // Copied before either run, because processing overwrites the input.
    auto c = a, d = b;
    run (*used, settings, a, b, 512);
    run (*fresh, settings, c, d, 512);
    // Bit-equal output means that no filter memory, level, reduction or half-finished ramp of the
    // earlier noise survived the reset.
    EXPECT_EQ (a, c);
    EXPECT_EQ (b, d);
}

TEST (MultibandEngine, ProcessingAllocatesNothing)
{
    corvanel::Plan plan = neutralPlan();
    plan.mb[1] = { true, 2.0f, true, -30.0f, 3.0f };
    auto engine = std::make_unique<span::MultibandEngine>();
    engine->prepare (rate);
    // Buffers, plan and engine are made before the counter starts, so what it counts comes from
    // the settings and processing calls.
    auto l = uniformNoise (4096, 0.5f, 1), r = uniformNoise (4096, 0.5f, 2);
    float* io[2] = { l.data(), r.data() };

    testing_support::AllocationCounter counter;
    // The second strength changes gain and ratio on a running engine, so the path that starts new
    // ramps is counted as well, in stereo and in mono.
    for (float strength : { 100.0f, 30.0f })
    {
        engine->setSettings (corvanel::multibandSettings (plan, corvanel::layerScale (strength)));
        engine->processChunk (io, 2, 1024);
        engine->processChunk (io, 1, 4096);
    }
    EXPECT_EQ (counter.count(), 0u);
}
