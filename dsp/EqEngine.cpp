#include "dsp/EqEngine.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#if QMZ_SIMD_X86
#include <immintrin.h>
#endif

namespace shape
{
namespace
{
    // Keeps every design stable: frequencies between 1 Hz and the design limit.
    double clampFrequency (double sampleRate, double hz) noexcept
    {
        return std::min (corvanel::designLimitRatio * sampleRate, std::max (1.0, hz));
    }

    Biquad normalised (double b0, double b1, double b2, double a0, double a1, double a2) noexcept
    {
        return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
    }

    int clampSlope (int slopeIndex) noexcept
    {
        return std::clamp (slopeIndex, 0, static_cast<int> (slopeDbPerOctave.size()) - 1);
    }

    std::array<Biquad, 8> butterworth (double sampleRate, float cornerHz, int slopeIndex, bool highPass) noexcept
    {
        std::array<Biquad, 8> out{};
        if (!std::isfinite (cornerHz))
            return out;

        const int order = slopeDbPerOctave[static_cast<std::size_t> (clampSlope (slopeIndex))] / 6;
        const double f = clampFrequency (sampleRate, cornerHz);
        std::size_t next = 0;

        if (order % 2 == 1)
        {
            const double k = std::tan (std::numbers::pi * f / sampleRate);
            const double a1 = (k - 1.0) / (k + 1.0);
            if (highPass)
                out[next++] = { 1.0 / (1.0 + k), -1.0 / (1.0 + k), 0.0, a1, 0.0 };
            else
                out[next++] = { k / (1.0 + k), k / (1.0 + k), 0.0, a1, 0.0 };
        }

        const double w0 = 2.0 * std::numbers::pi * f / sampleRate;
        const double cosW = std::cos (w0);
        const double sinW = std::sin (w0);
        for (int k = 1; k <= order / 2 && next < out.size(); ++k)
        {
            const double q = 1.0 / (2.0 * std::sin ((2 * k - 1) * std::numbers::pi / (2.0 * order)));
            const double alpha = sinW / (2.0 * q);
            if (highPass)
                out[next++] = normalised ((1.0 + cosW) / 2.0, -(1.0 + cosW), (1.0 + cosW) / 2.0, 1.0 + alpha,
                                          -2.0 * cosW, 1.0 - alpha);
            else
                out[next++] = normalised ((1.0 - cosW) / 2.0, 1.0 - cosW, (1.0 - cosW) / 2.0, 1.0 + alpha, -2.0 * cosW,
                                          1.0 - alpha);
        }
        return out;
    }

    // The cookbook bell, shared by the audio path and the drawn curve so that both always agree.
    Biquad bell (double sampleRate, double freqHz, double gainDb, double q) noexcept
    {
        const double f0 = clampFrequency (sampleRate, freqHz);
        const double w0 = 2.0 * std::numbers::pi * f0 / sampleRate;
        const double a = std::pow (10.0, gainDb / 40.0);
        const double alpha = std::sin (w0) / (2.0 * q);
        const double cosW = std::cos (w0);
        return normalised (1.0 + alpha * a, -2.0 * cosW, 1.0 - alpha * a, 1.0 + alpha / a, -2.0 * cosW,
                           1.0 - alpha / a);
    }
} // namespace

namespace design
{
    Biquad forBand (double sampleRate, const Band& band) noexcept
    {
        // A NaN or a non-positive Q would make an unstable or silent section; such a band stays flat.
        if (!band.enabled || !std::isfinite (band.freqHz) || !std::isfinite (band.gainDb) || !std::isfinite (band.q) ||
            !(band.q > 0.0f))
            return {};

        const double f0 = clampFrequency (sampleRate, band.freqHz);
        const double w0 = 2.0 * std::numbers::pi * f0 / sampleRate;
        const double cosW = std::cos (w0);
        const double alpha = std::sin (w0) / (2.0 * band.q);
        const double a = std::pow (10.0, band.gainDb / 40.0);

        switch (band.type)
        {
            case BandType::lowShelf:
            {
                const double r = 2.0 * std::sqrt (a) * alpha;
                return normalised (a * ((a + 1.0) - (a - 1.0) * cosW + r), 2.0 * a * ((a - 1.0) - (a + 1.0) * cosW),
                                   a * ((a + 1.0) - (a - 1.0) * cosW - r), (a + 1.0) + (a - 1.0) * cosW + r,
                                   -2.0 * ((a - 1.0) + (a + 1.0) * cosW), (a + 1.0) + (a - 1.0) * cosW - r);
            }
            case BandType::highShelf:
            {
                const double r = 2.0 * std::sqrt (a) * alpha;
                return normalised (a * ((a + 1.0) + (a - 1.0) * cosW + r), -2.0 * a * ((a - 1.0) + (a + 1.0) * cosW),
                                   a * ((a + 1.0) + (a - 1.0) * cosW - r), (a + 1.0) - (a - 1.0) * cosW + r,
                                   2.0 * ((a - 1.0) - (a + 1.0) * cosW), (a + 1.0) - (a - 1.0) * cosW - r);
            }
            case BandType::notch:
                return normalised (1.0, -2.0 * cosW, 1.0, 1.0 + alpha, -2.0 * cosW, 1.0 - alpha);
            case BandType::bell:
                break;
        }
        return bell (sampleRate, band.freqHz, band.gainDb, band.q);
    }

    std::array<Biquad, 8> lowCut (double sampleRate, float cornerHz, int slopeIndex) noexcept
    {
        return butterworth (sampleRate, cornerHz, slopeIndex, true);
    }

    std::array<Biquad, 8> highCut (double sampleRate, float cornerHz, int slopeIndex) noexcept
    {
        return butterworth (sampleRate, cornerHz, slopeIndex, false);
    }
} // namespace design

#if QMZ_SIMD_X86
namespace
{
    // Sections per wavefront. Eight sections of both channels fill four vectors; their states and the outputs in
    // flight take most of the sixteen vector registers, and the coefficients come straight from memory. More
    // active sections than that run as several wavefronts, one after the other over the chunk.
    constexpr std::size_t waveSections = 8;

    // All active sections of a chunk in one diagonal sweep: at step t section j filters sample t - j, so within
    // a step no section waits for another, and the step's outputs become the next step's inputs one section
    // along. Vector v holds sections v, v + M (and with one channel v + 2M, v + 3M), each with its channels
    // side by side, so passing an output on is a plain register move for every vector but the first, which takes
    // the chunk's next sample and the outputs of the vector before the wrap. The outputs are passed on as floats,
    // exactly as the portable path rounds them between sections, and every lane does the scalar path's IEEE
    // operations in the same order (the file is built without fused multiply-adds), so the samples are the same
    // bit for bit. In the first and last N - 1 steps some sections have no sample: their lanes compute anyway
    // and keep their old state.
    template <int C, int N>
    struct Wave
    {
        static constexpr int K = 4 / C;           // sections per vector
        static constexpr int M = (N + K - 1) / K; // vectors
        static constexpr int lastVector = (N - 1) % M;
        static constexpr int lastSlot = (N - 1) / M;

        __m256d b0[M], b1[M], b2[M], a1[M], a2[M], s1[M], s2[M];
        __m256d index[M]; // each lane's section, to tell which lanes have a sample in a step
        __m128 y[M];      // the last step's outputs, rounded to float

        static constexpr int sectionOf (int v, int lane) noexcept { return v + (lane / C) * M; }

        QMZ_SIMD_INLINE __attribute__ ((target ("avx"))) void load (EqEngine::Section* const* group) noexcept
        {
#pragma GCC unroll 4
            for (int v = 0; v < M; ++v)
            {
                alignas (32) double c[7][4]{};
                alignas (32) double at[4];
                for (int lane = 0; lane < 4; ++lane)
                {
                    const int j = sectionOf (v, lane);
                    at[lane] = j;
                    if (j >= N)
                        continue; // a spare lane: a silent section with no state
                    const auto& sec = *group[j];
                    const auto& st = sec.state[static_cast<std::size_t> (lane % C)];
                    const double values[] = { sec.current.b0, sec.current.b1, sec.current.b2, sec.current.a1,
                                              sec.current.a2, st.s1,          st.s2 };
                    for (int k = 0; k < 7; ++k)
                        c[k][lane] = values[k];
                }
                b0[v] = _mm256_load_pd (c[0]);
                b1[v] = _mm256_load_pd (c[1]);
                b2[v] = _mm256_load_pd (c[2]);
                a1[v] = _mm256_load_pd (c[3]);
                a2[v] = _mm256_load_pd (c[4]);
                s1[v] = _mm256_load_pd (c[5]);
                s2[v] = _mm256_load_pd (c[6]);
                index[v] = _mm256_load_pd (at);
                y[v] = _mm_setzero_ps();
            }
        }

        QMZ_SIMD_INLINE __attribute__ ((target ("avx"))) void store (EqEngine::Section* const* group) noexcept
        {
#pragma GCC unroll 4
            for (int v = 0; v < M; ++v)
            {
                alignas (32) double first[4], second[4];
                _mm256_store_pd (first, s1[v]);
                _mm256_store_pd (second, s2[v]);
                for (int lane = 0; lane < 4; ++lane)
                {
                    const int j = sectionOf (v, lane);
                    if (j >= N)
                        continue;
                    auto& st = group[j]->state[static_cast<std::size_t> (lane % C)];
                    st = { first[lane], second[lane] };
                    clearIfNotFinite (st);
                }
            }
        }

        // Step t: the chunk's sample t enters the first section (while there is one), and the last section's
        // output is sample t - (N - 1) of the chunk.
        template <bool edge>
        QMZ_SIMD_INLINE __attribute__ ((target ("avx"))) void step (float* const* io, int t, int length) noexcept
        {
            __m128 sample = _mm_setzero_ps();
            if (!edge || t < length)
            {
                if constexpr (C == 2)
                    sample = _mm_unpacklo_ps (_mm_load_ss (io[0] + t), _mm_load_ss (io[1] + t));
                else
                    sample = _mm_load_ss (io[0] + t);
            }

            __m128 in[M];
            if constexpr (C == 2)
                in[0] = _mm_movelh_ps (sample, y[M - 1]);
            else
                in[0] = _mm_move_ss (_mm_shuffle_ps (y[M - 1], y[M - 1], _MM_SHUFFLE (2, 1, 0, 0)), sample);
#pragma GCC unroll 4
            for (int v = 1; v < M; ++v)
                in[v] = y[v - 1];

            const __m256d now = _mm256_set1_pd (t), done = _mm256_set1_pd (t - length);
#pragma GCC unroll 4
            for (int v = 0; v < M; ++v)
            {
                const __m256d x = _mm256_cvtps_pd (in[v]);
                const __m256d out = _mm256_add_pd (_mm256_mul_pd (b0[v], x), s1[v]);
                const __m256d next1 =
                    _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (b1[v], x), _mm256_mul_pd (a1[v], out)), s2[v]);
                const __m256d next2 = _mm256_sub_pd (_mm256_mul_pd (b2[v], x), _mm256_mul_pd (a2[v], out));
                if constexpr (edge)
                {
                    // A lane has a sample while t - length < its section <= t.
                    const __m256d live = _mm256_and_pd (_mm256_cmp_pd (index[v], now, _CMP_LE_OQ),
                                                        _mm256_cmp_pd (index[v], done, _CMP_GT_OQ));
                    // Plain bit masks: GCC turns a variable blend into branches on each lane.
                    s1[v] = _mm256_or_pd (_mm256_and_pd (live, next1), _mm256_andnot_pd (live, s1[v]));
                    s2[v] = _mm256_or_pd (_mm256_and_pd (live, next2), _mm256_andnot_pd (live, s2[v]));
                }
                else
                {
                    s1[v] = next1;
                    s2[v] = next2;
                }
                y[v] = _mm256_cvtpd_ps (out);
            }

            const int i = t - (N - 1);
            if (edge && (i < 0 || i >= length))
                return;
            const __m128 last = y[lastVector];
            if constexpr (C == 2)
            {
                const __m128 pair = lastSlot == 0 ? last : _mm_movehl_ps (last, last);
                _mm_store_ss (io[0] + i, pair);
                _mm_store_ss (io[1] + i, _mm_shuffle_ps (pair, pair, _MM_SHUFFLE (1, 1, 1, 1)));
            }
            else
                _mm_store_ss (io[0] + i, _mm_shuffle_ps (last, last, lastSlot));
        }
    };

    template <int C, int N>
    __attribute__ ((target ("avx"))) void wavefront (EqEngine::Section* const* group, float* const* io,
                                                     int length) noexcept
    {
        Wave<C, N> wave;
        wave.load (group);
        const int steps = length + N - 1;
        int t = 0;
        // Every section has a sample from step N - 1 until the chunk's input runs out.
        if (length > N - 1)
        {
            for (; t < N - 1; ++t)
                wave.template step<true> (io, t, length);
            for (; t < length; ++t)
                wave.template step<false> (io, t, length);
        }
        for (; t < steps; ++t)
            wave.template step<true> (io, t, length);
        wave.store (group);
    }

    using WaveFunction = void (*) (EqEngine::Section* const*, float* const*, int) noexcept;

    template <int C, std::size_t... n>
    constexpr std::array<WaveFunction, sizeof...(n)> wavesFor (std::index_sequence<n...>) noexcept
    {
        return { &wavefront<C, static_cast<int> (n) + 1>... };
    }

    // By channel count and number of sections.
    constexpr std::array<std::array<WaveFunction, waveSections>, 2> waves{
        wavesFor<1> (std::make_index_sequence<waveSections>{}), wavesFor<2> (std::make_index_sequence<waveSections>{})
    };
} // namespace
#endif

EqEngine::EqEngine() noexcept
{
    prepare (48000.0);
}

void EqEngine::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    glide = 1.0 - std::exp (-static_cast<double> (chunkSize) / (0.015 * sampleRate));
    for (auto& section : sections)
    {
        section.glide = glide;
        section.current = {};
        section.target = {};
        section.flatTarget = true;
        section.state = {};
        section.idle = true;
    }
    outputGain = targetOutputGain;
    chunkPosition = 0;
}

void EqEngine::setSettings (const Settings& settings) noexcept
{
    const auto low = settings.lowCutOn ? design::lowCut (sampleRate, settings.lowCutHz, settings.lowCutSlope)
                                       : std::array<Biquad, 8>{};
    const auto high = settings.highCutOn ? design::highCut (sampleRate, settings.highCutHz, settings.highCutSlope)
                                         : std::array<Biquad, 8>{};
    for (std::size_t i = 0; i < 8; ++i)
    {
        sections[i].target = low[i];
        sections[14 + i].target = high[i];
    }
    for (std::size_t b = 0; b < settings.bands.size(); ++b)
        sections[8 + b].target = design::forBand (sampleRate, settings.bands[b]);
    for (auto& section : sections)
    {
        section.flatTarget = isIdentity (section.target);
        // A section on its way out glides to the identity through its own poles: with the numerator moving toward
        // the denominator, every step is a mix of the section and the dry signal. Gliding every coefficient toward
        // the plain identity would move the poles across the spectrum instead, and the section would pass through
        // filters of neither band nor identity on the way (a jump in level and a tick, rather than a fade).
        if (section.flatTarget && !section.idle)
            section.target = { 1.0, section.current.a1, section.current.a2, section.current.a1, section.current.a2 };
    }

    const double gain = std::pow (10.0, static_cast<double> (settings.outputGainDb) / 20.0);
    targetOutputGain = std::isfinite (gain) ? gain : 1.0;
}

void EqEngine::snap() noexcept
{
    for (auto& section : sections)
    {
        section.current = section.target;
        settle (section);
    }
    outputGain = targetOutputGain;
}

void EqEngine::reset() noexcept
{
    for (auto& section : sections)
        section.state = {};
    chunkPosition = 0;
}

void EqEngine::settle (Section& section) noexcept
{
    const auto& c = section.current;
    constexpr double tolerance = 1e-9;
    const bool flat =
        std::abs (c.b0 - 1.0) < tolerance && std::abs (c.b1 - c.a1) < tolerance && std::abs (c.b2 - c.a2) < tolerance;
    section.idle = section.flatTarget && (isIdentity (c) || flat);
    if (!section.idle)
        return;
    // Both channels, whichever are in use: a skipped section's glide steps are skipped too, so a channel left
    // out now would keep its old state until the section comes back.
    section.current = {};
    section.state = {};
}

void EqEngine::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (channels == nullptr || numChannels <= 0 || numSamples <= 0)
        return;
    numChannels = std::min (numChannels, maxChannels);
    if (numChannels == 2 && channels[1] == nullptr)
        numChannels = 1;
    if (channels[0] == nullptr)
        return;

    // The chunk that the previous block left unfinished is finished first, so glide steps fall every 32
    // samples of the stream rather than at the start of every block.
    for (int offset = 0; offset < numSamples;)
    {
        const int length = std::min (chunkSize - chunkPosition, numSamples - offset);
        processChunk (channels, numChannels, offset, length, chunkPosition == 0);
        offset += length;
        chunkPosition = (chunkPosition + length) % chunkSize;
    }

    // The trim moves per sample; at its target of unity it changes nothing and is skipped.
    if (outputGain == 1.0 && targetOutputGain == 1.0)
        return;
    for (int i = 0; i < numSamples; ++i)
    {
        outputGain += (targetOutputGain - outputGain) * 0.002;
        for (int c = 0; c < numChannels; ++c)
            channels[c][i] = static_cast<float> (channels[c][i] * outputGain);
    }
}

void EqEngine::processChunk (float* const* channels, int numChannels, int offset, int length, bool glideStep) noexcept
{
    // The glide steps first: a section's step depends on nothing another section does.
    std::array<std::size_t, numSections> active{};
    std::size_t numActive = 0;
    for (std::size_t k = 0; k < sections.size(); ++k)
    {
        auto& section = sections[k];
        // An idle section gliding toward the identity stays where it is: the step would take its exact identity
        // less than 1e-9 away, and settling would put it back. Most of the 22 sections are such in any plan.
        if (section.idle && section.flatTarget)
            continue;
        if (glideStep)
        {
            auto& cur = section.current;
            const auto& tgt = section.target;
            const double g = section.glide;
            cur.b0 += (tgt.b0 - cur.b0) * g;
            cur.b1 += (tgt.b1 - cur.b1) * g;
            cur.b2 += (tgt.b2 - cur.b2) * g;
            cur.a1 += (tgt.a1 - cur.a1) * g;
            cur.a2 += (tgt.a2 - cur.a2) * g;
            settle (section);
        }
        if (!section.idle)
            active[numActive++] = k;
    }

#if QMZ_SIMD_X86
    if (path != Path::portable)
    {
        std::array<Section*, numSections> group{};
        for (std::size_t a = 0; a < numActive; ++a)
            group[a] = &sections[active[a]];
        float* const io[] = { channels[0] + offset, numChannels == 2 ? channels[1] + offset : nullptr };
        for (std::size_t a = 0; a < numActive; a += waveSections)
        {
            const std::size_t n = std::min (numActive - a, waveSections);
            waves[static_cast<std::size_t> (numChannels - 1)][n - 1](group.data() + a, io, length);
        }
        return;
    }
#endif
    filterPairs (active.data(), numActive, channels, numChannels, offset, length);
}

void EqEngine::filterPairs (const std::size_t* active, std::size_t numActive, float* const* channels, int numChannels,
                            int offset, int length) noexcept
{
    // Two sections at a time, sample by sample: each section still takes the same float input and does the same
    // double arithmetic, so every sample comes out the same, but the second section's recursion no longer waits
    // for the first to finish the chunk. The processor overlaps the two chains (four with both channels) instead
    // of running one at a time, which is what bounds a lone recursion. (Groups of three and four were measured
    // too: slower, their states no longer fit the registers.)
    for (std::size_t a = 0; a < numActive; a += 2)
    {
        auto& first = sections[active[a]];
        const bool pair = a + 1 < numActive;
        auto& second = pair ? sections[active[a + 1]] : first;
        const Biquad c1 = first.current;
        const Biquad c2 = second.current;

        if (numChannels == 2)
        {
            float* left = channels[0] + offset;
            float* right = channels[1] + offset;
            BiquadState l1 = first.state[0], r1 = first.state[1];
            BiquadState l2 = second.state[0], r2 = second.state[1];
            if (pair)
            {
                for (int i = 0; i < length; ++i)
                {
                    const auto yl = static_cast<float> (tick (c1, l1, left[i]));
                    const auto yr = static_cast<float> (tick (c1, r1, right[i]));
                    left[i] = static_cast<float> (tick (c2, l2, yl));
                    right[i] = static_cast<float> (tick (c2, r2, yr));
                }
            }
            else
            {
                for (int i = 0; i < length; ++i)
                {
                    left[i] = static_cast<float> (tick (c1, l1, left[i]));
                    right[i] = static_cast<float> (tick (c1, r1, right[i]));
                }
            }
            clearIfNotFinite (l1);
            clearIfNotFinite (r1);
            first.state[0] = l1;
            first.state[1] = r1;
            if (pair)
            {
                clearIfNotFinite (l2);
                clearIfNotFinite (r2);
                second.state[0] = l2;
                second.state[1] = r2;
            }
        }
        else
        {
            float* data = channels[0] + offset;
            BiquadState s1 = first.state[0];
            BiquadState s2 = second.state[0];
            if (pair)
                for (int i = 0; i < length; ++i)
                    data[i] = static_cast<float> (tick (c2, s2, static_cast<float> (tick (c1, s1, data[i]))));
            else
                for (int i = 0; i < length; ++i)
                    data[i] = static_cast<float> (tick (c1, s1, data[i]));
            clearIfNotFinite (s1);
            first.state[0] = s1;
            if (pair)
            {
                clearIfNotFinite (s2);
                second.state[0] = s2;
            }
        }
    }
}
} // namespace shape
