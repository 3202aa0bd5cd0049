#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace family
{

/** One colour of the family's palette in its light and dark variants, ARGB. */
struct FamilyColour
{
    juce::uint32 light;
    juce::uint32 dark;
};

/** The family's colours, named. */
struct FamilyColours
{
    static constexpr FamilyColour backgroundTop{ 0xfff8f4ec, 0xff1f1d1a };
    static constexpr FamilyColour backgroundBottom{ 0xffeee9df, 0xff151412 };
    static constexpr FamilyColour panel{ 0xfffdfbf6, 0xff2a2724 };
    static constexpr FamilyColour text{ 0xff26231e, 0xffefece6 };
    static constexpr FamilyColour textDim{ 0xff625d54, 0xffb0a99e };
    static constexpr FamilyColour line{ 0xffe6e0d4, 0xff3b3833 };
    static constexpr FamilyColour accent{ 0xffef7d2d, 0xffff9447 };
    static constexpr FamilyColour warning{ 0xffd8444f, 0xffff6b7a };
    static constexpr FamilyColour onAccent{ 0xffffffff, 0xff1f1005 };
    static constexpr FamilyColour thumb{ 0xffffffff, 0xfff2f3f5 };
    static constexpr FamilyColour well{ 0xffede8de, 0xff1b1a17 };
    static constexpr FamilyColour raised{ 0xffffffff, 0xff403c36 };
    static constexpr FamilyColour good{ 0xff5f9a48, 0xff86c065 };

    // Dark surfaces swallow shadows, so there they are drawn 3.2 times as opaque.
    static constexpr float lightShadowDepth = 1.0f;
    static constexpr float darkShadowDepth = 3.2f;
};

/** The colours a family window draws with, plus the factor on every drop
    shadow's opacity. A plain value, copied whole; a default-constructed one is
    all transparent black with shadowDepth 1. */
struct FamilyPalette
{
    juce::Colour backgroundTop;    // top of the window gradient
    juce::Colour backgroundBottom; // bottom of the window gradient; strip and meter backgrounds
    juce::Colour panel;            // card and panel fill
    juce::Colour text;             // main text
    juce::Colour textDim;          // secondary text, outlines
    juce::Colour line;             // slider tracks, idle outlines, disabled buttons, grid lines
    juce::Colour accent;           // buttons, values, selection
    juce::Colour warning;          // Bypass when on, clip marks
    juce::Colour onAccent;         // text on a filled accent or warning surface
    juce::Colour thumb;            // slider thumbs
    juce::Colour well;             // the recessed track of a segmented switch
    juce::Colour raised;           // the chosen pill of a segmented switch, and its hover fill
    juce::Colour good;             // green
    float shadowDepth = 1.0f;

    static FamilyPalette light();
    static FamilyPalette dark();
};

/** The palette to draw a component with: its look-and-feel's when that is a
    FamilyLookAndFeel, else the light palette (one process-wide copy, built on
    first use). Message thread: it reads the component's look-and-feel. */
const FamilyPalette& familyPalette (const juce::Component& component);

/** The opacity of a drop shadow: base × shadowDepth, at most cap. */
inline float shadowOpacity (const FamilyPalette& p, float base, float cap) noexcept
{
    return juce::jmin (base * p.shadowDepth, cap);
}

/** A soft black shadow under a path, at the opacity given (0..1). */
void drawShadow (juce::Graphics& g, const juce::Path& path, float opacity, int radius, juce::Point<int> offset);

} // namespace family
