// The I/O strip as a person meets it: knobs and switches bound to the
// processor's parameters both ways, the gain-match readout, the Bypass
// switch's colours, the layout with and without Gain Match, and the theme.

#include "family/ui/IoStrip.h"
#include "plugin/PluginProcessor.h"
#include "tests/gui/GuiTest.h"
#include "tests/gui/StubProcessors.h"
#include "tests/support/Signals.h"

#include <optional>
#include <thread>

using namespace guitest;

namespace
{
class Strip : public GuiTest
{
protected:
    Strip() { strip.setBounds (0, 0, 1228, 78); }

    CorvanelProcessor processor;
    family::IoStrip strip{ processor };

    // The theme chosen as the theme button does, and the strip's palette after its next tick.
    const family::FamilyPalette& useTheme (bool dark)
    {
        processor.parameters.state.setProperty ("darkMode", dark, nullptr);
        strip.timerCallback();
        EXPECT_EQ (strip.look.dark, dark);
        return strip.look.palette;
    }
};

TEST_F (Strip, LaysOutKnobsAndACentredGroupOfSwitches)
{
    // (1228 − 258) / 2 = 485, (78 − 28) / 2 = 25.
    EXPECT_EQ (strip.inKnob.getBounds(), juce::Rectangle<int> (4, 6, 56, 60));
    EXPECT_EQ (strip.outKnob.getBounds(), juce::Rectangle<int> (1152, 6, 56, 60));
    EXPECT_EQ (strip.matchButton.getBounds(), juce::Rectangle<int> (485, 25, 80, 28));
    EXPECT_EQ (strip.matchArea, juce::Rectangle<int> (573, 25, 66, 28));
    EXPECT_EQ (strip.bypassButton.getBounds(), juce::Rectangle<int> (659, 25, 84, 28));
    EXPECT_TRUE (strip.matchButton.isVisible());

    for (auto* knob : { &strip.inKnob, &strip.outKnob })
    {
        EXPECT_EQ (knob->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (knob->getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_EQ (knob->getTextBoxWidth(), 56);
        EXPECT_EQ (knob->getTextBoxHeight(), 16);
        EXPECT_TRUE (knob->isTextBoxEditable());
        EXPECT_FALSE (knob->getWantsKeyboardFocus());
        EXPECT_TRUE (knob->isDoubleClickReturnEnabled());
        EXPECT_EQ (knob->getDoubleClickReturnValue(), 0.0);
        EXPECT_EQ (knob->getTextFromValue (-3.25), "-3.2 dB");
    }
    EXPECT_TRUE (strip.inKnob.getTooltip().startsWith ("Input gain: "));
    EXPECT_TRUE (strip.outKnob.getTooltip().startsWith ("Output gain: "));
    EXPECT_TRUE (strip.matchButton.getTooltip().startsWith ("Gain match: "));
    EXPECT_TRUE (strip.bypassButton.getTooltip().startsWith ("Bypass: "));
    EXPECT_FALSE (strip.bypassButton.getWantsKeyboardFocus());
    EXPECT_FALSE (strip.bypassButton.getMouseClickGrabsKeyboardFocus());

    render (strip, "layout", 2.0f);
}

TEST_F (Strip, WithoutGainMatchOnlyBypassSitsInTheMiddle)
{
    BareIoHost host;
    family::IoStrip bare (host);
    bare.setBounds (0, 0, 1000, 78);

    EXPECT_FALSE (bare.matchButton.isVisible());
    EXPECT_EQ (bare.matchAttachment, nullptr);
    EXPECT_EQ (bare.bypassButton.getBounds(), juce::Rectangle<int> (458, 25, 84, 28));

    // The output knob follows the id the host names.
    automate (host.state, "level", -4.0f);
    EXPECT_FLOAT_EQ ((float) bare.outKnob.getValue(), -4.0f);

    // Even with the switch on, nothing is written where the readout would be.
    bare.matchButton.setToggleState (true, juce::dontSendNotification);
    host.stage.shownMatchDb.store (-3.2f);
    const auto image = render (bare, "no-match", 1.0f);
    const auto fill = bare.look.palette.backgroundBottom;
    EXPECT_TRUE (near (strongestInk (image, { 300, 20, 150, 40 }, fill), fill));
}

TEST_F (Strip, HostAutomationMovesTheControls)
{
    // As a host automates: from another thread, seen after the message loop ran.
    std::thread automation (
        [this]
        {
            automate (processor.parameters, "inGain", 6.0f);
            automate (processor.parameters, "outGain", -12.5f);
            automate (processor.parameters, "gainMatch", 1.0f);
            automate (processor.parameters, "bypass", 1.0f);
        });
    automation.join();

    EXPECT_TRUE (pumpUntil (
        [&]
        {
            return strip.inKnob.getValue() == 6.0 && strip.outKnob.getValue() == -12.5 &&
                   strip.matchButton.getToggleState() && strip.bypassButton.getToggleState();
        },
        2000));
    EXPECT_EQ (strip.inKnob.getTextFromValue (strip.inKnob.getValue()), "6.0 dB");

    automate (processor.parameters, "bypass", 0.0f);
    EXPECT_FALSE (strip.bypassButton.getToggleState());
}

TEST_F (Strip, ClicksAndDragsChangeTheParameters)
{
    DesktopWindow window (strip);

    window.click (window.at (strip.bypassButton, 42.0f, 14.0f));
    EXPECT_EQ (valueOf (processor.parameters, "bypass"), 1.0f);
    window.click (window.at (strip.bypassButton, 42.0f, 14.0f));
    EXPECT_EQ (valueOf (processor.parameters, "bypass"), 0.0f);

    window.click (window.at (strip.matchButton, 40.0f, 14.0f));
    EXPECT_EQ (valueOf (processor.parameters, "gainMatch"), 1.0f);

    // Dragging a knob up turns it up.
    const auto knob = window.at (strip.inKnob, 28.0f, 22.0f);
    window.move (knob);
    window.press (knob);
    window.drag (knob + juce::Point<float> (0.0f, -10.0f));
    window.drag (knob + juce::Point<float> (0.0f, -40.0f));
    window.release (knob + juce::Point<float> (0.0f, -40.0f));
    EXPECT_GT (valueOf (processor.parameters, "inGain"), 1.0f);
    EXPECT_EQ (valueOf (processor.parameters, "outGain"), 0.0f);
}

TEST_F (Strip, ADoubleClickOrAnAltClickSetsAKnobToZero)
{
    DesktopWindow window (strip);
    struct Case
    {
        const char* id;
        juce::Slider& knob;
        bool alt;
    };
    const Case cases[] = { { "inGain", strip.inKnob, false },
                           { "outGain", strip.outKnob, false },
                           { "inGain", strip.inKnob, true },
                           { "outGain", strip.outKnob, true } };
    for (const auto& c : cases)
    {
        automate (processor.parameters, c.id, 7.5f);
        ASSERT_EQ (c.knob.getValue(), 7.5) << c.id;
        const auto onKnob = window.at (c.knob, 28.0f, 22.0f);
        if (c.alt)
            window.click (onKnob, juce::ModifierKeys (juce::ModifierKeys::altModifier));
        else
            window.doubleClick (onKnob);
        EXPECT_EQ (valueOf (processor.parameters, c.id), 0.0f) << c.id << (c.alt ? " alt-click" : " double-click");
    }

    // A plain click leaves the value where it is.
    automate (processor.parameters, "inGain", 7.5f);
    window.click (window.at (strip.inKnob, 28.0f, 22.0f));
    EXPECT_EQ (valueOf (processor.parameters, "inGain"), 7.5f);
}

TEST_F (Strip, AKnobsNumberCanBeTypedIn)
{
    DesktopWindow window (strip);
    window.click (window.at (strip.outKnob, 28.0f, 52.0f));
    juce::TextEditor* editor = nullptr;
    for (auto* child : strip.outKnob.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            editor = label->getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_TRUE (editor->hasKeyboardFocus (false));
    editor->selectAll();
    for (const char c : juce::String ("-4.5"))
        window.key (juce::KeyPress (c, {}, (juce::juce_wchar) c));
    // The look of the open text box: its own colours, not JUCE's dark defaults.
    const auto& p = strip.look.palette;
    const auto image = render (strip, "typing", 2.0f);
    const auto box = (editor->getScreenBounds() - strip.getScreenPosition()) * 2;
    EXPECT_TRUE (near (image.getPixelAt (box.getRight() - 6, box.getCentreY()), p.line));
    EXPECT_TRUE (near (strongestInk (image, box.reduced (4, 2).withWidth (box.getWidth() / 2), p.line), p.text, 40));

    // The text editor hands Return over through the message loop.
    window.key (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (pumpUntil ([&] { return valueOf (processor.parameters, "outGain") == -4.5f; }, 1000));
    EXPECT_EQ (strip.outKnob.getTextFromValue (strip.outKnob.getValue()), "-4.5 dB");
}

TEST_F (Strip, TheReadoutWritesTheCorrectionWhileGainMatchIsOn)
{
    struct Case
    {
        float db;
        const char* text;
    };
    const Case cases[] = {
        { 0.0f, "+0.0 dB" },
        { -3.2f, "\xe2\x88\x92"
                 "3.2 dB" },
        { 6.04f, "+6.0 dB" },
        { -24.0f, "\xe2\x88\x92"
                  "24.0 dB" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (family::IoStrip::matchText (c.db), juce::String::fromUTF8 (c.text)) << c.db;

    const auto& p = strip.look.palette;
    processor.io.shownMatchDb.store (-3.2f);
    auto image = render (strip, "match-off", 2.0f);
    const auto area = strip.matchArea * 2;
    EXPECT_TRUE (near (strongestInk (image, area, p.backgroundBottom), p.backgroundBottom));

    automate (processor.parameters, "gainMatch", 1.0f);
    image = render (strip, "match-on", 2.0f);
    const auto ink = strongestInk (image, area, p.backgroundBottom);
    EXPECT_TRUE (near (ink, over (p.backgroundBottom, p.text.withAlpha ((juce::uint8) 0xcc)), 40))
        << ink.toDisplayString (true);
    // Left-aligned: the text starts at the area's left edge and leaves its right end empty.
    EXPECT_FALSE (near (strongestInk (image, area.withWidth (20), p.backgroundBottom), p.backgroundBottom));
    EXPECT_TRUE (near (strongestInk (image, area.withTrimmedLeft (area.getWidth() - 12), p.backgroundBottom),
                       p.backgroundBottom));
}

TEST_F (Strip, TheReadoutSettlesAtTheCorrectionForTheInputGain)
{
    // In at +6 dB with Gain Match on and the chain neutral (no plan): four
    // seconds of a 1 kHz tone, then the strip's own tick.
    constexpr double rate = 48000.0;
    constexpr int blockSize = 480;
    automate (processor.parameters, "inGain", 6.0f);
    automate (processor.parameters, "gainMatch", 1.0f);
    processor.prepareToPlay (rate, blockSize);
    const auto tone = testing_support::sine (1000.0, rate, blockSize, 0.25);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int block = 0; block < 400; ++block)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, tone.data(), blockSize);
        processor.processBlock (buffer, midi);
    }
    EXPECT_NEAR (processor.io.shownMatchDb.load(), -6.0f, 0.05f);
    EXPECT_EQ (family::IoStrip::matchText (processor.io.shownMatchDb.load()), juce::String::fromUTF8 ("\xe2\x88\x92"
                                                                                                      "6.0 dB"));
    strip.timerCallback();
    render (strip, "settled", 2.0f);

    processor.releaseResources();
}

TEST_F (Strip, BypassTurnsRedWhenOn)
{
    for (const bool dark : { false, true })
    {
        const auto& p = useTheme (dark);
        const auto theme = juce::String (dark ? "dark" : "light");
        const auto bypass = strip.bypassButton.getBounds() * 2;
        const auto inside = [&] (const juce::Image& image)
        { return image.getPixelAt (bypass.getX() + 20, bypass.getCentreY()); };
        const auto edge = [&] (const juce::Image& image)
        { return image.getPixelAt (bypass.getCentreX(), bypass.getY() + 2); };

        automate (processor.parameters, "bypass", 0.0f);
        auto image = render (strip, "bypass-off-" + theme, 2.0f);
        EXPECT_TRUE (near (inside (image), p.backgroundBottom)) << theme;
        EXPECT_TRUE (near (edge (image), over (p.backgroundBottom, family::stripOutline (p, false)), 24)) << theme;

        automate (processor.parameters, "bypass", 1.0f);
        image = render (strip, "bypass-on-" + theme, 2.0f);
        EXPECT_TRUE (near (inside (image), p.warning)) << theme;
        EXPECT_TRUE (near (strongestInk (image, bypass.reduced (30, 14), p.warning), p.onAccent, 40)) << theme;
    }
}

TEST_F (Strip, FollowsTheThemeOnItsTimer)
{
    EXPECT_FALSE (strip.look.dark);
    processor.parameters.state.setProperty ("darkMode", true, nullptr);
    EXPECT_TRUE (pumpUntil ([&] { return strip.look.dark; }, 1000));
    const auto image = render (strip, "dark", 1.0f);
    EXPECT_TRUE (near (probe (image, 300.0f, 40.0f), family::FamilyPalette::dark().backgroundBottom));
}

// The strip sits on the window's bottom colour: in either theme its knobs'
// tracks, their names and the unlit switches' outlines must stand out from
// it, and the Out value must stay clear of the window's resize grip.
TEST_F (Strip, EveryPartReadsInBothThemes)
{
    for (const bool dark : { false, true })
    {
        const auto& p = useTheme (dark);
        const auto theme = juce::String (dark ? "dark" : "light");
        const auto image = render (strip, "read-" + theme, 1.0f);
        const auto contrast = [&] (juce::Rectangle<int> area)
        { return distance (strongestInk (image, area, p.backgroundBottom), p.backgroundBottom); };

        // The track's lower ends, where the value arc at 0 dB never reaches. (The
        // palette's `line`, which these parts were drawn in, stands 11 apart
        // from the background in the light theme, and full `textDim` 95.)
        for (auto* knob : { &strip.inKnob, &strip.outKnob })
        {
            const auto k = knob->getBounds();
            EXPECT_GT (contrast ({ k.getX() + 10, k.getY() + 28, 12, 10 }), 30) << theme << ": knob track";
        }
        EXPECT_GT (contrast ({ strip.inKnob.getRight() + 2, 21, 28, 14 }), 60) << theme << ": the name IN";
        EXPECT_GT (contrast ({ strip.outKnob.getX() - 30, 21, 28, 14 }), 60) << theme << ": the name OUT";
        for (juce::Component* button :
             std::initializer_list<juce::Component*>{ &strip.matchButton, &strip.bypassButton })
        {
            const auto b = button->getBounds();
            EXPECT_GT (contrast (juce::Rectangle<int> (b.getCentreX() - 4, b.getY(), 8, 4)), 40)
                << theme << ": switch outline";
        }
    }

    // In the whole window at its natural size the grip is the shell's bottom-right 18 pixels.
    const auto outValue = strip.outKnob.getBounds().removeFromBottom (16);
    EXPECT_LE (outValue.getRight(), strip.getWidth() - 18);
}

} // namespace
