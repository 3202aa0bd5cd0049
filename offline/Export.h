#pragma once

#include "analysis/Plan.h"

#include <complex>
#include <string>
#include <vector>

namespace qmz::offline
{
/** The correction taken out of the plug-in: what the chain applies at a Strength, written for tools that run
    without a plug-in host. Only the static part travels: the EQ layer (bells and low cut) and the multiband layer's
    gains with its dynamics at rest. The suppressor, the de-esser and the bands' compression act on what they hear
    and are named in the notes instead. Pure computations; writing the files is the caller's. */

struct ExportSettings
{
    float strength = 100.0f; // percent, as the Strength control
    double sampleRate = 48000.0;
    bool linearPhase = false; // the impulse response only
};

// Whether the plan changes anything static at that Strength: a bell above 0.01 dB once scaled, a low cut, or a
// multiband band's gain.
bool hasStaticPart (const corvanel::Plan& plan, float strength);

/** The impulse response of the static part as the chain renders it: the EQ engine (bells and low cut), then the
    multiband engine when its layer runs, each settled on silence first so no glide or ramp is in it, fed an impulse
    far below any band's threshold. */
std::vector<double> renderStatic (const corvanel::Plan& plan, float strength, double sampleRate, int length);

// The magnitude in dB of an impulse response at one frequency (its transform evaluated there).
double responseDb (const std::vector<double>& impulse, double sampleRate, double hz);

// In-place radix-2 transform of a power-of-two length; inverse divides by the length.
void fft (std::vector<std::complex<double>>& data, bool inverse);

struct ImpulseResponse
{
    std::vector<float> samples;
    double preampDb = 0.0;   // folded into the samples: minus the correction's largest boost, or 0
    int latency = 0;         // samples: half the length for linear phase, else 0
    double energyKept = 1.0; // fraction of the whole response's energy the length holds
};

/** The static correction as an impulse response at the settings' rate, minimum phase (the chain's magnitude, with
    the least delay any filter of that magnitude has) or linear phase (symmetric, delayed by half its length). It is
    cut where all but a billionth of its energy is held, at least 64 samples, and scaled by the preamp, so no
    frequency is raised above its input's level. A plan with nothing static gives the identity. */
ImpulseResponse designImpulseResponse (const corvanel::Plan& plan, const ExportSettings& settings);

// One exported text and what it could not say.
struct ExportText
{
    std::string text;
    std::vector<std::string> notes; // sentences, each also a comment line in the text
    double preampDb = 0.0;
};

/** Equalizer APO's parametric form (also read by EasyEffects): "Preamp:", a "PK" filter per bell the chain runs,
    "HP" for the low cut (the chain's is the same 12 dB per octave Butterworth), and the multiband layer's static
    gains as high shelves at its split frequencies with up to four bells for what the shelves miss, and the worst
    difference of that approximation in a note. */
ExportText apoText (const corvanel::Plan& plan, const ExportSettings& settings);

/** A PipeWire filter-chain drop-in for pipewire.conf.d: a virtual sink "QM Zuvavu input" whose sound, run through
    PipeWire's builtin convolver with the impulse response at irPath (absolute), comes out of the virtual source
    "QM Zuvavu correction", which any program can pick as a microphone. The convolver carries the whole static
    correction, multiband gains included, which biquads alone could not. */
ExportText pipewireConf (const corvanel::Plan& plan, const ExportSettings& settings, const std::string& irPath,
                         const ImpulseResponse& ir);

// The sentences that say what the export leaves out: the suppressor, the de-esser, the bands' compression, and the
// identity when nothing is static.
std::vector<std::string> exportNotes (const corvanel::Plan& plan, float strength);
} // namespace qmz::offline
