#pragma once

#include "analysis/Curves.h"

#include <array>
#include <string>
#include <vector>

namespace corvanel
{

/** What the detector made of a recording: speech or music, and the measures it went by. */
struct ModeGuess
{
    Mode mode = Mode::Music;
    // Of the sound's 10 ms levels: the spread between the loud (90th percentile) and the quiet (10th) in dB; a voice
    // falls silent between words and dips between syllables, music rarely does.
    double spreadDb = 0.0;
    // How far the level swings at the rate of syllables (2 to 8 Hz), in dB (RMS of the level band-passed there).
    double syllableSwingDb = 0.0;
    // The share of the sound's 10 ms steps more than 20 dB under its loud level: pauses and gaps.
    double pauseShare = 0.0;
    bool heardEnough = false;

    // One sentence saying which it chose and on what grounds.
    std::string reason() const;
};

/** Tells speech from music by the signal alone: the pauses and the syllable-rate swings of the level. Fed blocks of one
   or two channels of any length; keeps one level per 10 ms (a few hundred kilobytes an hour). Not for the audio thread.
 */
class ModeDetector
{
public:
    explicit ModeDetector (double sampleRate);

    void push (const float* const* channels, int numChannels, int numSamples);

    ModeGuess guess() const;

private:
    int stepLength;
    double stepSum = 0.0;
    int stepFill = 0;
    std::array<double, 5> voiceBand{}; // the high-pass: b0, b1, b2, a1, a2
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    std::vector<float> levels; // dB per 10 ms step
};

} // namespace corvanel
