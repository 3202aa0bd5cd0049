// The family's typeface, palette, colour ids and theme state, and a gallery
// of the whole kit in both themes for people to look at.

#include "family/ui/FamilyFont.h"
#include "family/ui/FloatingCard.h"
#include "family/ui/HelpButton.h"
#include "family/ui/SegmentedSwitch.h"
#include "family/ui/SharedSettings.h"
#include "family/ui/ThemeButton.h"
#include "family/ui/ThemeState.h"
#include "tests/gui/GuiTest.h"

using namespace guitest;

namespace
{
using Look = guitest::GuiTest;

// Compares typeface pointers as well as names, because an Inter installed on the machine would
// match by name without being the embedded face.
TEST_F (Look, EveryTextIsSetInTheEmbeddedInter)
{
    const std::tuple<bool, const char*> weights[] = { { false, "Regular" }, { true, "Light" } };
    for (const auto& [light, style] : weights)
    {
        const auto font = family::familyFont (13.0f, light);
        EXPECT_EQ (font.getTypefacePtr(), family::familyTypeface (light)) << style;
        EXPECT_EQ (font.getTypefaceName(), "Inter") << style;
        EXPECT_EQ (font.getTypefaceStyle(), style);
        EXPECT_FLOAT_EQ (font.getHeight(), 13.0f) << style;
        // Eleven letters at height 13 must average more than about 2.7 units each. A face that
        // loaded with the right name but without glyphs would pass the checks above and fail here.
        EXPECT_GT (juce::GlyphArrangement::getStringWidth (font, "Forgiveness"), 30.0f)
            << style << ": the face has glyphs";
    }
    EXPECT_NE (family::familyTypeface (true), family::familyTypeface (false));

    // Labels, and the texts JUCE draws itself (tooltips, menus, text fields),
    // whatever look-and-feel asks for them.
    family::FamilyLookAndFeel look;
    juce::Label label;
    EXPECT_EQ (look.getLabelFont (label).getTypefacePtr(), family::familyTypeface (true));
    // No typeface name is passed, so this goes through JUCE's default font lookup and not through
    // the look declared above.
    EXPECT_EQ (juce::Font (juce::FontOptions (15.0f)).getTypefacePtr()->getName(), "Inter");
    juce::LookAndFeel_V4 plain;
    EXPECT_EQ (plain.getPopupMenuFont().getTypefacePtr()->getName(), "Inter");
}

TEST_F (Look, AComponentIsDrawnWithItsFamilyLookOrElseTheLightPalette)
{
    Stage stage (100, 40, true);
    // Neither component gets a look of its own. Inside inherits the stage's through its parent,
    // while outside has no parent to ask and shows the light fallback.
    juce::Component inside, outside;
    stage.addChildComponent (inside);
    EXPECT_EQ (family::familyPalette (inside).accent, juce::Colour (family::FamilyColours::accent.dark));
    EXPECT_EQ (family::familyPalette (outside).accent, juce::Colour (family::FamilyColours::accent.light));

    stage.setDark (false);
    EXPECT_EQ (family::familyPalette (inside).accent, juce::Colour (family::FamilyColours::accent.light));

    // A look set directly on a component comes before its parent's, so inside is now drawn with
    // one that carries no family palette.
    juce::LookAndFeel_V4 other;
    inside.setLookAndFeel (&other);
    EXPECT_EQ (family::familyPalette (inside).accent, juce::Colour (family::FamilyColours::accent.light));
    // The look is declared after inside and so destroyed first. JUCE asserts when a look is
    // destroyed while a component still uses it, so it is detached here.
    inside.setLookAndFeel (nullptr);
}

TEST_F (Look, ANewLookIsLightAndSetDarkSwitchesPaletteAndColourIds)
{
    family::FamilyLookAndFeel look;
    EXPECT_FALSE (look.dark);
    EXPECT_EQ (look.palette.backgroundTop, juce::Colour (family::FamilyColours::backgroundTop.light))
        << "never a zeroed palette";
    EXPECT_FLOAT_EQ (look.palette.shadowDepth, 1.0f);

    // Dark comes first because a new look is already light. Going back to light then shows that no
    // colour id keeps its dark value.
    for (const bool dark : { true, false })
    {
        look.setDark (dark);
        const auto& p = look.palette;
        EXPECT_EQ (look.dark, dark);
        EXPECT_EQ (p.accent,
                   juce::Colour (dark ? family::FamilyColours::accent.dark : family::FamilyColours::accent.light));
        EXPECT_FLOAT_EQ (p.shadowDepth, dark ? 3.2f : 1.0f);

        // Expected colours are taken from the current palette, so the ids must be set again on
        // each switch. The alphas 0x40 and 0x4c are about 25% and 30% opacity.
        const std::pair<int, juce::Colour> ids[] = {
            { juce::Slider::textBoxTextColourId, p.textDim },
            { juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack },
            { juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack },
            { juce::Slider::textBoxHighlightColourId, p.accent.withAlpha ((juce::uint8) 0x40) },
            { juce::Label::textColourId, p.textDim },
            { juce::TextEditor::textColourId, p.text },
            { juce::TextEditor::backgroundColourId, p.line },
            { juce::TextEditor::highlightColourId, p.accent.withAlpha ((juce::uint8) 0x4c) },
            { juce::CaretComponent::caretColourId, p.accent },
        };
        for (const auto& [id, colour] : ids)
            EXPECT_EQ (look.findColour (id), colour) << std::hex << id << (dark ? " dark" : " light");
    }
}

using Theme = guitest::GuiTest;

TEST_F (Theme, TheProjectsChoiceWinsOverTheFallback)
{
    struct Case
    {
        int stored; // -1: the project holds no choice
        bool fallback, dark;
    };
    // All six pairings of three stored states and two fallbacks. For example, { 0, true, false }
    // is a project that stored light while the fallback is dark, and light wins.
    const Case cases[] = { { -1, false, false }, { -1, true, true },  { 0, true, false },
                           { 1, false, true },   { 0, false, false }, { 1, true, true } };
    for (const auto& c : cases)
    {
        juce::ValueTree tree ("STATE");
        // For -1 the property stays absent, which has to be told apart from a stored false: only
        // absence lets the fallback decide.
        if (c.stored >= 0)
            tree.setProperty ("darkMode", c.stored == 1, nullptr);
        const family::ThemeState theme{ tree, c.fallback };
        EXPECT_EQ (theme.isDark(), c.dark) << c.stored << " / " << c.fallback;
    }
}

TEST_F (Theme, AFlipIsThisProjectsChoiceAndTheDefaultOfInstancesMadeAfterIt)
{
    // ValueTree is a handle to shared data, so what the theme writes to its tree can be read back
    // through these variables.
    juce::ValueTree first ("STATE"), alreadyOpen ("STATE");
    family::ThemeState a{ first, family::ThemeState::fallbackFromSettings ("Vorn", "Vorn") };
    // Must be made before the flip. Its tree holds no choice, so it rests on the fallback read
    // here; made later, it would start dark.
    const family::ThemeState b{ alreadyOpen, family::ThemeState::fallbackFromSettings ("Vorn", "Vorn") };
    ASSERT_FALSE (a.isDark());

    // A flip returns the new state and reaches three places, checked in turn: the project's tree,
    // the instance's own fallback and the shared settings.
    EXPECT_TRUE (a.flip());
    EXPECT_TRUE (a.isDark());
    EXPECT_TRUE (static_cast<bool> (first.getProperty ("darkMode")));
    EXPECT_TRUE (a.fallback);
    // The default passed is the opposite of the expected value, so a missing key fails the check.
    // The last line of the test does the same with true.
    EXPECT_TRUE (family::readBoolSetting (family::sharedSettingsOptions(), "darkMode", false));
    EXPECT_FALSE (b.isDark()) << "an instance already open keeps its theme";

    juce::ValueTree later ("STATE"), laterWithProject ("STATE");
    laterWithProject.setProperty ("darkMode", false, nullptr);
    EXPECT_TRUE ((family::ThemeState{ later, family::ThemeState::fallbackFromSettings ("Vorn", "Vorn") }.isDark()));
    EXPECT_FALSE (
        (family::ThemeState{ laterWithProject, family::ThemeState::fallbackFromSettings ("Vorn", "Vorn") }.isDark()))
        << "unless its project stored a theme";

    // Flipping back stores an explicit false in the shared settings; it does not just remove the
    // key.
    EXPECT_FALSE (a.flip());
    EXPECT_FALSE (a.isDark());
    EXPECT_FALSE (family::readBoolSetting (family::sharedSettingsOptions(), "darkMode", true));
}

// Every piece of the kit on one board, for a person to look at.
class Gallery : public Stage
{
public:
    explicit Gallery (bool dark) : Stage (560, 300, dark)
    {
        for (auto* c : std::initializer_list<juce::Component*>{ &mode, &theme, &help, &learn, &undo, &eq, &sup,
                                                                &strength, &inGain, &outGain, &caption })
            addAndMakeVisible (c);
        mode.labels = { "Music", "Speech" };
        mode.setBounds (300, 18, 150, 28);
        theme.setBounds (462, 18, 28, 28);
        help.setBounds (490, 18, 28, 28);
        undo.getProperties().set ("quiet", true);
        learn.setBounds (40, 190, 96, 32);
        undo.setBounds (144, 190, 70, 32);
        eq.setToggleState (true, juce::dontSendNotification);
        eq.setBounds (40, 240, 52, 24);
        sup.setBounds (100, 240, 100, 24);
        // The range has to come before the value, since a slider clamps to its current range: with
        // JUCE's default of 0 to 10, 70 would end up as 10.
        strength.setRange (0, 100);
        strength.setValue (70);
        strength.setBounds (230, 192, 230, 28);
        for (auto* knob : { &inGain, &outGain })
        {
            knob->setRange (-24, 24);
            knob->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 60, 16);
            knob->setNumDecimalPlacesToDisplay (1);
        }
        // Only this knob is moved. The other stays at 0, the middle of -24 to 24, so the board
        // shows both a centred and an offset knob.
        inGain.setValue (6);
        inGain.setBounds (40, 60, 70, 86);
        outGain.setBounds (120, 60, 70, 86);
        caption.setBounds (240, 70, 200, 20);
    }

    void paint (juce::Graphics& g) override
    {
        g.setGradientFill (juce::ColourGradient::vertical (look.palette.backgroundTop, 0, look.palette.backgroundBottom,
                                                           (float) getHeight()));
        g.fillAll();
        // Drawn in the parent's paint, so it lies behind the child controls. It spans x 26 to 496
        // and y 176 to 276, enclosing the buttons, toggles and strength slider.
        family::drawFloatingCard (g, look, { 26.0f, 176.0f, 470.0f, 100.0f });
    }

    // The look lives in the Stage base, which is built before these members and destroyed after
    // them, so it outlasts the controls drawn with it.
    family::SegmentedSwitch mode;
    family::ThemeButton theme;
    family::HelpButton help;
    juce::TextButton learn{ "Learn" }, undo{ "Undo" };
    juce::ToggleButton eq{ "EQ" }, sup{ "Suppressor" };
    juce::Slider strength{ juce::Slider::LinearHorizontal, juce::Slider::NoTextBox };
    juce::Slider inGain{ juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow };
    juce::Slider outGain{ juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow };
    juce::Label caption{ "caption", "Forgiveness 3 dB, Average 5 s" };
};

TEST_F (Look, TheWholeKitInBothThemes)
{
    for (const bool dark : { false, true })
    {
        Gallery gallery (dark);
        const auto& p = gallery.look.palette;
        // At scale 2 the 560 by 300 board becomes a 1120 by 600 image. The probes are given the
        // same scale, so their points stay in board coordinates.
        const auto image = render (gallery, dark ? "dark" : "light", 2.0f);
        // Rows 1 and 298 lie just inside the ends of the gradient, so the colours are slightly
        // blended and a tolerance of 4 is allowed.
        EXPECT_TRUE (near (probe (image, 1, 1, 2.0f), p.backgroundTop, 4)) << dark;
        EXPECT_TRUE (near (probe (image, 1, 298, 2.0f), p.backgroundBottom, 4)) << dark;
        // Bounds origin plus an offset: (497, 32) is 7 in from the help button's left edge at half
        // its height. The Learn probe is built the same way, near the left edge to keep off the
        // centred text.
        EXPECT_TRUE (near (probe (image, 490 + 7, 18 + 14, 2.0f), p.accent)) << dark << ": help is on";
        EXPECT_TRUE (near (probe (image, 40 + 10, 190 + 16, 2.0f), p.accent)) << dark << ": Learn";
        // The caption sets no colour itself, so this shows the lookup reaching the gallery's look
        // through the parent.
        EXPECT_EQ (gallery.caption.findColour (juce::Label::textColourId), p.textDim);
    }
}
} // namespace
