/*
 * Turns the static part of a correction plan (its EQ, low cut and fixed band gains) into forms
 * other programs can run: an impulse response, a list of parametric filters and a PipeWire
 * configuration. renderStatic sends a tiny impulse through the EQ and multiband engines, and that
 * measurement feeds both the impulse-response design and the fitting of the filter list.
 * exportNotes puts into words what the texts leave out. The plan is scaled by the same layerScale
 * of the strength throughout, so the results describe the same correction. pipewireConf needs an
 * impulse response that has already been designed.
 */
#include "offline/Export.h"

#include "analysis/LayerSettings.h"
#include "offline/Messages.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qmz::offline
{
namespace
{
    // exportNotes indexes this by band number, so the entries must keep the order of the plan's
    // bands, with one name for each.
    constexpr const char* bandNames[] = {
        "20-80 Hz", "80-250 Hz", "250-800 Hz", "800-2500 Hz", "2.5-7 kHz", "7-20 kHz"
    };

    // Far below the lowest threshold a band can have (-80 dBFS less its knee), so the dynamics stay at rest.
    constexpr double impulseLevel = 1.0e-5;

    /** The part of the tail an impulse response may drop: a billionth of its energy. The tail rings at the low cut
        and the lowest crossover, so what is dropped lies in a few hertz there, where the response is already low; a
        millionth would cost half a decibel at 35 Hz. */
    constexpr double droppedEnergy = 1.0e-9;

    // The exported shelves are the cookbook's at this Q: the flattest that still turns within about an octave.
    constexpr float shelfQ = 0.707f;

    // The smallest power of two that holds a second of audio, but at least 32768: 44100 and 48000
    // Hz both give 65536, and 96000 Hz gives 131072. fft accepts only powers of two, and four
    // times the result is one as well.
    int renderLength (double sampleRate)
    {
        int n = 1;
        while (n < (int) sampleRate)
            n *= 2;
        return std::max (n, 32768);
    }

    // Evaluates the filter's transfer function at one point of the unit circle. The 1.0 in the
    // denominator means that the coefficients are already normalised to a leading 1. The floor of
    // 1e-12 makes an exact zero read as -240 dB instead of minus infinity.
    double biquadDb (const shape::Biquad& c, double sampleRate, double hz)
    {
        const double w = 2.0 * std::numbers::pi * hz / sampleRate;
        const std::complex<double> z1 = std::polar (1.0, -w), z2 = std::polar (1.0, -2.0 * w);
        const double h = std::abs (c.b0 + c.b1 * z1 + c.b2 * z2) / std::abs (1.0 + c.a1 * z1 + c.a2 * z2);
        return 20.0 * std::log10 (std::max (h, 1e-12));
    }

    // Log-spaced frequencies over the range the exports are held to.
    std::vector<double> checkFrequencies (double low, double high, int count)
    {
        std::vector<double> f;
        // Both ends are included, so count must be at least 2, or the exponent divides by zero.
        // Between 20 and 20000 Hz the middle of the list lies near 632 Hz.
        for (int i = 0; i < count; ++i)
            f.push_back (low * std::pow (high / low, (double) i / (count - 1)));
        return f;
    }

    // The gain of each band in dB at rest. It is zero for a bypassed band, and for all bands when
    // the multiband layer does not run, so callers can add the values without asking about either
    // case.
    std::array<float, corvanel::numMbBands> staticBandGains (const corvanel::Plan& plan, float s)
    {
        std::array<float, corvanel::numMbBands> g{};
        if (!corvanel::multibandRuns (plan, true))
            return g;
        const auto settings = corvanel::multibandSettings (plan, s);
        for (size_t b = 0; b < g.size(); ++b)
            g[b] = settings.bands[b].bypass ? 0.0f : settings.bands[b].gainDb;
        return g;
    }

    // A high shelf changes what lies above hz and leaves what lies well below it, so several in a
    // row add up like a staircase. apoText rebuilds the band gains that way.
    shape::Band shelf (float hz, float gainDb)
    {
        shape::Band band;
        band.enabled = true;
        band.type = shape::BandType::highShelf;
        band.freqHz = hz;
        band.gainDb = gainDb;
        band.q = shelfQ;
        return band;
    }

    std::string comment (const std::vector<std::string>& notes, const char* prefix)
    {
        std::string text;
        for (const auto& n : notes)
            text += std::string (prefix) + n + "\n";
        return text;
    }

    std::string header (const ExportSettings& settings, const char* what)
    {
        return std::string ("QM Zuvavu correction ") + what + " at Strength " + fixed (settings.strength, 0) +
               " % (each planned amount at " + fixed (corvanel::layerScale (settings.strength) * 100.0, 0) + " %), " +
               fixed (settings.sampleRate, 0) + " Hz.";
    }
} // namespace

// Transforms in place. The length must be a power of two, because the reordering and the passes
// below halve it down to single elements. The forward direction is unscaled and the inverse
// divides by n, so a round trip gives back the input.
void fft (std::vector<std::complex<double>>& a, bool inverse)
{
    const size_t n = a.size();
    // Puts the elements in bit-reversed order, with j counting in mirrored bits. For n = 8, i = 1
    // meets j = 4 and the two are swapped; at i = 4, j is 1, and the i < j test keeps them from
    // being swapped back.
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }
    // Each pass joins pairs of finished transforms of len / 2 elements into one of len, so the
    // passes have to run from short to long.
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const double angle = 2.0 * std::numbers::pi / (double) len * (inverse ? 1.0 : -1.0);
        const std::complex<double> step = std::polar (1.0, angle);
        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> w (1.0, 0.0);
            for (size_t k = 0; k < len / 2; ++k)
            {
                // The twiddle is recomputed every 64 steps: a product of thousands of rotations drifts.
                if ((k & 63) == 0)
                    w = std::polar (1.0, angle * (double) k);
                const auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
    if (inverse)
        for (auto& x : a)
            x /= (double) n;
}

// True for a low cut, an enabled EQ band or a band gain beyond 0.01 dB. designImpulseResponse and
// exportNotes both ask here, so the identity response and the note that explains it appear
// together.
bool hasStaticPart (const corvanel::Plan& plan, float strength)
{
    const float s = corvanel::layerScale (strength);
    const auto eq = corvanel::eqSettings (plan, true, s);
    if (eq.lowCutOn)
        return true;
    for (const auto& band : eq.bands)
        if (band.enabled)
            return true;
    for (const float g : staticBandGains (plan, s))
        if (std::abs (g) > 0.01f)
            return true;
    return false;
}

// Returns the response of the EQ followed by the multiband stage, when that runs, to a single unit
// sample. Running the engines themselves brings in the way their crossovers overlap, which the
// band gains alone do not show.
std::vector<double> renderStatic (const corvanel::Plan& plan, float strength, double sampleRate, int length)
{
    const float s = corvanel::layerScale (strength);
    auto eq = std::make_unique<shape::EqEngine>();
    eq->prepare (sampleRate);
    eq->setSettings (corvanel::eqSettings (plan, true, s));
    eq->snap();
    const bool multiband = corvanel::multibandRuns (plan, true);
    auto mb = std::make_unique<span::MultibandEngine>();
    mb->prepare (sampleRate);
    mb->setSettings (corvanel::multibandSettings (plan, s));

    constexpr int chunk = 512;
    // One mono buffer is processed in place. After each run it holds output, so it has to be
    // cleared before the next input is written.
    std::vector<float> buffer (chunk);
    float* channels[] = { buffer.data() };
    const auto run = [&] (int n)
    {
        eq->process (channels, 1, n);
        if (multiband)
            mb->processChunk (channels, 1, n);
    };

    // Silence first, so the bands' gain ramps and the EQ's chunk clock are at rest when the impulse comes.
    for (int done = 0; done < (int) sampleRate / 2; done += chunk)
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        // Runs whole chunks and throws the output away: half a second at 48000 Hz is 24000
        // samples, which takes 47 runs, or 24064 samples.
        run (chunk);
    }

    std::vector<double> h ((size_t) length);
    for (int done = 0; done < length; done += chunk)
    {
        const int n = std::min (chunk, length - done);
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        // The impulse goes in once, at the start of the first chunk. Dividing the output by the
        // same level scales it to a unit impulse, which is valid only while the engines act
        // linearly at that level.
        if (done == 0)
            buffer[0] = (float) impulseLevel;
        run (n);
        for (int i = 0; i < n; ++i)
            h[(size_t) (done + i)] = (double) buffer[(size_t) i] / impulseLevel;
    }
    return h;
}

// Sums the Fourier transform at a single frequency, which may lie between the bins of an fft. The
// cost is one step per sample, so 240 frequencies over 65536 samples take about 15.7 million
// steps.
double responseDb (const std::vector<double>& impulse, double sampleRate, double hz)
{
    const double w = 2.0 * std::numbers::pi * hz / sampleRate;
    std::complex<double> sum (0.0, 0.0), rotation (1.0, 0.0);
    const std::complex<double> step = std::polar (1.0, -w);
    for (size_t n = 0; n < impulse.size(); ++n)
    {
        // Starting again from the exact angle every 256 samples keeps rounding errors in the
        // repeated product from building up.
        if ((n & 255) == 0)
            rotation = std::polar (1.0, -w * (double) n);
        sum += impulse[n] * rotation;
        rotation *= step;
    }
    return 20.0 * std::log10 (std::max (std::abs (sum), 1e-12));
}

// Renders the static part, keeps only its magnitude, and builds a new response of that magnitude
// with linear or minimum phase. The rendered phase itself is dropped in both cases.
ImpulseResponse designImpulseResponse (const corvanel::Plan& plan, const ExportSettings& settings)
{
    ImpulseResponse ir;
    if (!hasStaticPart (plan, settings.strength))
    {
        // A single 1 followed by zeros passes audio unchanged. 64 samples is also the shortest
        // response the minimum-phase branch returns.
        ir.samples.assign (64, 0.0f);
        ir.samples[0] = 1.0f;
        return ir;
    }

    // The render padded to four times its length: the cepstrum of a spectrum sampled that finely barely wraps
    // around, so the minimum-phase response ends in silence instead of a floor of wrapped-around ripple.
    const int rendered = renderLength (settings.sampleRate), n = 4 * rendered;
    const auto h = renderStatic (plan, settings.strength, settings.sampleRate, rendered);
    std::vector<std::complex<double>> spectrum (h.begin(), h.end());
    // Adds the zeros: at 48000 Hz, 65536 rendered samples grow to 262144.
    spectrum.resize ((size_t) n);
    fft (spectrum, false);

    double peak = 0.0;
    std::vector<double> magnitude ((size_t) n);
    for (int k = 0; k < n; ++k)
    {
        magnitude[(size_t) k] = std::abs (spectrum[(size_t) k]);
        peak = std::max (peak, magnitude[(size_t) k]);
    }
    // Only a peak above unity is lowered: a gain of 2 gives about -6.02 dB and a factor of 0.5,
    // while a response that stays at or below 1 keeps 0 dB. The factor is multiplied into the
    // samples below, so whoever plays them must not apply preampDb again.
    ir.preampDb = peak > 1.0 ? -20.0 * std::log10 (peak) : 0.0;
    const double preamp = std::pow (10.0, ir.preampDb / 20.0);

    std::vector<double> shaped ((size_t) n);
    if (settings.linearPhase)
    {
        // Magnitudes used as a spectrum without phase give a real response that is symmetric about
        // sample 0, with its left half wrapped around to the end of the array.
        std::vector<std::complex<double>> zero (magnitude.begin(), magnitude.end());
        fft (zero, true);
        for (int i = 0; i < n; ++i)
            shaped[(size_t) i] = zero[(size_t) i].real() * preamp;
    }
    else
    {
        // The real cepstrum folded onto its causal half gives the minimum-phase filter of the same magnitude. The
        // floor keeps the low cut's zero at DC finite; it lies 80 dB down, far below anything held to.
        std::vector<std::complex<double>> cepstrum ((size_t) n);
        for (int k = 0; k < n; ++k)
            cepstrum[(size_t) k] = std::log (std::max (magnitude[(size_t) k], 1e-4));
        fft (cepstrum, true);
        // Elements 0 and n / 2 are their own mirror images, so the loop leaves them alone;
        // doubling element 0 would square the overall gain.
        for (int i = 1; i < n / 2; ++i)
        {
            cepstrum[(size_t) i] *= 2.0;
            cepstrum[(size_t) (n - i)] = 0.0;
        }
        fft (cepstrum, false);
        // Undoes the logarithm. The transform now holds the log magnitude as its real part and the
        // minimum phase as its imaginary part, and exp turns the two into the spectrum itself.
        for (auto& c : cepstrum)
            c = std::exp (c);
        fft (cepstrum, true);
        for (int i = 0; i < n; ++i)
            shaped[(size_t) i] = cepstrum[(size_t) i].real() * preamp;
    }

    double total = 0.0;
    // The energy is used only in ratios, so the preamp already in the samples cancels out.
    for (const double x : shaped)
        total += x * x;

    if (settings.linearPhase)
    {
        // Symmetric about sample 0 (and so about n, circularly): the half width that holds the energy.
        double kept = shaped[0] * shaped[0];
        int half = 0;
        // Grows outwards from the centre, one sample on each side per turn. The bound of n / 2 - 1
        // keeps half and n - half apart, so no sample is counted twice.
        while (kept < (1.0 - droppedEnergy) * total && half < n / 2 - 1)
        {
            ++half;
            kept += shaped[(size_t) half] * shaped[(size_t) half] +
                    shaped[(size_t) (n - half)] * shaped[(size_t) (n - half)];
        }
        // Gives at least 65 samples. kept was summed before this widening, so energyKept may
        // understate what the result holds in that case.
        half = std::max (half, 32);
        ir.energyKept = kept / total;
        ir.latency = half;
        // Adding n before the modulo lets negative offsets wrap to the end of the array: with n =
        // 262144, i = -1 reads index 262143. The result has 2 * half + 1 samples with the centre
        // at index half, which is why latency equals half.
        for (int i = -half; i <= half; ++i)
            ir.samples.push_back ((float) shaped[(size_t) ((i + n) % n)]);
    }
    else
    {
        double kept = 0.0;
        int length = 0;
        // A minimum-phase response packs its energy towards the start, so only the tail is cut,
        // and latency is left untouched.
        while (kept < (1.0 - droppedEnergy) * total && length < n)
        {
            kept += shaped[(size_t) length] * shaped[(size_t) length];
            ++length;
        }
        length = std::max (length, 64);
        ir.energyKept = kept / total;
        for (int i = 0; i < length; ++i)
            ir.samples.push_back ((float) shaped[(size_t) i]);
    }
    return ir;
}

// Lists what the exports leave out, with amounts already scaled by the strength. At a scale of 0
// the suppressor and the de-esser are not mentioned, as there is nothing of them to miss.
std::vector<std::string> exportNotes (const corvanel::Plan& plan, float strength)
{
    std::vector<std::string> notes;
    const float s = corvanel::layerScale (strength);
    if (!hasStaticPart (plan, strength))
        notes.push_back ("Nothing in this plan is static at Strength " + fixed (strength, 0) +
                         " %, so the export is the identity: it leaves the sound as it is.");
    if (plan.supOn && s > 0.0f)
        notes.push_back ("The suppressor (from " + fixed (plan.supLowHz, 0) + " Hz, depth " +
                         fixed (plan.supDepth * s * 100.0f, 0) +
                         " %) is not exported: it turns build-ups down only while they stick out.");
    if (plan.deEssOn && s > 0.0f)
        notes.push_back ("The de-esser (" + fixed (plan.deEssFreqHz, 0) + " Hz, up to " +
                         fixed (plan.deEssDepthDb * s, 1) +
                         " dB) is not exported: it works only while sibilance lasts.");
    if (corvanel::multibandRuns (plan, true))
    {
        const auto settings = corvanel::multibandSettings (plan, s);
        // Only a band that is both on and dynamic has compression to report.
        for (size_t b = 0; b < plan.mb.size(); ++b)
            if (plan.mb[b].on && plan.mb[b].dynamic)
                notes.push_back (std::string ("The ") + bandNames[b] + " band's compression (threshold " +
                                 fixed (settings.bands[b].thresholdDb, 1) + " dB, ratio " +
                                 fixed (settings.bands[b].ratio, 2) +
                                 ":1) is not exported; its static gain is, as the chain applies it at rest.");
    }
    return notes;
}

// Collects the filters first, then finds the preamp from their sum, and writes the text last. Each
// line of text is kept beside its biquad, so that the peak search can add up the responses of the
// filters the text names.
ExportText apoText (const corvanel::Plan& plan, const ExportSettings& settings)
{
    ExportText out;
    const double rate = settings.sampleRate;
    const float s = corvanel::layerScale (settings.strength);
    const auto eq = corvanel::eqSettings (plan, true, s);
    const auto gains = staticBandGains (plan, s);

    struct Line
    {
        std::string text;
        shape::Biquad filter;
    };
    std::vector<Line> filters;
    if (eq.lowCutOn)
    {
        // The chain's low cut is one second-order Butterworth section, which is what APO's HP is.
        const auto sections = shape::design::lowCut (rate, eq.lowCutHz, eq.lowCutSlope);
        for (const auto& section : sections)
            if (!shape::isIdentity (section))
                filters.push_back ({ "HP Fc " + fixed (eq.lowCutHz, 2) + " Hz", section });
    }
    for (const auto& band : eq.bands)
        if (band.enabled)
            filters.push_back ({ "PK Fc " + fixed (band.freqHz, 2) + " Hz Gain " + fixed (band.gainDb, 2) + " dB Q " +
                                     fixed (band.q, 3),
                                 shape::design::forBand (rate, band) });
    std::vector<shape::Biquad> shelves;
    // Turns the gains into steps between neighbours, while the lowest band's own gain goes into
    // the preamp. With gains of 2, 2 and -1 dB at the bottom, the first step is 0 and is skipped,
    // and the second becomes a shelf of -3 dB at mbEdges[1].
    for (size_t i = 0; i + 1 < gains.size(); ++i)
    {
        const float step = gains[i + 1] - gains[i];
        if (std::abs (step) <= 0.01f)
            continue;
        const auto band = shelf (corvanel::mbEdges[i], step);
        shelves.push_back (shape::design::forBand (rate, band));
        filters.push_back (
            { "HSC Fc " + fixed (band.freqHz, 2) + " Hz Gain " + fixed (step, 2) + " dB Q " + fixed (shelfQ, 3),
              shelves.back() });
    }

    out.notes = exportNotes (plan, settings.strength);
    if (std::any_of (gains.begin(), gains.end(), [] (float g) { return std::abs (g) > 0.01f; }))
    {
        // Shelves cannot hold a narrow band's plateau (80-250 Hz is a band of 1.6 octaves), so what they miss is
        // taken up by a few bells, each placed where the difference from the crossovers' own response is largest,
        // with the Q that leaves the least worst difference.
        corvanel::Plan bandsOnly = plan;
        // The EQ and the low cut have their own filter lines already. Leaving them in would make
        // the fit below add their response a second time.
        bandsOnly.eq = {};
        bandsOnly.lowCutHz = 0.0f;
        const auto h = renderStatic (bandsOnly, settings.strength, rate, renderLength (rate));
        // Up to 16 kHz, or short of half the rate where that is lower.
        const double top = std::min (16000.0, 0.45 * rate);
        // At 48000 Hz top is 16000, as 0.45 * 48000 is 21600; at 32000 Hz it is 14400.
        const auto freqs = checkFrequencies (30.0, top, 240);
        std::vector<double> residual;
        for (const double f : freqs)
        {
            // Starts from the lowest band's gain, which the preamp will carry. The residual is
            // then what the shelves still lack in dB: a positive value calls for a boost at that
            // frequency.
            double approx = gains[0];
            for (const auto& c : shelves)
                approx += biquadDb (c, rate, f);
            residual.push_back (responseDb (h, rate, f) - approx);
        }
        const auto worstOf = [] (const std::vector<double>& r)
        {
            double w = 0.0;
            for (const double v : r)
                w = std::max (w, std::abs (v));
            return w;
        };
        int bells = 0;
        // Each round adds one bell and works on what the earlier ones left, until the worst
        // difference is at most 0.05 dB or four bells are placed. Leaving by break skips the
        // increment, so bells matches the number of lines added.
        for (; bells < 4 && worstOf (residual) > 0.05; ++bells)
        {
            const auto at =
                (size_t) (std::max_element (residual.begin(), residual.end(),
                                            [] (double a, double b) { return std::abs (a) < std::abs (b); }) -
                          residual.begin());
            shape::Band best;
            std::vector<double> bestResidual = residual;
            // Tries 36 values of Q, from 0.5 to 4.0 in steps of 0.1, at a fixed frequency and
            // gain.
            for (int tenths = 5; tenths <= 40; ++tenths)
            {
                shape::Band bell;
                bell.enabled = true;
                // Frequency and gain are rounded to the two decimals the text prints, so the bell
                // judged here is the one written out.
                bell.freqHz = (float) std::round (freqs[at] * 100.0) / 100.0f;
                bell.gainDb = (float) std::round (residual[at] * 100.0) / 100.0f;
                bell.q = (float) tenths / 10.0f;
                const auto c = shape::design::forBand (rate, bell);
                std::vector<double> r = residual;
                for (size_t k = 0; k < freqs.size(); ++k)
                    r[k] -= biquadDb (c, rate, freqs[k]);
                // Strictly smaller, so a tie keeps the lower Q. A bell that mends its own spot but
                // leaves an equal or larger difference elsewhere is refused.
                if (worstOf (r) < worstOf (bestResidual))
                {
                    best = bell;
                    bestResidual = r;
                }
            }
            // No Q lowered the worst difference, and another round would start from the same
            // residual and end the same way.
            if (!best.enabled)
                break;
            residual = bestResidual;
            filters.push_back ({ "PK Fc " + fixed (best.freqHz, 2) + " Hz Gain " + fixed (best.gainDb, 2) + " dB Q " +
                                     fixed (best.q, 3),
                                 shape::design::forBand (rate, best) });
        }
        // The stated bound is rounded up to the next hundredth, 0.0312 becoming 0.04, so the note
        // does not claim a closer match than was measured.
        out.notes.push_back ("The multiband layer's static gains are written as " + std::to_string (shelves.size()) +
                             " high shelves (Q " + fixed (shelfQ, 2) + ") at its split frequencies and " +
                             std::to_string (bells) + (bells == 1 ? " bell" : " bells") +
                             " after them, with the lowest band's gain in the preamp: " + "within " +
                             fixed (std::ceil (worstOf (residual) * 100.0) / 100.0, 2) +
                             " dB of the layer's own crossovers from 30 Hz to " + fixed (top / 1000.0, 1) + " kHz.");
    }

    // Starts far below any real total, so a plan that only cuts ends with a negative peak and a
    // preamp of 0 dB.
    double peak = -1e9;
    for (const double f : checkFrequencies (20.0, std::min (20000.0, 0.45 * rate), 400))
    {
        double total = gains[0];
        for (const auto& line : filters)
            total += biquadDb (line.filter, rate, f);
        peak = std::max (peak, total);
    }
    out.preampDb = peak > 0.0 ? -peak : 0.0;
    out.notes.push_back ("The preamp of " + fixed (out.preampDb, 2) +
                         " dB keeps the largest boost from raising any frequency above its input's level.");

    out.text = comment ({ header (settings, "for Equalizer APO and EasyEffects") }, "# ");
    out.text += comment (out.notes, "# ");
    // out.preampDb is the headroom alone, and the written line adds the lowest band's gain to it.
    // With gains[0] at 2 dB and a peak of 5 dB the line says -3 dB: the filters make up 3 dB at
    // the peak, and the sum there is 0.
    out.text += "Preamp: " + fixed (out.preampDb + gains[0], 2) + " dB\n";
    int number = 1;
    for (const auto& line : filters)
        out.text += "Filter " + std::to_string (number++) + ": ON " + line.text + "\n";
    return out;
}

// Only writes text: irPath is quoted into the configuration and no file is opened here, so the
// response must be saved under that path separately.
ExportText pipewireConf (const corvanel::Plan& plan, const ExportSettings& settings, const std::string& irPath,
                         const ImpulseResponse& ir)
{
    ExportText out;
    out.preampDb = ir.preampDb;
    out.notes = exportNotes (plan, settings.strength);
    out.notes.push_back ("PipeWire's builtin convolver runs the whole static correction from " + irPath + " (" +
                         std::to_string (ir.samples.size()) + " samples" +
                         (ir.latency > 0 ? ", " + std::to_string (ir.latency) + " samples of delay" : "") +
                         (ir.preampDb < 0.0 ? ", a preamp of " + fixed (ir.preampDb, 2) + " dB folded in" : "") + ").");
    std::string quotedPath;
    // Inside the quoted value a quote would end it early and a backslash would start an escape, so
    // both get a backslash in front: a"b is written as a\"b.
    for (const char c : irPath)
    {
        if (c == '"' || c == '\\')
            quotedPath += '\\';
        quotedPath += c;
    }
    out.text = comment ({ header (settings, "for PipeWire's filter-chain"),
                          "Put this file in ~/.config/pipewire/pipewire.conf.d/ and restart PipeWire; play into "
                          "\"QM Zuvavu input\" and pick \"QM Zuvavu correction\" as the microphone." },
                        "# ");
    out.text += comment (out.notes, "# ");
    // The gain stays at 1.0 because the preamp is already in the samples. The capture side appears
    // as a sink that programs play into, and the playback side as a source they record from.
    out.text += "context.modules = [\n"
                "    {   name = libpipewire-module-filter-chain\n"
                "        args = {\n"
                "            node.description = \"QM Zuvavu correction\"\n"
                "            media.name       = \"QM Zuvavu correction\"\n"
                "            filter.graph = {\n"
                "                nodes = [\n"
                "                    {   type   = builtin\n"
                "                        name   = correction\n"
                "                        label  = convolver\n"
                "                        config = { filename = \"" +
                quotedPath +
                "\" channel = 0 gain = 1.0 }\n"
                "                    }\n"
                "                ]\n"
                "            }\n"
                "            audio.channels = 2\n"
                "            audio.position = [ FL FR ]\n"
                "            capture.props = {\n"
                "                node.name        = \"qm_zuvavu.input\"\n"
                "                node.description = \"QM Zuvavu input\"\n"
                "                media.class      = Audio/Sink\n"
                "            }\n"
                "            playback.props = {\n"
                "                node.name        = \"qm_zuvavu.correction\"\n"
                "                node.description = \"QM Zuvavu correction\"\n"
                "                media.class      = Audio/Source\n"
                "            }\n"
                "        }\n"
                "    }\n"
                "]\n";
    return out;
}
} // namespace qmz::offline
