/*
 * Lays out and draws a strip with an input knob, an output knob, a bypass button and, where the
 * host offers it, a gain match button with a decibel reading beside it. Attachments tie these
 * controls to the host's parameter state in both directions. A timer polls the host's dark setting
 * and has the reading repainted, while paint fetches the number itself from an atomic in the
 * host's stage. The layout made in resized also fixes matchArea, which paint and the timer both
 * use.
 */
#include "family/ui/IoStrip.h"

#include "family/IoHost.h"
#include "family/IoStage.h"
#include "family/ui/FamilyFont.h"

#include <cmath>

namespace family
{

namespace
{
    constexpr const char* inKnobHelp =
        "Input gain: turns the sound up or down before this plug-in hears it. Double-click to go back to where it "
        "starts.";
    constexpr const char* outKnobHelp =
        "Output gain: turns what comes out of this plug-in up or down. Double-click for 0 dB.";
    constexpr const char* matchHelp =
        "Gain match: keeps the output as loud as the sound that came in, so that when you change settings you hear "
        "what they do to the sound and not just a change in loudness. It makes up for In and for whatever the "
        "plug-in does. Out is yours to trim on top.";
    constexpr const char* bypassHelp =
        "Bypass: plays the sound as it came in, without this plug-in (it stays in time with the other tracks). Your "
        "music software's own bypass button for this plug-in does the same.";

    // These widths must equal the sums laid out in resized: 80 for the match button, 8 gap, 66 for
    // the reading, 20 gap and 84 for bypass make 258; bypass alone makes 84.
    constexpr int groupWidthWithMatch = 258;
    constexpr int groupWidthWithoutMatch = 84;
    constexpr int switchHeight = 28;

    void styleKnob (juce::Slider& knob, const char* help)
    {
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        // The text box takes the slider's tooltip when it is made, so the
        // tooltip goes first: hovering the number then shows the same help.
        knob.setTooltip (help);
        knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 56, 16);
        // The gain parameters' own texts carry the unit.
        knob.setNumDecimalPlacesToDisplay (1);
        // Zero is the starting choice for both knobs; the constructor then replaces it for In if
        // that parameter is found.
        knob.setDoubleClickReturnValue (true, 0.0);
        knob.setWantsKeyboardFocus (false);
    }
} // namespace

//==============================================================================
juce::Colour stripOutline (const FamilyPalette& palette, bool highlighted)
{
    return highlighted ? palette.text.withAlpha ((juce::uint8) 0xcc) : palette.textDim.withAlpha ((juce::uint8) 0xcc);
}

void StripLook::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    // Only the off state is drawn here, as an outline; the on state keeps the family's usual
    // drawing.
    if (button.getToggleState())
    {
        FamilyLookAndFeel::drawToggleButton (g, button, highlighted, down);
        return;
    }
    const auto pill = pillArea (button);
    g.setColour (stripOutline (palette, highlighted));
    g.drawRoundedRectangle (pill, pill.getHeight() / 2.0f, 1.3f);
    g.setColour (palette.text.withAlpha ((juce::uint8) 0xbf));
    g.setFont (familyFont (13.0f, false));
    g.drawText (button.getButtonText(), pill, juce::Justification::centred, true);
}

void BypassToggle::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    // The palette comes through the look-and-feel inherited from the strip, so a change of theme
    // there shows here too.
    const auto& p = familyPalette (*this);
    const auto pill = pillArea (*this);
    const float corner = pill.getHeight() / 2.0f;

    juce::Colour textColour;
    if (getToggleState())
    {
        // Bypass draws its own on state to get the warning colour, with onAccent for text that
        // stays readable on it.
        g.setColour (p.warning);
        g.fillRoundedRectangle (pill, corner);
        textColour = p.onAccent;
    }
    else
    {
        g.setColour (stripOutline (p, highlighted));
        g.drawRoundedRectangle (pill, corner, 1.3f);
        textColour = p.text.withAlpha ((juce::uint8) 0xbf);
    }

    g.setColour (textColour);
    g.setFont (familyFont (13.0f, false));
    g.drawText (getButtonText(), pill, juce::Justification::centred, true);
}

//==============================================================================
IoStrip::IoStrip (IoHost& hostIn)
    : host (hostIn)
    , inAttachment (host.ioState(), "inGain", inKnob)
    , outAttachment (host.ioState(), host.ioOutputId(), outKnob)
{
    look.setDark (false);
    // The attachment writes the button's toggle state to the parameter on a click, so the click
    // has to flip that state.
    bypassButton.setClickingTogglesState (true);

    setLookAndFeel (&look);
    look.setDark (host.ioDark());

    styleKnob (inKnob, inKnobHelp);
    styleKnob (outKnob, outKnobHelp);
    // In goes back to where it starts, which is its parameter's default.
    if (auto* inGain = host.ioState().getParameter ("inGain"))
        inKnob.setDoubleClickReturnValue (true, inGain->convertFrom0to1 (inGain->getDefaultValue()));
    addAndMakeVisible (inKnob);
    addAndMakeVisible (outKnob);

    if (host.ioHasMatch())
    {
        matchButton.setClickingTogglesState (true);
        matchButton.setWantsKeyboardFocus (false);
        matchButton.setTooltip (matchHelp);
        addAndMakeVisible (matchButton);
        matchAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
            host.ioState(), "gainMatch", matchButton);
    }
    else
    {
        // The button becomes a hidden child without an attachment, so the gainMatch parameter is
        // never asked for on a host that has no match.
        addChildComponent (matchButton);
    }

    bypassButton.setWantsKeyboardFocus (false);
    bypassButton.setMouseClickGrabsKeyboardFocus (false);
    bypassButton.setTooltip (bypassHelp);
    addAndMakeVisible (bypassButton);
    bypassAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (host.ioState(), "bypass", bypassButton);

    setOpaque (true); // the background fills it whole
    // The knobs and buttons are children by now, so this one call reaches them with the theme set
    // above.
    sendLookAndFeelChange();
    startTimer (tickMs);
}

IoStrip::~IoStrip()
{
    stopTimer();
    // Detaches the strip from look, a member that is destroyed with it; JUCE does not allow a
    // look-and-feel to go while a component still uses it.
    setLookAndFeel (nullptr);
}

bool IoStrip::showsMatch() const
{
    // The host is asked as well as the button, so a strip without match shows no reading whatever
    // the hidden button's state.
    return host.ioHasMatch() && matchButton.getToggleState();
}

juce::String IoStrip::matchText (float db)
{
    // The sign is put on by hand, with the true minus character U+2212, so the number is formatted
    // from its absolute value: -2.5 gives "−2.5 dB" and 0 gives "+0.0 dB".
    const juce::String sign = db >= 0.0f ? juce::String ("+") : juce::String::charToString ((juce::juce_wchar) 0x2212);
    return sign + juce::String (std::abs (db), 1) + " dB";
}

void IoStrip::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    inKnob.setBounds (4, 6, 56, h - 18);
    // Clear of the window's resize grip in the corner below it.
    outKnob.setBounds (w - 76, 6, 56, h - 18);

    const bool withMatch = host.ioHasMatch();
    const int groupWidth = withMatch ? groupWidthWithMatch : groupWidthWithoutMatch;
    // The group is centred between the strip's edges. At a width of 600 with match, x0 is 171: the
    // button spans 171 to 251, the reading 259 to 325 and bypass 345 to 429.
    const int x0 = (w - groupWidth) / 2;
    const int y0 = (h - switchHeight) / 2;
    if (withMatch)
    {
        matchButton.setBounds (x0, y0, 80, switchHeight);
        matchArea = { x0 + 88, y0, 66, switchHeight };
        bypassButton.setBounds (x0 + 174, y0, 84, switchHeight);
    }
    else
    {
        bypassButton.setBounds (x0, y0, 84, switchHeight);
    }
}

void IoStrip::paint (juce::Graphics& g)
{
    const auto& p = look.palette;
    // The strip is declared opaque, so JUCE paints nothing behind it and this fill must cover
    // every pixel.
    g.fillAll (p.backgroundBottom);
    g.setColour (p.textDim.withAlpha ((juce::uint8) 0x29));
    g.fillRect (0, 0, getWidth(), 1);

    // Each knob's name beside it, in the meters' style, so the two are told apart.
    g.setColour (p.textDim);
    g.setFont (familyFont (10.5f, false).withExtraKerningFactor (0.14f));
    // Centres the 14 pixel high name on the dial, leaving out the 16 pixel text box below it. For
    // a knob at y 6 with height 52 that is 6 + 18 - 7 = 17.
    const int nameY = inKnob.getY() + (inKnob.getHeight() - 16) / 2 - 7;
    g.drawText ("IN", juce::Rectangle<int> (inKnob.getRight() + 2, nameY, 28, 14), juce::Justification::centredLeft,
                false);
    g.drawText ("OUT", juce::Rectangle<int> (outKnob.getX() - 30, nameY, 28, 14), juce::Justification::centredRight,
                false);

    if (!showsMatch())
        return;

    g.setColour (p.text.withAlpha ((juce::uint8) 0xcc));
    g.setFont (familyFont (12.0f, true));
    // A relaxed load is enough, since this one number is shown alone and no other data depends on
    // it.
    g.drawText (matchText (host.ioStage().shownMatchDb.load (std::memory_order_relaxed)), matchArea,
                juce::Justification::centredLeft, true);
}

void IoStrip::timerCallback()
{
    // Comparing first keeps a full repaint and a look-and-feel change to the ticks on which the
    // theme really differs.
    if (look.dark != host.ioDark())
    {
        look.setDark (host.ioDark());
        repaint();
        sendLookAndFeelChange();
    }

    // Once more on the tick after Gain Match went off, so the last reading
    // does not stay on screen.
    const bool shown = showsMatch();
    if (shown || readoutShown)
        repaint (matchArea.getIntersection (getLocalBounds()));
    // Stored after the test, so that the tick which first sees match off still finds true here and
    // clears the area; the next one repaints nothing.
    readoutShown = shown;
}

} // namespace family
