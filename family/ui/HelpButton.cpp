/*
 * Draws the help switch and flips the shared setting on a click; the button keeps no state of its
 * own, so each paint asks helpOn() which form to draw.
 */
#include "family/ui/HelpButton.h"

#include "family/ui/FamilyFont.h"
#include "family/ui/FamilyPalette.h"
#include "family/ui/HelpSetting.h"

namespace family
{

HelpButton::HelpButton() : juce::Button ("help")
{
    setTooltip ("Pop-up help: on or off");
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
    // toggleHelp() updates the cache that paintButton() reads but repaints nothing, so the repaint
    // has to follow it.
    onClick = [this]
    {
        toggleHelp();
        repaint();
    };
}

HelpButton::~HelpButton() = default;

void HelpButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto& p = familyPalette (*this);
    constexpr float diameter = 18.0f;
    const float x0 = ((float) getWidth() - diameter) / 2.0f;
    const float y0 = ((float) getHeight() - diameter) / 2.0f;

    juce::Colour mark;
    if (helpOn())
    {
        g.setColour (p.accent);
        g.fillEllipse (x0, y0, diameter, diameter);
        mark = p.onAccent;
    }
    else
    {
        mark = highlighted || down ? p.text : p.textDim;
        g.setColour (mark);
        // Insetting by half the 1.5 pixel stroke keeps the circle's outer edge at 18 pixels, the
        // same size as the filled disc.
        g.drawEllipse (x0 + 0.75f, y0 + 0.75f, diameter - 1.5f, diameter - 1.5f, 1.5f);
    }

    g.setColour (mark);
    g.setFont (familyFont (13.0f, false));
    g.drawText ("?", juce::Rectangle<int> (juce::roundToInt (x0), juce::roundToInt (y0), 18, 18),
                juce::Justification::centred, false);
}

} // namespace family
