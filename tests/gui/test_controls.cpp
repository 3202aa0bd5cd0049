// The family look drawn as a person sees it: buttons, toggles, sliders, knobs,
// the floating card, the segmented switch and the theme button, probed at
// chosen points of images rendered at a known size and scale, in both themes,
// with their states reached through JUCE's own mouse events.

#include "family/ui/FloatingCard.h"
#include "family/ui/SegmentedSwitch.h"
#include "family/ui/ThemeButton.h"
#include "tests/gui/GuiTest.h"

#include <optional>

using namespace guitest;

namespace
{
using Controls = guitest::GuiTest;

// Sum of how much darker than the background a column of pixels is: a
// measure of a shadow's opacity that does not drown in byte rounding.
int darkening (const juce::Image& image, int x, int fromY, int toY, juce::Colour background)
{
    int sum = 0;
    for (int y = fromY; y < toY; ++y)
        sum += background.getGreen() - image.getPixelAt (x, y).getGreen();
    return sum;
}

bool isBipolarRange (const auto& c)
{
    return c.minimum < 0 && c.maximum > 0;
}

// A button 120 × 32 at (20, 14) of a 160 × 60 stage in a window, and the
// places the probes look at: inside its pill, its ring's top edge, the
// strongest ink of its text. Rendered at scale 2.
template <typename ButtonType>
struct PillBoard
{
    explicit PillBoard (bool dark, bool quiet = false) : stage (160, 60, dark)
    {
        button.getProperties().set ("quiet", quiet);
        stage.addAndMakeVisible (button);
        button.setBounds (20, 14, 120, 32);
        window.emplace (stage);
    }

    juce::Image show (const juce::String& label) { return render (stage, label, 2.0f); }
    juce::Point<float> onButton() { return window->at (button, 30, 16); }

    static juce::Colour inside (const juce::Image& image) { return probe (image, 20 + 20, 14 + 16, 2.0f); }
    static juce::Colour ring (const juce::Image& image, float y = 1.5f) { return probe (image, 20 + 60, 14 + y, 2.0f); }
    static juce::Colour ink (const juce::Image& image, juce::Colour fill)
    {
        return strongestInk (image, { 2 * (20 + 50), 2 * (14 + 8), 2 * 20, 2 * 16 }, fill);
    }

    Stage stage;
    ButtonType button{ "II" };
    std::optional<DesktopWindow> window;
};

TEST_F (Controls, TextButtonsFillTheirPillByState)
{
    for (const bool dark : { false, true })
    {
        PillBoard<juce::TextButton> board (dark);
        const auto& p = board.stage.look.palette;
        const auto theme = juce::String (dark ? "dark" : "light");

        auto image = board.show ("idle-" + theme);
        EXPECT_TRUE (near (board.inside (image), p.accent)) << theme;
        EXPECT_TRUE (near (board.ink (image, p.accent), p.onAccent, 24)) << theme;
        // Outside the rounded end the backdrop shows.
        EXPECT_TRUE (near (probe (image, 20 + 1, 14 + 1, 2.0f), p.backgroundTop, 24)) << theme;

        board.window->move (board.onButton());
        image = board.show ("highlighted-" + theme);
        EXPECT_TRUE (near (board.inside (image), p.accent.brighter (0.1f))) << theme;

        board.window->press (board.onButton());
        image = board.show ("down-" + theme);
        EXPECT_TRUE (near (board.inside (image), p.accent.darker (0.2f))) << theme;
        board.window->release (board.onButton());

        // Disabled through its parent: the quiet line colour and dim text.
        board.stage.setEnabled (false);
        image = board.show ("disabled-" + theme);
        EXPECT_TRUE (near (board.inside (image), p.line)) << theme;
        EXPECT_TRUE (near (board.ink (image, p.line), p.textDim, 24)) << theme;
    }
}

TEST_F (Controls, AQuietButtonIsOnlyAnAccentOutlineUntilPressed)
{
    PillBoard<juce::TextButton> board (false, true);
    const auto& p = board.stage.look.palette;

    // The ring: inset (1.5, 1.5), 1.2 px wide; accent text.
    auto image = board.show ("idle");
    EXPECT_TRUE (near (board.inside (image), p.backgroundTop));
    EXPECT_TRUE (near (board.ring (image), over (p.backgroundTop, p.accent.withAlpha ((juce::uint8) 0xb2))));
    EXPECT_TRUE (near (board.ink (image, p.backgroundTop), p.accent, 24));

    board.window->move (board.onButton());
    image = board.show ("highlighted");
    EXPECT_TRUE (near (board.inside (image), over (p.backgroundTop, p.accent.withAlpha (0.15f))));

    board.window->press (board.onButton());
    image = board.show ("down");
    EXPECT_TRUE (near (board.inside (image), over (p.backgroundTop, p.accent.withAlpha (0.25f))));
}

TEST_F (Controls, TogglesAreAccentRingsWhenOnAndQuietOutlinesWhenOff)
{
    for (const bool dark : { false, true })
    {
        PillBoard<juce::ToggleButton> board (dark);
        const auto& p = board.stage.look.palette;
        const auto theme = juce::String (dark ? "dark" : "light");

        // Off: the outline centred on the pill's edge, nothing inside.
        auto image = board.show ("off-" + theme);
        EXPECT_TRUE (near (board.inside (image), p.backgroundTop)) << theme;
        EXPECT_TRUE (near (board.ring (image, 1.0f), p.line, 24)) << theme;

        // A click turns it on, as JUCE's toggle does; the mouse is still over it.
        board.window->click (board.onButton());
        ASSERT_TRUE (board.button.getToggleState());
        image = board.show ("on-highlighted-" + theme);
        EXPECT_TRUE (near (board.inside (image), over (p.backgroundTop, p.accent.withAlpha ((juce::uint8) 0x3d))))
            << theme;
        EXPECT_TRUE (near (board.ring (image), p.accent)) << theme;

        board.window->move (board.window->at (board.stage, 5, 5));
        image = board.show ("on-" + theme);
        const auto fill = over (p.backgroundTop, p.accent.withAlpha ((juce::uint8) 0x2b));
        EXPECT_TRUE (near (board.inside (image), fill)) << theme;
        EXPECT_TRUE (near (board.ink (image, fill), p.text, 24)) << theme;
    }
}

TEST_F (Controls, LinearSlidersDrawTheirValueFromTheOriginOfTheRange)
{
    // 200 px wide, no text box: JUCE indents the thumb's travel by the thumb
    // radius (14), so the thumb runs from 14 to 186 and the track from 28 to
    // 172; a bipolar range has its origin in the middle (100), any other at
    // the track's start (28). Track centre line y = 20.
    struct Case
    {
        const char* name;
        double minimum, maximum, value;
        bool dark;
        float thumb;  // where the thumb's centre lies
        float barAt;  // a point of the value bar clear of the thumb, or < 0 for none
        float bareAt; // a point of bare track
        bool tick;    // the bipolar centre tick shows above the track
    };
    const Case cases[] = {
        { "bipolar-at-0", -12, 12, 0, false, 100, -1, 60, false },
        { "bipolar-at-0-right", -12, 12, 0, false, 100, -1, 140, false },
        { "bipolar-at-plus-6", -12, 12, 6, false, 143, 115, 80, true },
        { "bipolar-at-minus-6-dark", -12, 12, -6, true, 57, 85, 120, true },
        { "unipolar-at-50", 0, 100, 50, false, 100, 60, 140, false },
    };
    for (const auto& c : cases)
    {
        Stage stage (240, 60, c.dark);
        const auto& p = stage.look.palette;
        juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        slider.setRange (c.minimum, c.maximum);
        slider.setValue (c.value, juce::dontSendNotification);
        stage.addAndMakeVisible (slider);
        slider.setBounds (20, 10, 200, 40);
        const auto image = render (stage, c.name, 2.0f);
        const auto at = [&] (float x, float y) { return probe (image, 20 + x, 10 + y, 2.0f); };

        ASSERT_FLOAT_EQ (slider.getPositionOfValue (c.value), c.thumb) << c.name;
        EXPECT_TRUE (near (at (c.thumb, 20), p.accent)) << c.name << ": the thumb's dot";
        EXPECT_TRUE (near (at (c.thumb, 20 - 8), p.thumb)) << c.name << ": the thumb";
        if (c.barAt >= 0)
        {
            EXPECT_TRUE (
                near (at (c.barAt, 20), over (p.line, p.accent.withAlpha ((juce::uint8) (c.dark ? 0xb2 : 0x8c)))))
                << c.name << ": the value bar";
        }
        EXPECT_TRUE (near (at (c.bareAt, 20), p.line)) << c.name << ": bare track";

        // Where a centre tick would stand out above the track (18 px tall, 1.5 wide).
        const auto aboveOrigin = at (isBipolarRange (c) ? 99.75f : 28.0f, 20 - 7);
        if (c.tick)
        {
            EXPECT_TRUE (near (aboveOrigin, over (p.backgroundTop, p.textDim.withAlpha ((juce::uint8) 0x80))))
                << c.name;
        }
        else if (!isBipolarRange (c))
        {
            EXPECT_TRUE (near (aboveOrigin, p.backgroundTop)) << c.name;
        }
    }
}

TEST_F (Controls, KnobsDrawTheirValueArcFromTheOrigin)
{
    // 60 × 60: centre (30, 30), arc radius 22; JUCE's default angles run from
    // 1.2 π to 2.8 π clockwise from twelve o'clock.
    struct Case
    {
        const char* name;
        double value;
        bool dark;
    };
    const Case cases[] = { { "at-origin", 0, false }, { "at-plus-6", 6, false }, { "at-minus-6-dark", -6, true } };
    const float pi = juce::MathConstants<float>::pi;
    for (const auto& c : cases)
    {
        Stage stage (100, 100, c.dark);
        const auto& p = stage.look.palette;
        juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        knob.setRange (-12, 12);
        knob.setValue (c.value, juce::dontSendNotification);
        stage.addAndMakeVisible (knob);
        knob.setBounds (20, 20, 60, 60);
        const auto image = render (stage, c.name, 2.0f);
        const auto onArc = [&] (float angle)
        { return probe (image, 20 + 30 + 22 * std::sin (angle), 20 + 30 - 22 * std::cos (angle), 2.0f); };

        const float thumbAngle = 2 * pi + (float) c.value / 12 * 0.8f * pi;
        // The thumb, drawn at the origin too, and its dot.
        EXPECT_TRUE (near (onArc (thumbAngle), p.accent)) << c.name;
        EXPECT_TRUE (near (probe (image, 50 + 22 * std::sin (thumbAngle) + 4, 50 - 22 * std::cos (thumbAngle), 2.0f),
                           p.thumb, 8))
            << c.name;

        // Between origin (top) and thumb the arc is accent; elsewhere the background arc, the dimmed text
        // colour at half strength.
        const auto track = over (p.backgroundTop, p.textDim.withAlpha ((juce::uint8) 0x80));
        const float halfway = (2 * pi + thumbAngle) / 2;
        if (c.value != 0)
        {
            EXPECT_TRUE (near (onArc (halfway), p.accent)) << c.name;
        }
        EXPECT_TRUE (near (onArc (2 * pi - (float) (c.value >= 0 ? 1 : -1) * 0.3f * pi), track)) << c.name;
        if (c.value == 0)
        {
            EXPECT_TRUE (near (onArc (2 * pi + 0.3f * pi), track)) << c.name;
        }
    }
}

TEST_F (Controls, ShadowsAreThreePointTwoTimesAsOpaqueInTheDarkTheme)
{
    // The card's shadow measured on the same white backdrop in both themes.
    class CardBoard : public juce::Component
    {
    public:
        explicit CardBoard (bool dark)
        {
            look.setDark (dark);
            setSize (200, 130);
        }
        void paint (juce::Graphics& g) override
        {
            g.fillAll (juce::Colours::white);
            family::drawFloatingCard (g, look, { 20.0f, 20.0f, 160.0f, 60.0f });
        }
        family::FamilyLookAndFeel look;
    };

    CardBoard light (false), dark (true);
    const auto lightImage = render (light, "light", 2.0f);
    const auto darkImage = render (dark, "dark", 2.0f);
    // Just below the card, where the shadow is strongest and byte rounding matters least.
    const int lightShadow = darkening (lightImage, 200, 2 * 81, 2 * 84, juce::Colours::white);
    const int darkShadow = darkening (darkImage, 200, 2 * 81, 2 * 84, juce::Colours::white);
    ASSERT_GT (lightShadow, 15);
    EXPECT_NEAR ((double) darkShadow / lightShadow, 0.16 / 0.05, 0.4);

    // The card itself: a translucent panel over its own shadow, outlined in dim text.
    const auto& p = light.look.palette;
    const auto shaded = over (juce::Colours::white, juce::Colours::black.withAlpha (0.05f));
    EXPECT_TRUE (near (probe (lightImage, 100, 50, 2.0f), over (shaded, p.panel.withAlpha ((juce::uint8) 0x99)), 4));
    EXPECT_TRUE (near (probe (lightImage, 100, 20, 2.0f),
                       over (juce::Colours::white, p.textDim.withAlpha ((juce::uint8) 0x4c)), 24));

    // The caps: a palette deep enough reaches 0.6 for the card.
    EXPECT_FLOAT_EQ (family::shadowOpacity (light.look.palette, 0.05f, 0.6f), 0.05f);
    EXPECT_FLOAT_EQ (family::shadowOpacity (dark.look.palette, 0.05f, 0.6f), 0.16f);
    auto deep = dark.look.palette;
    deep.shadowDepth = 20.0f;
    EXPECT_FLOAT_EQ (family::shadowOpacity (deep, 0.05f, 0.6f), 0.6f);
    EXPECT_FLOAT_EQ (family::shadowOpacity (deep, 0.12f, 0.5f), 0.5f);
}
TEST_F (Controls, AShadowDrawnAgainLooksLikeOneBlurredAfresh)
{
    // Shadows are kept blurred between paints; every later paint, of the same
    // shape anywhere on the whole-pixel grid and at any opacity, must give the
    // pixels that blurring the shape afresh gives.
    struct Case
    {
        const char* name;
        juce::Path shape;
        int radius;
        juce::Point<int> offset;
    };
    juce::Path thumb, pill, thumbElsewhere, pillTaller;
    thumb.addEllipse (juce::Rectangle<float> (26.0f, 26.0f).withCentre ({ 40.3f, 30.5f }));
    thumbElsewhere.addEllipse (juce::Rectangle<float> (26.0f, 26.0f).withCentre ({ 63.3f, 41.5f }));
    pill.addRoundedRectangle (juce::Rectangle<float> (10.0f, 12.0f, 70.0f, 24.0f), 12.0f);
    pillTaller.addRoundedRectangle (juce::Rectangle<float> (10.0f, 12.0f, 70.0f, 25.0f), 12.5f);
    const Case cases[] = { { "thumb", thumb, 8, { 0, 2 } },
                           { "thumb moved by whole pixels", thumbElsewhere, 8, { 0, 2 } },
                           { "thumb, other blur", thumb, 5, { 0, 2 } },
                           { "pill", pill, 5, { 0, 1 } },
                           { "pill one pixel taller", pillTaller, 5, { 0, 1 } } };

    for (const float opacity : { 0.12f, 0.384f })
        for (const auto& c : cases)
            for (int paint = 0; paint < 2; ++paint)
            {
                juce::Image cached (juce::Image::ARGB, 120, 80, true), fresh (juce::Image::ARGB, 120, 80, true);
                {
                    juce::Graphics g (cached);
                    g.fillAll (juce::Colours::white);
                    family::drawShadow (g, c.shape, opacity, c.radius, c.offset);
                }
                {
                    juce::Graphics g (fresh);
                    g.fillAll (juce::Colours::white);
                    juce::DropShadow (juce::Colours::black.withAlpha (opacity), c.radius, c.offset)
                        .drawForPath (g, c.shape);
                }
                int differing = 0;
                for (int y = 0; y < 80; ++y)
                    for (int x = 0; x < 120; ++x)
                        differing += cached.getPixelAt (x, y) != fresh.getPixelAt (x, y) ? 1 : 0;
                EXPECT_EQ (differing, 0) << c.name << ", opacity " << opacity << ", paint " << paint;
            }
}
} // namespace
