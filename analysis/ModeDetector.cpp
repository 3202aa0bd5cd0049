#include "analysis/ModeDetector.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvanel
{

namespace
{
    constexpr double stepSeconds = 0.01;
    // Steps below this level are not sound (digital silence, a fade's tail).
    constexpr double soundFloorDb = -70.0;
    constexpr double pauseBelowDb = 20.0;
    constexpr double voiceLowestHz = 200.0;
    /* The rule's thresholds, set on the labelled set scripts/build-mode-set.sh builds: 98.9 % right there, and the
       same for any of swing 3.6 to 4.4 dB, pauses 25 to 35 % and swing 2.5 to 3.2 dB. */
    constexpr double speechSwingDb = 4.0, speechPauses = 0.05;
    constexpr double sparsePauses = 0.3, sparseSwingDb = 2.8;

    double percentile (std::vector<float> values, double fraction)
    {
        if (values.empty())
            return 0.0;
        const auto k = (std::size_t) std::lround (fraction * (double) (values.size() - 1));
        std::nth_element (values.begin(), values.begin() + (std::ptrdiff_t) k, values.end());
        return values[k];
    }
} // namespace

std::string ModeGuess::reason() const
{
    auto fixed1 = [] (double v) { return std::to_string ((int) std::lround (v)); };
    if (!heardEnough)
        return "too little sound to tell speech from music, so music";
    const std::string grounds = "pauses " + fixed1 (100.0 * pauseShare) + " % of the time, syllable-rate swings of " +
                                fixed1 (syllableSwingDb) + " dB";
    return (mode == Mode::Speech ? "speech: " : "music: ") + grounds;
}

ModeDetector::ModeDetector (double sampleRate) : stepLength (std::max (1, (int) std::lround (sampleRate * stepSeconds)))
{
    // A second-order high-pass at 200 Hz (the audio-EQ cookbook's, Q 0.707).
    const double w = 2.0 * std::numbers::pi * std::min (voiceLowestHz, 0.45 * sampleRate) / sampleRate;
    const double alpha = std::sin (w) / (2.0 * 0.7071067811865476), c = std::cos (w), a0 = 1.0 + alpha;
    voiceBand = { (1.0 + c) / 2.0 / a0, -(1.0 + c) / a0, (1.0 + c) / 2.0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0 };
}

void ModeDetector::push (const float* const* channels, int numChannels, int numSamples)
{
    const int count = std::clamp (numChannels, 1, 2);
    for (int i = 0; i < numSamples; ++i)
    {
        double x = channels[0][i];
        if (count == 2)
            x = 0.5 * (x + channels[1][i]);
        if (!std::isfinite (x))
            x = 0.0;
        // The voice's band only: rumble, hum and a bass line would fill a voice's pauses and flatten its swings.
        const double y =
            voiceBand[0] * x + voiceBand[1] * x1 + voiceBand[2] * x2 - voiceBand[3] * y1 - voiceBand[4] * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        stepSum += y * y;
        if (++stepFill == stepLength)
        {
            const double meanSquare = stepSum / stepLength;
            levels.push_back ((float) (meanSquare > 1e-20 ? 10.0 * std::log10 (meanSquare) : -200.0));
            stepSum = 0.0;
            stepFill = 0;
        }
    }
}

ModeGuess ModeDetector::guess() const
{
    ModeGuess g;
    std::vector<float> sound;
    for (float l : levels)
        if (l > soundFloorDb)
            sound.push_back (l);
    // Three seconds of sound at least.
    g.heardEnough = sound.size() >= 300;
    if (!g.heardEnough)
        return g;

    const double loud = percentile (sound, 0.9), quiet = percentile (sound, 0.1);
    g.spreadDb = loud - quiet;
    // Over the steps from the first sound to the last: leading and trailing silence is no pause.
    const auto first = std::find_if (levels.begin(), levels.end(), [] (float l) { return l > soundFloorDb; });
    const auto last = std::find_if (levels.rbegin(), levels.rend(), [] (float l) { return l > soundFloorDb; });
    const auto span = (double) std::max<std::ptrdiff_t> (1, (levels.rend() - last) - (first - levels.begin()));
    std::size_t inner = 0;
    for (auto it = first; it != last.base(); ++it)
        if (*it <= loud - pauseBelowDb)
            ++inner;
    g.pauseShare = (double) inner / span;

    // The level, floored 40 dB under the loud level, band-passed to 2 to 8 Hz at the steps' 100 Hz.
    const double floorDb = loud - 40.0;
    const double a = 1.0 - std::exp (-2.0 * std::numbers::pi * 2.0 * stepSeconds);
    const double b = 1.0 - std::exp (-2.0 * std::numbers::pi * 8.0 * stepSeconds);
    double slow = 0.0, fast = 0.0, sum = 0.0;
    std::size_t n = 0;
    bool started = false;
    for (auto it = first; it != last.base(); ++it)
    {
        const double l = std::max ((double) *it, floorDb);
        if (!started)
        {
            slow = fast = l;
            started = true;
        }
        slow += a * (l - slow);
        fast += b * (l - fast);
        const double band = fast - slow;
        sum += band * band;
        ++n;
    }
    g.syllableSwingDb = n > 0 ? std::sqrt (sum / (double) n) : 0.0;

    // A voice swings deeply at the syllables' rate and pauses now and then; a voice with long pauses between its
    // words swings less but still more than music with gaps in it does.
    const bool talking = g.syllableSwingDb > speechSwingDb && g.pauseShare > speechPauses;
    const bool sparse = g.pauseShare > sparsePauses && g.syllableSwingDb > sparseSwingDb;
    g.mode = talking || sparse ? Mode::Speech : Mode::Music;
    return g;
}

} // namespace corvanel
