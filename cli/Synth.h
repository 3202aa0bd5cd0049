#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace qmz::cli
{
/** Noise whose long-term spectrum follows levelDb(frequency) relative to pink noise (equal power per octave), made
    in one piece in the frequency domain so the shape holds to a fraction of a dB. Its RMS is rms. */
std::vector<float> shapedNoise (int length, double sampleRate, std::uint32_t seed,
                                const std::function<double (double)>& levelDb, double rms = 0.1);

// A bell of gainDb at centreHz, about an octave wide (in dB, over log frequency).
double bellDb (double frequency, double centreHz, double gainDb, double octaves = 1.0);

// A first-order-like slope that reaches gainDb well above cornerHz.
double shelfDb (double frequency, double cornerHz, double gainDb);

/** A short music-like stereo mix (4 s at the given rate): shaped noise under a beat, with three known faults: a
    boxy bump near 300 Hz, a ringing resonance near 2.5 kHz and a dull top. */
std::vector<std::vector<float>> demoMusic (double sampleRate);

/** A short speech-like mono signal (4 s): a buzzing source through formants in syllables and pauses, with a rumble
    under it and sharp sibilants. */
std::vector<std::vector<float>> demoSpeech (double sampleRate);
} // namespace qmz::cli
