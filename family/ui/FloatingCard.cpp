/*
 * Paints a card in three layers, shadow, fill and outline, from a palette given directly or
 * through a look-and-feel.
 */
#include "family/ui/FloatingCard.h"

namespace family
{

void drawFloatingCard (juce::Graphics& g, const FamilyLookAndFeel& look, juce::Rectangle<float> area)
{
    drawFloatingCard (g, look.palette, area);
}

void drawFloatingCard (juce::Graphics& g, const FamilyPalette& p, juce::Rectangle<float> area)
{
    constexpr float corner = 12.0f;

    juce::Path card;
    card.addRoundedRectangle (area, corner);
    // The shadow must come first; the fill is only 60% opaque, so it shows through.
    drawShadow (g, card, shadowOpacity (p, 0.05f, 0.6f), 10, { 0, 2 });
    g.setColour (p.panel.withAlpha ((juce::uint8) 0x99));
    g.fillPath (card);
    g.setColour (p.textDim.withAlpha ((juce::uint8) 0x4c));
    g.strokePath (card, juce::PathStrokeType (1.0f));
}

} // namespace family
