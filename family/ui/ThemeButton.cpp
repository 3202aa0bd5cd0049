/*
 * Paints the symbol in a 16 px square centred in the button, in the stronger text colour while
 * hovered or pressed.
 */
#include "family/ui/ThemeButton.h"

#include "family/ui/FamilyPalette.h"

namespace family
{

ThemeButton::ThemeButton() : juce::Button ("theme") {}

void ThemeButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto& p = familyPalette (*this);
    const float ox = (float) (getWidth() - 16) / 2.0f;
    const float oy = (float) (getHeight() - 16) / 2.0f;

    g.setColour (highlighted || down ? p.text : p.textDim);
    g.drawEllipse (ox + 0.75f, oy + 0.75f, 14.5f, 14.5f, 1.5f);

    juce::Path half;
    // JUCE measures angles clockwise from the top, so 0 to pi is the right half.
    half.addPieSegment (ox + 2.5f, oy + 2.5f, 11.0f, 11.0f, 0.0f, juce::MathConstants<float>::pi, 0.0f);
    g.fillPath (half);
}

} // namespace family
