#include "dsp/MultibandEngine.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <type_traits>

#if QMZ_SIMD_X86
#include <immintrin.h>
#endif

// The crossover: the split into six bands and their phase alignment, on the portable path two channels side by
// side and on AVX two sections side by side on every channel.
namespace span
{
namespace
{
    // Both channels of a stereo split run side by side in the two lanes of a vector; every lane does exactly the
    // scalar arithmetic (no fused operations), so stereo gives the same samples as two mono passes.
    template <int C>
    using Lane = std::conditional_t<C == 2, Double2, double>;

    template <int C>
    struct LaneBiquad
    {
        Lane<C> b0, b1, b2, a1, a2;

        explicit LaneBiquad (const shape::Biquad& c) noexcept
            : b0 (Lane<C>{} + c.b0)
            , b1 (Lane<C>{} + c.b1)
            , b2 (Lane<C>{} + c.b2)
            , a1 (Lane<C>{} + c.a1)
            , a2 (Lane<C>{} + c.a2)
        {
        }
    };

    template <int C>
    struct LaneState
    {
        Lane<C> s1{}, s2{};
    };

    // One transposed direct form II step; the output is rounded to float before the next section.
    template <int C>
    inline Lane<C> tick (const LaneBiquad<C>& c, LaneState<C>& s, Lane<C> x) noexcept
    {
        const Lane<C> y = shape::biquadStep (c.b0, c.b1, c.b2, c.a1, c.a2, s.s1, s.s2, x);
        if constexpr (C == 2)
            return roundLanesToFloat (y);
        else
            return static_cast<double> (static_cast<float> (y));
    }

    template <int C>
    inline Lane<C> load (float* const* ch, int i) noexcept
    {
        if constexpr (C == 2)
            return makeDouble2 (static_cast<double> (ch[0][i]), static_cast<double> (ch[1][i]));
        else
            return static_cast<double> (ch[0][i]);
    }

    template <int C>
    inline void store (float* const* ch, int i, Lane<C> v) noexcept
    {
        if constexpr (C == 2)
        {
            ch[0][i] = static_cast<float> (v[0]);
            ch[1][i] = static_cast<float> (v[1]);
        }
        else
            ch[0][i] = static_cast<float> (v);
    }

    template <int C>
    LaneState<C> gather (const ChannelStates& perChannel) noexcept
    {
        if constexpr (C == 2)
            return { makeDouble2 (perChannel[0].s1, perChannel[1].s1),
                     makeDouble2 (perChannel[0].s2, perChannel[1].s2) };
        else
            return { perChannel[0].s1, perChannel[0].s2 };
    }

    template <int C>
    void scatter (const LaneState<C>& s, ChannelStates& perChannel) noexcept
    {
        if constexpr (C == 2)
        {
            perChannel[0] = { s.s1[0], s.s2[0] };
            perChannel[1] = { s.s1[1], s.s2[1] };
        }
        else
            perChannel[0] = { s.s1, s.s2 };
    }
} // namespace

#if QMZ_SIMD_X86
namespace
{
    // Two sections side by side, each on every channel: lanes 0 to C - 1 hold the first section's channels,
    // lanes C to 2C - 1 the second's. A split's low-pass and high-pass take the same input, and so do the
    // all-passes of two bands, so one vector step does the work of two sections. Every lane does plain IEEE
    // arithmetic in the scalar order (the file is built without fused multiply-adds), so each lane gives
    // exactly the samples of its section alone.
    template <int C>
    struct Wide
    {
        using Double = typename qmz::simd::DoubleLanes<2 * C>::Double;
        using Float = typename qmz::simd::FloatLanes<2 * C>::Float;
    };

    template <int C>
    struct WideSection
    {
        typename Wide<C>::Double b0, b1, b2, a1, a2;
    };

    template <int C>
    struct WideState
    {
        typename Wide<C>::Double s1, s2;
    };

    template <int C>
    QMZ_SIMD_INLINE __attribute__ ((target ("avx"))) WideSection<C> sideBySide (const shape::Biquad& a,
                                                                                const shape::Biquad& b) noexcept
    {
        WideSection<C> w;
        for (int c = 0; c < C; ++c)
        {
            w.b0[c] = a.b0;
            w.b1[c] = a.b1;
            w.b2[c] = a.b2;
            w.a1[c] = a.a1;
            w.a2[c] = a.a2;
            w.b0[C + c] = b.b0;
            w.b1[C + c] = b.b1;
            w.b2[C + c] = b.b2;
            w.a1[C + c] = b.a1;
            w.a2[C + c] = b.a2;
        }
        return w;
    }

    template <int C>
    QMZ_SIMD_INLINE __attribute__ ((target ("avx"))) WideState<C> gatherSideBySide (const ChannelStates& a,
                                                                                    const ChannelStates& b) noexcept
    {
        WideState<C> w;
        for (std::size_t c = 0; c < C; ++c)
        {
            w.s1[c] = a[c].s1;
            w.s2[c] = a[c].s2;
            w.s1[C + c] = b[c].s1;
            w.s2[C + c] = b[c].s2;
        }
        return w;
    }

    template <int C>
    QMZ_SIMD_INLINE __attribute__ ((target ("avx"))) void scatterSideBySide (const WideState<C>& w, ChannelStates& a,
                                                                             ChannelStates& b) noexcept
    {
        for (std::size_t c = 0; c < C; ++c)
        {
            a[c] = { w.s1[c], w.s2[c] };
            b[c] = { w.s1[C + c], w.s2[C + c] };
        }
    }

    // One transposed direct form II step on every lane; the outputs come back rounded to float. With two
    // channels the conversions are AVX's own: GCC takes the generic four-lane ones in halves. The step is
    // shape::biquadStep's, written out here: a generic function may not take or return AVX's wide vectors.
    template <int C>
    QMZ_SIMD_INLINE __attribute__ ((target ("avx"))) typename Wide<C>::Float
    tickWide (const WideSection<C>& c, WideState<C>& s, typename Wide<C>::Double x) noexcept
    {
        const typename Wide<C>::Double y = c.b0 * x + s.s1;
        s.s1 = c.b1 * x - c.a1 * y + s.s2;
        s.s2 = c.b2 * x - c.a2 * y;
        if constexpr (C == 2)
            return (typename Wide<C>::Float) _mm256_cvtpd_ps ((__m256d) y);
        else
            return __builtin_convertvector(y, typename Wide<C>::Float);
    }

    template <int C>
    QMZ_SIMD_INLINE __attribute__ ((target ("avx"))) typename Wide<C>::Double widen (typename Wide<C>::Float v) noexcept
    {
        if constexpr (C == 2)
            return (typename Wide<C>::Double) _mm256_cvtps_pd ((__m128) v);
        else
            return __builtin_convertvector(v, typename Wide<C>::Double);
    }

    // The same C samples in both halves.
    template <int C>
    QMZ_SIMD_INLINE __attribute__ ((target ("avx"))) typename Wide<C>::Double twice (const float* const* ch,
                                                                                     int i) noexcept
    {
        if constexpr (C == 2)
        {
            const double l = ch[0][i], r = ch[1][i];
            return typename Wide<C>::Double{ l, r, l, r };
        }
        else
        {
            const double m = ch[0][i];
            return typename Wide<C>::Double{ m, m };
        }
    }

    // Two bands' samples, one in each half.
    template <int C>
    QMZ_SIMD_INLINE __attribute__ ((target ("avx"))) typename Wide<C>::Double
    pairOf (const BandBuffers& bands, std::size_t a, std::size_t b, int i) noexcept
    {
        const auto n = static_cast<std::size_t> (i);
        if constexpr (C == 2)
            return typename Wide<C>::Double{ bands[a][0][n], bands[a][1][n], bands[b][0][n], bands[b][1][n] };
        else
            return typename Wide<C>::Double{ bands[a][0][n], bands[b][0][n] };
    }

    // Lanes [from, from + C) to one band's channels.
    template <int C>
    QMZ_SIMD_INLINE __attribute__ ((target ("avx"))) void storeHalf (BandBuffers& bands, std::size_t band, int i,
                                                                     typename Wide<C>::Float v, int from) noexcept
    {
        const auto n = static_cast<std::size_t> (i);
        for (int c = 0; c < C; ++c)
            bands[band][static_cast<std::size_t> (c)][n] = v[from + c];
    }

    // One step of K splits run skewed: split k takes sample i - k. Later splits go first, so that each reads its
    // feed before the split below replaces it.
    template <int C, int K, bool Checked>
    QMZ_SIMD_INLINE __attribute__ ((target ("avx"))) void
    skewedStep (const std::array<WideSection<C>, K>& sections, std::array<WideState<C>, K>& first,
                std::array<WideState<C>, K>& second, std::array<typename Wide<C>::Double, K>& feed, std::size_t j,
                const float* const* source, BandBuffers& bands, int i, int numSamples) noexcept
    {
#pragma GCC unroll 8
        for (int k = K - 1; k >= 0; --k)
        {
            const int at = i - k;
            if constexpr (Checked)
                if (at < 0 || at >= numSamples)
                    continue;
            const auto ks = static_cast<std::size_t> (k);
            const typename Wide<C>::Double x = k == 0 ? twice<C> (source, at) : feed[ks];
            const auto y = tickWide<C> (sections[ks], second[ks], widen<C> (tickWide<C> (sections[ks], first[ks], x)));
            storeHalf<C> (bands, j + ks, at, y, 0);
            if (k + 1 < K)
            {
                if constexpr (C == 2)
                    feed[ks + 1] = typename Wide<C>::Double{ y[2], y[3], y[2], y[3] };
                else
                    feed[ks + 1] = typename Wide<C>::Double{ y[1], y[1] };
            }
            else
                storeHalf<C> (bands, j + K, at, y, C);
        }
    }

    // K consecutive splits from split j on, in one pass over the chunk: each split's high half feeds the next
    // split one step later, so within a step the K splits' recursions are independent of each other and the
    // processor overlaps them, where one split per pass would leave each waiting on its own recursion.
    template <int C, int K>
    QMZ_SIMD_INLINE __attribute__ ((target ("avx"))) void
    splitWide (const std::array<Crossover, numSplits>& crossovers, CrossoverState& state, std::size_t j,
               const float* const* source, BandBuffers& bands, int numSamples) noexcept
    {
        std::array<WideSection<C>, K> sections;
        std::array<WideState<C>, K> first, second;
        for (std::size_t k = 0; k < K; ++k)
        {
            sections[k] = sideBySide<C> (crossovers[j + k].lowPass, crossovers[j + k].highPass);
            first[k] = gatherSideBySide<C> (state.lowPass[j + k][0], state.highPass[j + k][0]);
            second[k] = gatherSideBySide<C> (state.lowPass[j + k][1], state.highPass[j + k][1]);
        }
        // Split k runs one sample behind split k - 1: its input is the high half that split k - 1 gave in the
        // previous step, so no split waits on another within a step.
        std::array<typename Wide<C>::Double, K> feed{};
        const int steps = numSamples + K - 1;
        const int settled = std::min (K - 1, steps);
        int i = 0;
        for (; i < settled; ++i)
            skewedStep<C, K, true> (sections, first, second, feed, j, source, bands, i, numSamples);
        for (; i < numSamples; ++i)
            skewedStep<C, K, false> (sections, first, second, feed, j, source, bands, i, numSamples);
        for (; i < steps; ++i)
            skewedStep<C, K, true> (sections, first, second, feed, j, source, bands, i, numSamples);
        for (std::size_t k = 0; k < K; ++k)
        {
            scatterSideBySide<C> (first[k], state.lowPass[j + k][0], state.highPass[j + k][0]);
            scatterSideBySide<C> (second[k], state.lowPass[j + k][1], state.highPass[j + k][1]);
        }
    }

    // Phase alignment, two bands at a time: bands 0 and 1 climb the all-passes of splits 1 to 4 side by side
    // (band 1 one split ahead), bands 2 and 3 take splits 3 and 4, and the last steps of bands 0 and 2 pair up.
    template <int C>
    QMZ_SIMD_INLINE __attribute__ ((target ("avx"))) void alignWide (const std::array<Crossover, numSplits>& crossovers,
                                                                     CrossoverState& state, BandBuffers& bands,
                                                                     int numSamples) noexcept
    {
        const auto& ap = state.allPass; // band 0: 0 to 3, band 1: 4 to 6, band 2: 7 and 8, band 3: 9
        const auto one = sideBySide<C> (crossovers[1].allPass, crossovers[2].allPass);
        const auto two = sideBySide<C> (crossovers[2].allPass, crossovers[3].allPass);
        const auto three = sideBySide<C> (crossovers[3].allPass, crossovers[4].allPass);
        const auto low = sideBySide<C> (crossovers[3].allPass, crossovers[4].allPass);
        const auto last = sideBySide<C> (crossovers[4].allPass, crossovers[4].allPass);
        auto s1 = gatherSideBySide<C> (ap[0], ap[4]);
        auto s2 = gatherSideBySide<C> (ap[1], ap[5]);
        auto s3 = gatherSideBySide<C> (ap[2], ap[6]);
        auto s4 = gatherSideBySide<C> (ap[7], ap[9]);
        auto s5 = gatherSideBySide<C> (ap[3], ap[8]);
        for (int i = 0; i < numSamples; ++i)
        {
            const auto y3 = tickWide<C> (
                three, s3,
                widen<C> (tickWide<C> (two, s2, widen<C> (tickWide<C> (one, s1, pairOf<C> (bands, 0, 1, i))))));
            const auto y4 = tickWide<C> (low, s4, pairOf<C> (bands, 2, 3, i));
            storeHalf<C> (bands, 1, i, y3, C);
            storeHalf<C> (bands, 3, i, y4, C);
            typename Wide<C>::Float both;
            for (int c = 0; c < C; ++c)
            {
                both[c] = y3[c];
                both[C + c] = y4[c];
            }
            const auto y5 = tickWide<C> (last, s5, widen<C> (both));
            storeHalf<C> (bands, 0, i, y5, 0);
            storeHalf<C> (bands, 2, i, y5, C);
        }
        scatterSideBySide<C> (s1, state.allPass[0], state.allPass[4]);
        scatterSideBySide<C> (s2, state.allPass[1], state.allPass[5]);
        scatterSideBySide<C> (s3, state.allPass[2], state.allPass[6]);
        scatterSideBySide<C> (s4, state.allPass[7], state.allPass[9]);
        scatterSideBySide<C> (s5, state.allPass[3], state.allPass[8]);
    }

    template <int C>
    __attribute__ ((target ("avx"))) void splitAvx (const std::array<Crossover, numSplits>& crossovers,
                                                    CrossoverState& state, const float* const* in, BandBuffers& bands,
                                                    int numSamples) noexcept
    {
        splitWide<C, numSplits> (crossovers, state, 0, in, bands, numSamples);
        alignWide<C> (crossovers, state, bands, numSamples);
    }
} // namespace
#endif

// The split runs stage by stage over the chunk rather than sample by sample through all thirty sections: each
// section sees the same samples in the same order, but the short loops let the processor overlap the sections'
// recursions instead of waiting on one long chain per sample.
template <int C>
void MultibandEngine::splitBands (float* const* in, int numSamples) noexcept
{
#if QMZ_SIMD_X86
    if (path == Path::avx || path == Path::avx2)
    {
        splitAvx<C> (crossovers, crossoverState, in, bandBuffers, numSamples);
        return;
    }
#endif

    auto bandPtrs = [this] (std::size_t b)
    {
        std::array<float*, 2> p{ bandBuffers[b][0].data(), bandBuffers[b][1].data() };
        return p;
    };

    for (std::size_t j = 0; j < numSplits; ++j)
    {
        const LaneBiquad<C> lp (crossovers[j].lowPass), hp (crossovers[j].highPass);
        auto lp0 = gather<C> (crossoverState.lowPass[j][0]), lp1 = gather<C> (crossoverState.lowPass[j][1]);
        auto hp0 = gather<C> (crossoverState.highPass[j][0]), hp1 = gather<C> (crossoverState.highPass[j][1]);
        const auto band = bandPtrs (j);
        const auto next = bandPtrs (j + 1);
        float* const* source = j == 0 ? in : band.data();
        for (int i = 0; i < numSamples; ++i)
        {
            const Lane<C> x = load<C> (source, i);
            store<C> (band.data(), i, tick<C> (lp, lp1, tick<C> (lp, lp0, x)));
            store<C> (next.data(), i, tick<C> (hp, hp1, tick<C> (hp, hp0, x)));
        }
        scatter<C> (lp0, crossoverState.lowPass[j][0]);
        scatter<C> (lp1, crossoverState.lowPass[j][1]);
        scatter<C> (hp0, crossoverState.highPass[j][0]);
        scatter<C> (hp1, crossoverState.highPass[j][1]);
    }

    // Phase alignment: each band below the top two runs through the all-pass of every split above its own, so
    // that all bands share the same phase and sum to a flat magnitude.
    std::array<LaneState<C>, 10> ap;
    for (std::size_t a = 0; a < ap.size(); ++a)
        ap[a] = gather<C> (crossoverState.allPass[a]);
    const LaneBiquad<C> ap1 (crossovers[1].allPass), ap2 (crossovers[2].allPass), ap3 (crossovers[3].allPass),
        ap4 (crossovers[4].allPass);
    const auto b0 = bandPtrs (0), b1 = bandPtrs (1), b2 = bandPtrs (2), b3 = bandPtrs (3);
    for (int i = 0; i < numSamples; ++i)
    {
        store<C> (b0.data(), i,
                  tick<C> (ap4, ap[3],
                           tick<C> (ap3, ap[2], tick<C> (ap2, ap[1], tick<C> (ap1, ap[0], load<C> (b0.data(), i))))));
        store<C> (b1.data(), i,
                  tick<C> (ap4, ap[6], tick<C> (ap3, ap[5], tick<C> (ap2, ap[4], load<C> (b1.data(), i)))));
        store<C> (b2.data(), i, tick<C> (ap4, ap[8], tick<C> (ap3, ap[7], load<C> (b2.data(), i))));
        store<C> (b3.data(), i, tick<C> (ap4, ap[9], load<C> (b3.data(), i)));
    }
    for (std::size_t a = 0; a < ap.size(); ++a)
        scatter<C> (ap[a], crossoverState.allPass[a]);
}

template void MultibandEngine::splitBands<1> (float* const* in, int numSamples) noexcept;
template void MultibandEngine::splitBands<2> (float* const* in, int numSamples) noexcept;
} // namespace span
