#pragma once

#include "family/ui/FamilyPalette.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace family
{

/** The family's look: buttons, toggles and sliders drawn as quiet pills in the
    palette, labels in the family's light face; everything else is
    LookAndFeel_V4's own. Each window part that uses it owns one as a member
    and keeps it in step with the theme by calling setDark(), then sending a
    look-and-feel change to its children.

    Message thread only, like all drawing. It holds no timers and no files and
    never repaints anything itself. Constructing one makes the family's
    typeface the default of JUCE's default look-and-feel, so texts that JUCE
    draws itself (tooltips, menus, text fields) use it too. */
class FamilyLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Starts light: a palette that is never left zeroed. */
    FamilyLookAndFeel();

    /** Fills the palette with the light or dark values and sets the colour ids
        of the slider text box, labels, text editors and the caret. */
    void setDark (bool shouldBeDark);

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;
    void drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down) override;
    juce::Font getLabelFont (juce::Label& label) override;
    void drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider) override;
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float startAngle,
                           float endAngle, juce::Slider& slider) override;
    int getSliderThumbRadius (juce::Slider& slider) override;

    FamilyPalette palette;
    bool dark = false;
};

/** A range that runs from below 0 to above 0 is drawn from its middle. */
bool isBipolar (const juce::Slider& slider);

/** The float rectangle (1, 1, max(w − 2, 0), max(h − 2, 0)) in which the
    family's pill-shaped controls are drawn. */
juce::Rectangle<float> pillArea (const juce::Component& component);

} // namespace family
