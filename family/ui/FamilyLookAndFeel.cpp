/*
 * Draws the buttons, toggles and sliders of a family window from one set of colours, and supplies
 * the label font and slider thumb sizes. setDark() fills the palette and JUCE's colour ids
 * together; the draw methods read the palette at each paint, so a theme change shows only after a
 * repaint. Buttons and toggles share pillArea() for their shape and ringArea() for accent
 * outlines, while both slider kinds finish with drawThumb(). A button's background and text are
 * separate calls that agree on its style through isQuiet().
 */
#include "family/ui/FamilyLookAndFeel.h"

#include "family/ui/FamilyFont.h"

#include <cmath>

namespace family
{

namespace
{
    constexpr float trackInset = 14.0f; // from each end of a linear slider's area to its track's ends
    constexpr float trackHalfHeight = 3.0f;

    // The owner marks a button by setting "quiet" in its properties; without it the button is
    // drawn filled. Changing the property does not repaint the button.
    bool isQuiet (const juce::Button& button)
    {
        return static_cast<bool> (button.getProperties().getWithDefault ("quiet", false));
    }

    // The rectangle half a pixel inside the pill, where outlines of accent
    // rings sit so that their stroke stays inside the control.
    juce::Rectangle<float> ringArea (juce::Rectangle<float> pill)
    {
        // The corner is fixed at 1.5 rather than taken from pill, so this fits only rectangles
        // starting at (1, 1), as pillArea() returns. An 80 by 30 button has a 78 by 28 pill and a
        // 77 by 27 ring.
        return { 1.5f, 1.5f, juce::jmax (pill.getWidth() - 1.0f, 0.0f), juce::jmax (pill.getHeight() - 1.0f, 0.0f) };
    }

    // Half the ring's height, 13.5 for a pill 28 high, so its ends are half circles like the
    // pill's.
    float ringRadius (juce::Rectangle<float> pill)
    {
        return juce::jmax ((pill.getHeight() - 1.0f) / 2.0f, 0.0f);
    }

    void fillRounded (juce::Graphics& g, juce::Rectangle<float> area, float radius, juce::Colour colour)
    {
        g.setColour (colour);
        g.fillRoundedRectangle (area, radius);
    }

    // A round thumb with its shadow and the accent dot in its middle.
    void drawThumb (juce::Graphics& g, const FamilyPalette& p, juce::Point<float> centre, float diameter,
                    float dotDiameter, float opacity, int shadowRadius, int shadowOffset)
    {
        juce::Path thumb;
        thumb.addEllipse (juce::Rectangle<float> (diameter, diameter).withCentre (centre));
        // The shadow goes first so that the disc covers its middle. drawShadow() changes the
        // context's colour, so the thumb's colour has to be set after it.
        drawShadow (g, thumb, opacity, shadowRadius, { 0, shadowOffset });
        g.setColour (p.thumb);
        g.fillPath (thumb);
        g.setColour (p.accent);
        g.fillEllipse (juce::Rectangle<float> (dotDiameter, dotDiameter).withCentre (centre));
    }
} // namespace

// A range that ends exactly at 0, such as -60 to 0, does not count and is drawn from its start.
bool isBipolar (const juce::Slider& slider)
{
    return slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0;
}

// The one pixel margin leaves room for a stroke centred on the pill's edge: a 1.3 pixel outline
// reaches 0.65 outside it.
juce::Rectangle<float> pillArea (const juce::Component& component)
{
    return { 1.0f, 1.0f, (float) juce::jmax (component.getWidth() - 2, 0),
             (float) juce::jmax (component.getHeight() - 2, 0) };
}

FamilyLookAndFeel::FamilyLookAndFeel()
{
    // Calling setDark() here, rather than only filling the palette, makes JUCE's colour ids match
    // it from the start.
    setDark (false);
    // Fonts asked for by JUCE's own drawing code resolve through the default
    // look-and-feel, whatever the component's; both get the family's face.
    setDefaultSansSerifTypeface (familyTypeface (false));
    juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypeface (familyTypeface (false));
}

void FamilyLookAndFeel::setDark (bool shouldBeDark)
{
    dark = shouldBeDark;
    palette = dark ? FamilyPalette::dark() : FamilyPalette::light();
    const auto& p = palette;

    setColour (juce::Slider::textBoxTextColourId, p.textDim);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    // The uint8 cast picks the 0 to 255 overload of withAlpha(), where 0x40 is about a quarter
    // opaque; a float would be read as 0 to 1.
    setColour (juce::Slider::textBoxHighlightColourId, p.accent.withAlpha ((juce::uint8) 0x40));
    setColour (juce::Label::textColourId, p.textDim);
    setColour (juce::TextEditor::textColourId, p.text);
    setColour (juce::TextEditor::backgroundColourId, p.line);
    setColour (juce::TextEditor::highlightColourId, p.accent.withAlpha ((juce::uint8) 0x4c));
    setColour (juce::CaretComponent::caretColourId, p.accent);

    // The field a slider's text box opens for typing takes these; without
    // them it shows JUCE's dark defaults, an opaque black field.
    setColour (juce::Label::textWhenEditingColourId, p.text);
    setColour (juce::Label::backgroundWhenEditingColourId, p.line);
    setColour (juce::Label::outlineWhenEditingColourId, p.accent);
}

void FamilyLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                              bool highlighted, bool down)
{
    const auto& p = palette;
    const auto pill = pillArea (button);
    const float radius = pill.getHeight() / 2.0f;

    if (isQuiet (button))
    {
        // Pressed wins over hovered. At rest the fill is fully transparent and only the ring
        // shows.
        const float fill = down ? 0.25f : (highlighted ? 0.15f : 0.0f);
        fillRounded (g, pill, radius, p.accent.withAlpha (fill));
        g.setColour (p.accent.withAlpha ((juce::uint8) 0xb2));
        g.drawRoundedRectangle (ringArea (pill), ringRadius (pill), 1.2f);
        return;
    }

    // Disabled is tested first, so hover and press cannot change a disabled button's colour.
    auto colour = p.accent;
    if (!button.isEnabled())
        colour = p.line;
    else if (down)
        colour = p.accent.darker (0.2f);
    else if (highlighted)
        colour = p.accent.brighter (0.1f);
    fillRounded (g, pill, radius, colour);
}

void FamilyLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto& p = palette;
    if (!button.isEnabled())
        g.setColour (p.textDim);
    else
        g.setColour (isQuiet (button) ? p.accent : p.onAccent);
    g.setFont (familyFont (13.0f, false));
    g.drawText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, true);
}

void FamilyLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool)
{
    const auto& p = palette;
    const auto pill = pillArea (button);

    if (button.getToggleState())
    {
        fillRounded (g, pill, pill.getHeight() / 2.0f, p.accent.withAlpha ((juce::uint8) (highlighted ? 0x3d : 0x2b)));
        g.setColour (p.accent);
        g.drawRoundedRectangle (ringArea (pill), ringRadius (pill), 1.3f);
        // Stays the current colour for the text drawn after both branches, so it must follow the
        // ring.
        g.setColour (p.text);
    }
    else
    {
        g.setColour (highlighted ? p.textDim : p.line);
        g.drawRoundedRectangle (pill, pill.getHeight() / 2.0f, 1.3f);
        g.setColour (p.text.withAlpha ((juce::uint8) 0xbf));
    }

    g.setFont (familyFont (13.0f, false));
    g.drawText (button.getButtonText(), pill, juce::Justification::centred, true);
}

// Slider text boxes are labels too and get this font. It ignores the label, so a label's own
// setFont() has no effect under this look.
juce::Font FamilyLookAndFeel::getLabelFont (juce::Label&)
{
    return familyFont (12.0f, true);
}

int FamilyLookAndFeel::getSliderThumbRadius (juce::Slider& slider)
{
    switch (slider.getSliderStyle())
    {
        case juce::Slider::LinearHorizontal:
        case juce::Slider::LinearBar:
        case juce::Slider::TwoValueHorizontal:
        case juce::Slider::ThreeValueHorizontal:
            return 14;
        default:
            // Half the width limits the radius on narrow sliders: 20 pixels wide gives 10.
            return juce::jmin (12, slider.getWidth() / 2);
    }
}

void FamilyLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float pos, float,
                                          float, juce::Slider::SliderStyle, juce::Slider& slider)
{
    const auto& p = palette;
    const float ty = (float) y + (float) height / 2.0f;
    const float m = (float) x + trackInset;
    const float e = (float) (x + width) - trackInset;
    const bool bipolar = isBipolar (slider);
    // With x 0 and width 200 the track runs from 14 to 186, so a bipolar fill starts at 100 and
    // any other at 14.
    const float origin = bipolar ? (m + e) / 2.0f : m;

    fillRounded (g, { m - 6.0f, ty - trackHalfHeight, (e - m) + 12.0f, 2.0f * trackHalfHeight }, 3.0f, p.line);

    // Ordering the two ends keeps the fill's width from going negative: with the origin at 100, a
    // pos of 60 fills 60 to 100 and 150 fills 100 to 150.
    const float from = juce::jmin (pos, origin);
    const float to = juce::jmax (pos, origin);
    fillRounded (g, { from, ty - trackHalfHeight, to - from, 2.0f * trackHalfHeight }, 3.0f,
                 p.accent.withAlpha ((juce::uint8) (dark ? 0xb2 : 0x8c)));

    if (bipolar)
        fillRounded (g, { origin - 0.75f, ty - 9.0f, 1.5f, 18.0f }, 0.75f, p.textDim.withAlpha ((juce::uint8) 0x80));

    drawThumb (g, p, { pos, ty }, 26.0f, 9.0f, shadowOpacity (p, 0.18f, 0.6f), 8, 2);
}

void FamilyLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float pos,
                                          float startAngle, float endAngle, juce::Slider& slider)
{
    const auto& p = palette;
    const float w = (float) juce::jmax (width - 12, 0);
    const float h = (float) juce::jmax (height - 12, 0);
    const float cx = (float) x + 6.0f + w / 2.0f;
    const float cy = (float) y + 6.0f + h / 2.0f;
    // Leaves room for the thumb, which is centred on the arc: a 52 pixel square gives r 18, and
    // the thumb's radius of 6 reaches 24 of the 26 pixels to the edge.
    const float r = juce::jmax (juce::jmin (w, h) / 2.0f - 2.0f, 0.0f);
    // pos is a proportion from 0 to 1, so zero is converted to one too, following the slider's
    // skew. An unskewed -12 to 12 range gives 0.5.
    const float origin = isBipolar (slider) ? (float) slider.valueToProportionOfLength (0.0) : 0.0f;
    const juce::PathStrokeType stroke (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path background;
    background.addCentredArc (cx, cy, r, r, 0.0f, startAngle, endAngle, true);
    // The knobs sit on the window's bottom colour, where `line` all but vanishes.
    g.setColour (p.textDim.withAlpha ((juce::uint8) 0x80));
    g.strokePath (background, stroke);

    const float a0 = startAngle + juce::jmin (pos, origin) * (endAngle - startAngle);
    const float a1 = startAngle + juce::jmax (pos, origin) * (endAngle - startAngle);
    // At the origin the arc has no length, so nothing is stroked.
    if (a1 - a0 > 0.001f)
    {
        juce::Path value;
        value.addCentredArc (cx, cy, r, r, 0.0f, a0, a1, true);
        g.setColour (p.accent);
        g.strokePath (value, stroke);
    }

    // JUCE measures arc angles clockwise from the top and y grows downwards, hence sine for x and
    // minus cosine for y: angle 0 puts the thumb straight above the centre.
    const float a = startAngle + pos * (endAngle - startAngle);
    drawThumb (g, p, { cx + r * std::sin (a), cy - r * std::cos (a) }, 12.0f, 5.0f, shadowOpacity (p, 0.16f, 0.6f), 5,
               1);
}

} // namespace family
