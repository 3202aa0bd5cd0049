#pragma once

#include "analysis/Curves.h"
#include "analysis/Picture.h"
#include "analysis/Plan.h"
#include "analysis/Problems.h"
#include "picture/WindowLayout.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

/** The picture's values that move from tick to tick (the measured curves, the layers' activity, the hold, the
    distance from the target, the problem marks and Learn's count): between two ticks that differ only here, the
    window finds the changed places piece by piece (editor/FrameChanges.h). */
struct GraphTickValues
{
    corvanel::Spectrum liveDb{}, averagedDb{}, supReduction{};
    corvanel::BroadBands mbReduction{};
    bool held = false;
    float offDb = 0.0f;
    std::vector<corvanel::Problem> shownProblems;
    int learnTicks = 0;
};

/** Everything else a window is drawn from: two records that differ here draw different windows, so a new field
    belongs here unless its changes are found piece by piece in editor/FrameChanges.cpp. */
struct GraphFrame
{
    // The picture (the timer's work).
    bool hasSignal = false;
    float shownRange = corvanel::startRangeDb;

    // The window's state.
    bool listening = false;
    juce::String statusText;
    juce::String answer; // the answer to the user's last action while it is fresh, else empty
    corvanel::NextStep nextStep = corvanel::NextStep::nothingSuggested;
    bool optionsOpen = false;
    bool editMode = false;
    corvanel::Spectrum shapingDb{};
    int hoverPoint = -1, dragPoint = -1;
    bool dark = false;

    // The window's layout: the design size's, unless the window fills in its own.
    juce::Rectangle<int> graphArea = designLayout().graphArea;
    juce::Rectangle<int> topCard = designLayout().topCard;
    juce::Rectangle<int> viewCard = designLayout().viewCard;
    juce::Rectangle<int> optionsCard = designLayout().optionsCard;
    juce::Rectangle<int> bottomCard = designLayout().bottomCard;
    juce::Rectangle<int> strengthSlider = designLayout().strengthSlider;

    // The parameters.
    corvanel::Mode mode = corvanel::Mode::Music;
    int toleranceIndex = 1;
    int averageIndex = 2;
    float strength = 100.0f; // %
    bool useEq = true, useSup = true, useMb = true;

    // A picture without the window's controls (the offline tool's) writes into
    // the cards what their controls would show.
    bool showCardContents = false;

    // The processor.
    double analysisRate = 48000.0;
    corvanel::Plan suggested, applied;
    corvanel::Curve target;     // the target in use
    juce::String referenceName; // the user's own target's name ("Mine" when empty)

    bool operator== (const GraphFrame&) const = default;
};

/** What the window draws, as a plain value: the picture the timer worked out, the window's own state, the
    parameters and the processor's plans and target as of this repaint. The window fills one from its members for
    every paint; the offline tool fills one from its measurement. Drawing reads nothing else, so what is drawn can be
    checked from a record alone. Every place is in design pixels (the window is always laid out at 1100 x 640). */
struct GraphRecord : GraphTickValues, GraphFrame
{
    static constexpr int designWidth = WindowLayout::designWidth;
    static constexpr int designHeight = WindowLayout::designHeight;

    // Takes the timer's picture; held: the analysis holds for want of audio.
    void setPicture (const corvanel::Picture& picture, bool isHeld);
};
