#pragma once

#include "family/ui/FamilyPalette.h"
#include "picture/GraphRecord.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

/** The window's picture drawn from a GraphRecord: the background, title, graph panel with its grid, target and
    tolerance band, measured spectrum, plan curves, live layer activity, problem marks and verdict, the floating
    cards, the Strength readout and the message line. The child controls are not drawn here; the window draws them
    over it.

    Message thread (or the offline tool's only thread): fonts and paths are JUCE's. Drawing changes nothing but
    its own widths of the last few texts it measured, kept per thread, which only spare shaping them again; what
    is drawn follows from the record alone. The pieces that decide what text goes where are exposed so that they
    can be checked without looking at pixels. */
namespace graph
{
// The title beside the brand mark.
inline constexpr const char* titleText = "qm target";

// The message line's first step, while nothing is suggested; the window's status starts from it too.
inline constexpr const char* firstStepText = "Play the loudest part of your mix, then press Learn.";

inline constexpr const char* waitingText =
    "Play your mix. QM Zuvavu listens, and changes nothing until you press Learn.";

// Nothing plays, but a plan is on: the plot shows it over the target.
inline constexpr const char* planWaitingText = "Your plan is on. Play your mix to see it at work.";

// The plot inside the graph panel G, for the half-range R in dB, and its mappings.
//
// The cards lie over the panel, so the values are drawn in the band between them: +R a little below the top card,
// -R a little above the bottom one. Nothing the graph marks (a shaping point, a problem disc, a grid label) can
// then sit under a card, where it would be hidden and where a press would work the card's control instead. The
// frequency grid, its labels and the backgrounds still span the whole plot.
struct Plot
{
    juce::Rectangle<float> area;
    float top = 0.0f, bottom = 0.0f; // where +R and -R sit
    float range = 12.0f;

    // Space kept between a card's edge and the value band: a problem disc's radius and two pixels.
    static constexpr float cardClearance = 12.0f;

    static Plot of (juce::Rectangle<float> graphPanel, float rangeDb, juce::Rectangle<int> topCard,
                    juce::Rectangle<int> bottomCard) noexcept;
    static Plot of (const GraphRecord& record) noexcept;

    // 20 Hz at the left edge, 20 kHz at the right.
    float xOf (float hz) const noexcept;

    // +R at the top of the band, -R at its bottom; values beyond the range stay on the edge.
    float yOf (float db) const noexcept;

    // The value at a height, within -R ... +R: what a dragged point takes.
    float dbAt (float y) const noexcept;
};

// The ten points of target shaping, one per octave, and the band each sits on (8, 20, 32, ... 116).
inline constexpr std::array<float, 10> handleHz{ 31.5f,   63.0f,   125.0f,  250.0f,  500.0f,
                                                 1000.0f, 2000.0f, 4000.0f, 8000.0f, 16000.0f };
size_t handleBand (size_t point) noexcept;

struct GridLine
{
    int db = 0;
    int y = 0;
    juce::String label; // "+6", "0", "−6" (with U+2212)
};

// The dB grid: every 3 dB up to a range of 12, every 6 dB up to 24, else every 12 dB.
std::vector<GridLine> dbGrid (const Plot& plot);

// A text and where it goes.
struct TextPiece
{
    juce::String text;
    juce::Rectangle<float> area;
    juce::Colour colour;
    juce::Font font{ juce::FontOptions{} };
    juce::Justification justification = juce::Justification::centredLeft;
};

// A problem mark: the disc, its colour and its label.
struct Disc
{
    juce::Point<float> centre;
    juce::Colour colour;
    TextPiece label;
};

// The mean of the measured spectrum over the anchoring range (of the bands the record's rate holds): the measured
// curves are drawn relative to it.
float measuredMean (const GraphRecord& record);

// The problem marks of the analysis view.
std::vector<Disc> problemDiscs (const GraphRecord& record, const family::FamilyPalette& palette);

// The verdict line: the word, the distance from the target and, while held, the waiting note.
std::vector<TextPiece> verdictLine (const GraphRecord& record, const family::FamilyPalette& palette);

// The message line above the bottom card.
TextPiece messageLine (const GraphRecord& record, const family::FamilyPalette& palette);

// A plan's drawn response at f Hz: its EQ moves and its multiband moves at the layer scale.
double planCurveDb (const corvanel::Plan& plan, double layerScale, float hz, double sampleRate) noexcept;

// Whether a plan shows a curve: an EQ move, or a multiband move of more than 0.01 dB.
bool hasVisibleCurve (const corvanel::Plan& plan) noexcept;

// The whole window's picture at the design size, into g (which may be scaled): the pieces below in order, with the
// floating cards between the graph and the message line.
void drawEditor (juce::Graphics& g, const GraphRecord& record);

// The window's backdrop: the background gradient, the brand mark and title, and the graph panel. It changes only
// with the theme and the layout, so a window may keep it as an image.
void drawBackground (juce::Graphics& g, const family::FamilyPalette& palette, bool dark,
                     juce::Rectangle<int> graphPanel);

// The headings inside the Options card.
void drawOptionsHeadings (juce::Graphics& g, const family::FamilyPalette& palette, juce::Rectangle<int> optionsCard);

// "STRENGTH  100 %" above the Strength slider, inside the bottom card.
void drawStrengthReadout (juce::Graphics& g, const family::FamilyPalette& palette, float strength,
                          juce::Rectangle<int> strengthSlider, juce::Rectangle<int> bottomCard);

// The message line and, while listening, Learn's progress bar.
void drawMessageLine (juce::Graphics& g, const GraphRecord& record, const family::FamilyPalette& palette);

// The graph inside the panel G: drawGrid, then drawPlot.
void drawGraph (juce::Graphics& g, const GraphRecord& record, const family::FamilyPalette& palette,
                juce::Rectangle<float> graphPanel);

// The dB and frequency grid with its labels. It changes only with the range, so a window may keep it as an image.
void drawGrid (juce::Graphics& g, const GraphRecord& record, const family::FamilyPalette& palette,
               juce::Rectangle<float> graphPanel);

// Whether the plot, while nothing plays, shows a plan over the target rather than the waiting text.
bool showsPlanWhileWaiting (const GraphRecord& record) noexcept;

// What is plotted over the grid: the analysis, the shaping or the waiting view (with a plan, the plan view).
void drawPlot (juce::Graphics& g, const GraphRecord& record, const family::FamilyPalette& palette,
               juce::Rectangle<float> graphPanel);

// The window's picture as an image of the design size times scale.
juce::Image renderEditor (const GraphRecord& record, float scale);
} // namespace graph
