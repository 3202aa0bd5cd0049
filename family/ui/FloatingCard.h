#pragma once

#include "family/ui/FamilyLookAndFeel.h"

namespace family
{

/** A floating card: a rounded, translucent panel with a soft shadow, drawn
    into area with the palette of look. Message thread, from a paint routine;
    it only draws. */
void drawFloatingCard (juce::Graphics& g, const FamilyLookAndFeel& look, juce::Rectangle<float> area);

/** The same card in the colours of a palette, for drawing without a
    look-and-feel (pictures rendered off screen). */
void drawFloatingCard (juce::Graphics& g, const FamilyPalette& palette, juce::Rectangle<float> area);

} // namespace family
