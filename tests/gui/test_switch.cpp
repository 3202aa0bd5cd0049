// The segmented switch, the theme button and the keyboard focus helper, used
// with the mouse and the keyboard through JUCE's own events.

#include "family/ui/NoKeysOnButtons.h"
#include "family/ui/SegmentedSwitch.h"
#include "family/ui/ThemeButton.h"
#include "tests/gui/GuiTest.h"

#include <vector>

using namespace guitest;

namespace
{
// A three-item switch 150 × 28 at (20, 16) of its stage, recording its picks.
class SwitchBoard : public Stage
{
public:
    // The stage is 200 × 60 so that it leaves a margin around the switch. The tests need this room
    // to release or hover outside it while still inside the window.
    explicit SwitchBoard (bool dark = false) : Stage (200, 60, dark)
    {
        addAndMakeVisible (segments);
        segments.setBounds (20, 16, 150, 28);
        segments.labels = { "A", "B", "C" };
        // The callback only records the index, so a test can tell a pick (one entry in picks) from
        // a change of selected that called nothing.
        segments.onChange = [this] (int index) { picks.push_back (index); };
    }

    family::SegmentedSwitch segments;
    std::vector<int> picks;
};

using Segments = guitest::GuiTest;

TEST_F (Segments, AReleasePicksTheItemUnderItOnlyInsideTheSwitch)
{
    // W = 148, so the cells are 49.33 px wide; a release picks item x · 3 / 150.
    struct Case
    {
        int x, y;
        int picked; // -1: nothing
    };
    // Both sides of each border are tried. 49 · 3 / 150 = 0.98 falls to item 0 and 50 gives
    // exactly 1; 99 gives 1.98 and 100 gives 2. The far edges are outside: x = 149 still picks, x
    // = 150 does not, and the same goes for y = 27 and y = 28.
    const Case cases[] = {
        { 0, 14, 0 },    { 49, 14, 0 },  { 50, 14, 1 },  { 99, 14, 1 },  { 100, 14, 2 }, { 149, 14, 2 },
        { 150, 14, -1 }, { -1, 14, -1 }, { 75, -1, -1 }, { 75, 28, -1 }, { 75, 27, 1 },  { 220, 40, -1 },
    };
    for (const auto& c : cases)
    {
        // A new board for each case starts with selected at 0 and no picks, so nothing carries
        // over from the case before.
        SwitchBoard board;
        DesktopWindow window (board);
        auto& s = board.segments;
        // Pressed inside, then released where the case says (dragged out, or not).
        window.move (window.at (s, 75, 14));
        // The press is over the middle item every time. The cases that expect 0 or 2 therefore
        // show that the place of the release decides, not that of the press.
        window.press (window.at (s, 75, 14));
        window.drag (window.at (s, (float) c.x, (float) c.y));
        window.release (window.at (s, (float) c.x, (float) c.y));

        const auto where = "release at " + std::to_string (c.x) + ", " + std::to_string (c.y);
        if (c.picked < 0)
        {
            EXPECT_TRUE (board.picks.empty()) << where;
            EXPECT_EQ (s.selected, 0) << where;
        }
        else
        {
            // The cases with item 0 pick what is already chosen and still expect one entry, so a
            // pick is reported even when selected does not change.
            EXPECT_EQ (board.picks, std::vector<int>{ c.picked }) << where;
            EXPECT_EQ (s.selected, c.picked) << where;
        }
    }
}

TEST_F (Segments, TheChosenItemIsARaisedPillWithAShadowAndHoverFillsOnlyAnotherItem)
{
    for (const bool dark : { false, true })
    {
        SwitchBoard board (dark);
        const auto& p = board.look.palette;
        auto& s = board.segments;
        // Item 1 is chosen so that there is an unchosen item on each side to compare it with.
        s.showSelected (1);
        DesktopWindow window (board);
        const auto theme = juce::String (dark ? "dark" : "light");
        // Takes a point in the switch's own coordinates and adds the switch's place on the stage,
        // because the image shows the whole stage, drawn at twice the size.
        const auto at = [&] (const juce::Image& image, float x, float y)
        { return probe (image, 20 + x, 16 + y, 2.0f); };
        // The track is see-through, so the colour to expect is the well at alpha 0x73 (115 of 255,
        // about 45 %) laid over the stage's background.
        const auto track = over (p.backgroundTop, p.well.withAlpha ((juce::uint8) 0x73));

        // Rendered before the mouse moves over the switch, as this image is the reference without
        // hover for the comparison further down.
        const auto quiet = render (board, "selected-" + theme, 2.0f);
        EXPECT_TRUE (near (at (quiet, 58, 14), p.raised)) << theme << ": the chosen pill";
        EXPECT_TRUE (near (at (quiet, 30, 14), track)) << theme << ": an item not chosen";
        EXPECT_TRUE (near (at (quiet, 110, 14), track)) << theme << ": an item not chosen";
        // Below the pills (bottom at y = 25): the chosen one casts a shadow, the others none.
        EXPECT_LT (at (quiet, 58, 26).getBrightness() + 0.01f, at (quiet, 30, 26).getBrightness()) << theme;
        EXPECT_TRUE (near (at (quiet, 30, 26), at (quiet, 110, 26), 1)) << theme;

        // Hover over another item: a half-raised fill, and a pointing hand.
        window.move (window.at (s, 120, 14));
        // 120 · 3 / 150 = 2.4, so the mouse is over the last item.
        EXPECT_EQ (s.hover, 2);
        EXPECT_EQ (s.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
        const auto hovered = render (board, "hover-other-" + theme, 2.0f);
        // The hover fill is the pill's colour at alpha 0x8c (140 of 255, about 55 %) over the
        // track, not over the bare background, so track has to be right first.
        EXPECT_TRUE (near (at (hovered, 110, 14), over (track, p.raised.withAlpha ((juce::uint8) 0x8c)))) << theme;
        EXPECT_TRUE (near (at (hovered, 10, 14), track)) << theme;

        // Hover over the chosen item draws nothing more than the chosen pill.
        window.move (window.at (s, 70, 14));
        EXPECT_EQ (s.hover, 1);
        const auto onChosen = render (board, "hover-chosen-" + theme, 2.0f);
        for (int y = 0; y < onChosen.getHeight(); ++y)
            for (int x = 0; x < onChosen.getWidth(); ++x)
                ASSERT_EQ (onChosen.getPixelAt (x, y), quiet.getPixelAt (x, y)) << theme << " at " << x << ", " << y;

        // Leaving the switch forgets the hover.
        window.move (window.at (board, 5, 5));
        EXPECT_EQ (s.hover, -1);
    }
}

TEST_F (Segments, AChangeFromOutsideIsClampedAndCallsNothing)
{
    SwitchBoard board;
    auto& s = board.segments;
    // The cases run one after another on the same switch. With three labels the valid range is 0
    // to 2, so 5 ends at 2 and -3 at 0; the last case shows that a valid index still works after
    // the clamped ones.
    const std::pair<int, int> cases[] = { { 2, 2 }, { 5, 2 }, { -3, 0 }, { 1, 1 } };
    for (const auto& [asked, shown] : cases)
    {
        s.showSelected (asked);
        EXPECT_EQ (s.selected, shown) << asked;
    }
    EXPECT_TRUE (board.picks.empty());

    // A pick by the user is clamped the same way before it is passed on.
    s.userPicked (7);
    EXPECT_EQ (s.selected, 2);
    EXPECT_EQ (board.picks, std::vector<int>{ 2 });
}

TEST_F (Segments, WithoutLabelsOnlyTheEmptyTrackIsDrawnAndNothingIsPicked)
{
    SwitchBoard board;
    const auto& p = board.look.palette;
    auto& s = board.segments;
    s.labels.clear();
    // Calling an empty std::function throws, so the click below must get through with neither a
    // label to pick nor a callback to call.
    s.onChange = {};
    DesktopWindow window (board);
    window.click (window.at (s, 75, 14));

    const auto image = render (board, "empty", 2.0f);
    // The middle of the switch is where the second of three items would be; it must show the bare
    // track colour, without a pill.
    EXPECT_TRUE (
        near (probe (image, 20 + 75, 16 + 14, 2.0f), over (p.backgroundTop, p.well.withAlpha ((juce::uint8) 0x73))));
    EXPECT_TRUE (board.picks.empty());
}

using ThemeIcon = guitest::GuiTest;

TEST_F (ThemeIcon, IsACircleWithItsRightHalfFilledInDimTextOrTextUnderTheMouse)
{
    for (const bool dark : { false, true })
    {
        Stage stage (60, 60, dark);
        const auto& p = stage.look.palette;
        family::ThemeButton button;
        stage.addAndMakeVisible (button);
        button.setBounds (16, 16, 28, 28);
        DesktopWindow window (stage);
        const auto theme = juce::String (dark ? "dark" : "light");
        // Icon origin (6, 6): ring of radius 7.25 around (14, 14), half disc of radius 5.5.
        const auto at = [&] (const juce::Image& image, float x, float y)
        { return probe (image, 16 + x, 16 + y, 2.0f); };

        auto image = render (stage, "idle-" + theme, 2.0f);
        // The ring is probed on its line at the top (y = 6.75) and at the right (x = 21.25).
        EXPECT_TRUE (near (at (image, 14, 14 - 7.25f), p.textDim)) << theme << ": ring";
        EXPECT_TRUE (near (at (image, 14 + 7.25f, 14), p.textDim)) << theme << ": ring";
        // x = 17 and x = 11 both lie 3 px from the centre, well within the disc's radius of 5.5,
        // so the two probes differ only in the half they hit.
        EXPECT_TRUE (near (at (image, 17, 14), p.textDim)) << theme << ": right half";
        EXPECT_TRUE (near (at (image, 11, 14), p.backgroundTop)) << theme << ": left half";
        // 6 px above the centre is just past the disc and short of the ring, so the background
        // must show through the gap.
        EXPECT_TRUE (near (at (image, 14, 14 - 6.0f), p.backgroundTop)) << theme << ": between ring and disc";

        // (3, 3) is about 15.6 px from the centre, outside the ring but inside the button's
        // bounds: the whole square reacts to the mouse, not just the circle.
        window.move (window.at (button, 3, 3));
        image = render (stage, "highlighted-" + theme, 2.0f);
        EXPECT_TRUE (near (at (image, 14, 14 - 7.25f), p.text)) << theme;
        EXPECT_TRUE (near (at (image, 17, 14), p.text)) << theme;
    }
}

using KeyboardFocus = guitest::GuiTest;

TEST_F (KeyboardFocus, ButtonsBelowTheComponentNoLongerTakeTheFocus)
{
    // The root is a button too, which lets the test show that the helper changes what is below the
    // component it is given and not the component itself.
    juce::TextButton root ("root");
    juce::TextButton first ("first");
    juce::Component group, deeper;
    juce::ToggleButton second ("second");
    juce::Slider slider;
    juce::TextButton third ("third");
    root.addChildComponent (first);
    root.addChildComponent (group);
    group.addChildComponent (second);
    group.addChildComponent (slider);
    group.addChildComponent (deeper);
    // The three buttons sit one, two and three levels down, so a helper that looked only at direct
    // children would fail here.
    deeper.addChildComponent (third);
    // Set by hand, so that the check at the end starts from a known value.
    slider.setWantsKeyboardFocus (true);

    family::noKeysOnButtons (root);

    for (juce::Button* b : { (juce::Button*) &first, (juce::Button*) &second, (juce::Button*) &third })
    {
        EXPECT_FALSE (b->getWantsKeyboardFocus()) << b->getName();
        EXPECT_FALSE (b->getMouseClickGrabsKeyboardFocus()) << b->getName();
    }
    EXPECT_TRUE (root.getWantsKeyboardFocus()) << "the component itself is left alone";
    EXPECT_TRUE (slider.getWantsKeyboardFocus()) << "other components keep their settings";
}

TEST_F (KeyboardFocus, TypingGoesOnInATextFieldAfterAButtonIsClicked)
{
    Stage stage (240, 80);
    juce::TextEditor field;
    juce::TextButton button ("Go");
    int clicks = 0;
    button.onClick = [&] { ++clicks; };
    stage.addAndMakeVisible (field);
    stage.addAndMakeVisible (button);
    field.setBounds (10, 10, 140, 28);
    button.setBounds (160, 10, 60, 28);
    // Called once the button is on the stage, since the helper works on the components below the
    // one it is given.
    family::noKeysOnButtons (stage);
    DesktopWindow window (stage);

    window.click (window.at (field, 20, 14));
    // Without the focus the keys would not reach the field and the rest would prove nothing, so
    // the test stops here.
    ASSERT_TRUE (field.hasKeyboardFocus (false));
    window.key (juce::KeyPress ('a', {}, 'a'));
    window.click (window.at (button, 30, 14));
    window.key (juce::KeyPress ('b', {}, 'b'));
    // Keys go to the component that has the focus. Had the click moved it to the button, the b and
    // the space would be missing from the text, and the space could count as a second click.
    window.key (juce::KeyPress (juce::KeyPress::spaceKey, {}, ' '));

    EXPECT_EQ (clicks, 1) << "space must not press the button";
    EXPECT_TRUE (field.hasKeyboardFocus (false));
    EXPECT_EQ (field.getText(), "ab ");
}
} // namespace
