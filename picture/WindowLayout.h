#pragma once

#include <juce_graphics/juce_graphics.h>

/** Where everything of the product's window sits, in design pixels. The window lays its controls out from it, the
    graph record takes its cards and plot from it, and the offline tool's picture draws with it, so the three can
    never disagree on a position. */
struct WindowLayout
{
    // The size every position is designed at; the window shell scales the whole.
    static constexpr int designWidth = 1100;
    static constexpr int designHeight = 640;

    // The header row.
    juce::Rectangle<int> themeButton, helpButton, modeSwitch;

    // The graph and the card over its top left: the target switch, My targets, Edit target and the name field
    // that naming a target opens over the switch it names.
    juce::Rectangle<int> graphArea, topCard, targets, libraryButton, editButton, nameField;

    // The view card at the top right, and the options card that opens below it.
    juce::Rectangle<int> viewCard, resetButton, showSwitch, optionsToggle;
    juce::Rectangle<int> optionsCard, forgivenessSwitch, averageSwitch, latencySwitch;

    // The bottom card: Learn, Undo, Clear, Strength and the three layer switches.
    juce::Rectangle<int> bottomCard, learnButton, undoButton, clearButton, strengthSlider, eqToggle, supToggle,
        mbToggle;
};

// The layout of a window of the given size (design pixels).
WindowLayout layoutAt (int width, int height);

// The layout at the design size, which pictures without a window use.
const WindowLayout& designLayout();
