// How close Live's suppressor comes to Studio's: signals with a planted fault (a resonance, steady, moving or
// building up, from 150 Hz to 12 kHz, in music-like and speech-like material) go through the whole processor in
// both modes; the fault's reduction in Live must be at least 60 % of Studio's (where Studio turns it down by half a
// dB or more), and everywhere away from the fault Live may differ from Studio by 1 dB at most. The table of the
// figures is printed.

#include "dsp/Fft.h"
#include "tests/plugin/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr int length = 5 * 48000;
constexpr int frameOrder = 12;
constexpr int frameSize = 1 << frameOrder;

enum class Material
{
    music,
    speech
};

enum class Motion
{
    steady,
    moving,  // the centre glides a third of an octave up and down, twice a second
    buildUp, // the resonance swells in for 300 ms of every 800 ms
};

struct Case
{
    Material material;
    Motion motion;
    double freq;
};

const char* name (Material m)
{
    return m == Material::music ? "music" : "speech";
}

const char* name (Motion m)
{
    return m == Motion::steady ? "steady" : m == Motion::moving ? "moving" : "build-up";
}

double centreAt (const Case& c, int i)
{
    if (c.motion != Motion::moving)
        return c.freq;
    return c.freq * std::pow (2.0, (1.0 / 6.0) * std::sin (twoPi * 0.5 * i / rate));
}

double faultGainAt (const Case& c, int i)
{
    if (c.motion != Motion::buildUp)
        return 1.0;
    const double t = std::fmod (i / rate, 0.8);
    return t < 0.3 ? std::sin (M_PI * t / 0.3) : 0.0;
}

/** The material: for music a dense bed of noise falling 3 dB an octave with a few chords' partials, for speech
    a 120 Hz buzz through three formants, spoken in syllables of 250 ms with gaps. */
std::vector<float> material (Material m, unsigned seed)
{
    std::mt19937 gen (seed);
    std::normal_distribution<double> noise (0.0, 1.0);
    std::vector<float> out ((size_t) length);
    if (m == Material::music)
    {
        // Pink-ish noise by Paul Kellet's filter, and partials of an A minor chord.
        double b0 = 0, b1 = 0, b2 = 0;
        for (int i = 0; i < length; ++i)
        {
            const double w = noise (gen);
            b0 = 0.99765 * b0 + w * 0.0990460;
            b1 = 0.96300 * b1 + w * 0.2965164;
            b2 = 0.57000 * b2 + w * 1.0526913;
            double v = 0.02 * (b0 + b1 + b2 + w * 0.1848);
            for (const double f : { 220.0, 261.6, 329.6, 440.0, 659.3 })
                v += 0.01 * std::sin (twoPi * f * i / rate);
            out[(size_t) i] = (float) v;
        }
        return out;
    }

    struct Formant
    {
        double f, q;
        double z1 = 0, z2 = 0;
    };
    Formant formants[] = { { 600.0, 5.0 }, { 1500.0, 6.0 }, { 2600.0, 7.0 } };
    double phase = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double pitch = 120.0 * (1.0 + 0.05 * std::sin (twoPi * 1.3 * i / rate));
        phase += pitch / rate;
        double excitation = 0.0;
        if (phase >= 1.0)
        {
            phase -= 1.0;
            excitation = 1.0;
        }
        excitation += 0.02 * noise (gen);
        double v = 0.0;
        for (auto& f : formants)
        {
            // A band-pass in transposed direct form II.
            const double w = twoPi * f.f / rate, alpha = std::sin (w) / (2.0 * f.q), a0 = 1.0 + alpha;
            const double b = alpha / a0, a1 = -2.0 * std::cos (w) / a0, a2 = (1.0 - alpha) / a0;
            const double y = b * excitation + f.z1;
            f.z1 = -a1 * y + f.z2;
            f.z2 = -b * excitation - a2 * y;
            v += y;
        }
        const double syllable = std::fmod (i / rate, 0.35);
        const double envelope = syllable < 0.25 ? std::sin (M_PI * syllable / 0.25) : 0.0;
        out[(size_t) i] = (float) (0.6 * v * envelope);
    }
    return out;
}

/** The material with the fault planted: the material itself through a band-pass of Q 3 at the fault's centre,
    five times over, which lifts its band by about 15 dB and rides on the material's own level. */
std::vector<float> withFault (const Case& c, const std::vector<float>& bed)
{
    auto out = bed;
    double z1 = 0, z2 = 0;
    for (int i = 0; i < length; ++i)
    {
        const double w = twoPi * centreAt (c, i) / rate, alpha = std::sin (w) / 6.0, a0 = 1.0 + alpha;
        const double b = alpha / a0, a1 = -2.0 * std::cos (w) / a0, a2 = (1.0 - alpha) / a0;
        const double x = bed[(size_t) i];
        const double y = b * x + z1;
        z1 = -a1 * y + z2;
        z2 = -b * x - a2 * y;
        out[(size_t) i] += (float) (5.0 * y * faultGainAt (c, i));
    }
    return out;
}

/** Power spectra of frames of a signal (Hann windows of frameSize, hop frameSize / 2), from sample from on. */
std::vector<std::vector<double>> frames (const std::vector<float>& s, size_t from)
{
    shape::Fft fft (frameOrder);
    std::vector<float> data (2 * frameSize);
    std::vector<std::vector<double>> out;
    for (size_t start = from; start + frameSize <= s.size(); start += frameSize / 2)
    {
        for (int i = 0; i < frameSize; ++i)
            data[(size_t) i] = s[start + (size_t) i] * (float) (0.5 - 0.5 * std::cos (twoPi * i / frameSize));
        fft.performRealOnlyForwardTransform (data.data(), true);
        std::vector<double> power (frameSize / 2 + 1);
        for (int k = 0; k <= frameSize / 2; ++k)
            power[(size_t) k] = (double) data[(size_t) (2 * k)] * data[(size_t) (2 * k)] +
                                (double) data[(size_t) (2 * k + 1)] * data[(size_t) (2 * k + 1)];
        out.push_back (std::move (power));
    }
    return out;
}

/** The summed power over frames of the bins from lowHz to highHz, each frame's band given by band(frame). */
double bandDb (const std::vector<std::vector<double>>& f, const std::function<std::pair<double, double> (size_t)>& band,
               const std::function<bool (size_t)>& counts = {})
{
    double sum = 0.0;
    for (size_t j = 0; j < f.size(); ++j)
    {
        if (counts && !counts (j))
            continue;
        const auto [lo, hi] = band (j);
        for (auto k = (size_t) std::ceil (lo * frameSize / rate); k <= (size_t) std::floor (hi * frameSize / rate); ++k)
            sum += f[j][k];
    }
    return 10.0 * std::log10 (sum + 1e-30);
}

corvanel::Plan suppressorPlan()
{
    corvanel::Plan plan;
    plan.supOn = true;
    plan.supLowHz = 100.0f;
    plan.supSensitivityDb.fill (0.0f);
    return plan;
}

/** The signal through the processor in one mode, aligned with the input. */
std::vector<float> render (const std::vector<float>& in, bool live)
{
    CorvanelProcessor p;
    setParameter (p, parameterIds::live, live ? 1.0f : 0.0f);
    const int block = live ? 128 : 512;
    p.prepareToPlay (rate, block);
    applyPlan (p, suppressorPlan());
    const int latency = p.getLatencySamples();
    auto padded = in;
    padded.resize (in.size() + (size_t) latency, 0.0f);
    const auto out = runThrough (p, { padded }, block);
    return std::vector<float> (out[0].begin() + latency, out[0].end());
}
} // namespace

TEST (LiveQuality, LiveTakesAtLeastSixtyPercentOfStudiosReductionAndChangesNothingElse)
{
    std::vector<Case> cases;
    for (const auto m : { Material::music, Material::speech })
        for (const double f : { 150.0, 400.0, 1200.0, 3000.0, 7000.0, 12000.0 })
            for (const auto motion : { Motion::steady, Motion::moving, Motion::buildUp })
                cases.push_back ({ m, motion, f });

    std::printf ("| material | fault | centre (Hz) | Studio (dB) | Live (dB) | Live / Studio | largest other "
                 "difference Live - Studio (dB) |\n|---|---|---|---|---|---|---|\n");
    unsigned seed = 1;
    int measured = 0;
    for (const auto& c : cases)
    {
        const auto bed = material (c.material, seed++);
        const auto in = withFault (c, bed);
        const auto studio = render (in, false), live = render (in, true);

        const size_t from = 48000; // the first second lets the detectors settle
        const auto fIn = frames (in, from), fStudio = frames (studio, from), fLive = frames (live, from);
        const auto faultBand = [&] (size_t j)
        {
            const double centre = centreAt (c, (int) (from + j * frameSize / 2 + frameSize / 2));
            return std::pair{ centre * std::pow (2.0, -1.0 / 12.0), centre * std::pow (2.0, 1.0 / 12.0) };
        };
        // Build-ups count where they stand: the frames whose middle falls in a swell.
        const auto inFault = [&] (size_t j)
        { return faultGainAt (c, (int) (from + j * frameSize / 2 + frameSize / 2)) > 0.5; };
        const std::function<bool (size_t)> counted =
            c.motion == Motion::buildUp ? std::function<bool (size_t)> (inFault) : std::function<bool (size_t)>();
        const double inDb = bandDb (fIn, faultBand, counted);
        const double studioDb = bandDb (fStudio, faultBand, counted) - inDb;
        const double liveDb = bandDb (fLive, faultBand, counted) - inDb;

        // Everywhere else: third-octave bands from 100 Hz to 16 kHz clear of the fault's reach (its centre and
        // the glide, half an octave either side).
        const double reachLow = c.freq * std::pow (2.0, c.motion == Motion::moving ? -0.67 : -0.5);
        const double reachHigh = c.freq * std::pow (2.0, c.motion == Motion::moving ? 0.67 : 0.5);
        double largestOther = 0.0;
        for (double centre = 100.0; centre <= 16000.0; centre *= std::pow (2.0, 1.0 / 3.0))
        {
            const double lo = centre * std::pow (2.0, -1.0 / 6.0), hi = centre * std::pow (2.0, 1.0 / 6.0);
            if (hi > reachLow && lo < reachHigh)
                continue;
            const auto band = [=] (size_t) { return std::pair{ lo, hi }; };
            const double difference = bandDb (fLive, band) - bandDb (fStudio, band);
            if (std::abs (difference) > std::abs (largestOther))
                largestOther = difference;
        }

        std::printf ("| %s | %s | %.0f | %.1f | %.1f | %.0f %% | %+.2f |\n", name (c.material), name (c.motion), c.freq,
                     studioDb, liveDb, 100.0 * liveDb / studioDb, largestOther);
        SCOPED_TRACE (std::string (name (c.material)) + " " + name (c.motion) + " " + std::to_string (c.freq));
        // Where Studio hardly acts (its detector does not see the fault), the share is noise: Live must then
        // stay as near to Studio as it does elsewhere.
        if (studioDb <= -0.5)
            EXPECT_LE (liveDb, 0.6 * studioDb);
        else
            EXPECT_NEAR (liveDb, studioDb, 0.3);
        EXPECT_LE (std::abs (largestOther), 1.0);
        ++measured;
    }
    EXPECT_EQ (measured, 36);
}
