// Pop-up help: the setting and its cache, the "?" button, the tooltip window
// that shows tips only while help is on, and the QM_TIPS audit.

#include "family/ui/HelpButton.h"
#include "family/ui/HelpSetting.h"
#include "family/ui/HelpTooltipWindow.h"
#include "family/ui/SegmentedSwitch.h"
#include "family/ui/SharedSettings.h"
#include "family/ui/TooltipAudit.h"
#include "tests/gui/GuiTest.h"

using namespace guitest;
using testing_support::PrivateHome;
using testing_support::ScopedEnv;

// Stands in for a product's editor; at global scope so that its raw type
// name in the audit is short and known.
class AuditedWindow : public juce::Component
{
public:
    AuditedWindow()
    {
        look.setDark (false);
        setLookAndFeel (&look);
        setSize (1100, 640);
        help.setBounds (1062, 18, 28, 28);
        addAndMakeVisible (help);

        caption.setBounds (20, 20, 100, 20);
        addAndMakeVisible (caption);

        mode.labels = { "Music", "Speech" };
        mode.setTooltip ("Mode: music or speech");
        mode.setBounds (890, 18, 150, 28);
        addAndMakeVisible (mode);

        // Given before its text box is made, the tip is copied onto the box.
        strength.setTooltip ("Strength: how far toward the target");
        strength.setSliderStyle (juce::Slider::LinearHorizontal);
        strength.setTextBoxStyle (juce::Slider::TextBoxRight, false, 50, 20);
        strength.setBounds (429, 538, 230, 28);
        addAndMakeVisible (strength);

        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 60, 18);
        knob.setBounds (20, 500, 60, 80);
        addAndMakeVisible (knob);

        group.setBounds (600, 100, 200, 100);
        addAndMakeVisible (group);
        undo.setBounds (10, 10, 70, 32);
        group.addAndMakeVisible (undo);
        hidden.setBounds (90, 10, 70, 32);
        group.addChildComponent (hidden);
        tiny.setBounds (170, 10, 3, 20);
        group.addAndMakeVisible (tiny);
    }

    ~AuditedWindow() override { setLookAndFeel (nullptr); }

    void paint (juce::Graphics& g) override { g.fillAll (look.palette.backgroundTop); }

    family::FamilyLookAndFeel look;
    family::HelpButton help;
    juce::Label caption{ "caption", "Caption" };
    family::SegmentedSwitch mode;
    juce::Slider strength, knob;
    juce::Component group;
    juce::TextButton undo{ "Undo" }, hidden{ "Hidden" }, tiny{ "." };
};

namespace
{
using Help = guitest::GuiTest;

std::string padded (const char* typeName)
{
    return std::string (typeName) + std::string (28 - std::string (typeName).size(), ' ');
}

// The audit lines of AuditedWindow, as the format gives them.
std::string expectedAudit()
{
    const std::string lines[] = {
        padded ("N6family10HelpButtonE") + " 1062,  18  28x28  [help]  Pop-up help: on or off",
        padded ("N4juce5LabelE") + "   20,  20  100x20  []  NO HELP TEXT",
        padded ("N6family15SegmentedSwitchE") + "  890,  18  150x28  []  Mode: music or speech",
        padded ("N4juce6SliderE") + "  429, 538  230x28  []  Strength: how far toward the target",
        // The slider's text box carries the slider's tip, and its type name,
        // longer than 28 characters, is printed whole. The knob's text box has
        // no tip and is left out.
        "  N4juce14LookAndFeel_V215SliderLabelCompE  180,   4  50x20  []  Strength: how far toward the target",
        padded ("N4juce6SliderE") + "   20, 500  60x80  []  NO HELP TEXT",
        // A plain group prints nothing, but its controls are indented below it.
        "  " + padded ("N4juce10TextButtonE") + "   10,  10  70x32  [Undo]  NO HELP TEXT",
    };
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

TEST_F (Help, TheFileIsReadAgainOnlyWhenTheCacheIsOlderThanHalfASecond)
{
    struct Case
    {
        juce::uint32 lastRead, now;
        bool stale;
    };
    const Case cases[] = {
        { 0, 12345, true }, // never read
        { 1000, 1000, false },
        { 1000, 1500, false },
        { 1000, 1501, true },
        { 0xffffff00u, 0x000000f0u, false }, // 496 ms across the counter's wrap
        { 0xfffffe00u, 0x00000100u, true },  // 512 ms across the wrap
    };
    for (const auto& c : cases)
    {
        family::HelpCache cache;
        cache.lastRead = c.lastRead;
        EXPECT_EQ (cache.isStale (c.now), c.stale) << c.lastRead << " → " << c.now;
    }
}

TEST_F (Help, IsOnWithoutAFileAndFollowsAnotherWindowWithinHalfASecond)
{
    EXPECT_TRUE (family::helpOn());
    EXPECT_FALSE (home.sharedSettingsFile().exists());

    // Another window (or process) turns help off.
    ASSERT_TRUE (PrivateHome::writeFile (home.sharedSettingsFile(), PrivateHome::settingsXml ({ { "help", "0" } })));
    family::helpCache().lastRead = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (family::helpOn()) << "read less than half a second ago: the cached value";
    family::helpCache().lastRead = juce::Time::getMillisecondCounter() - 501;
    EXPECT_FALSE (family::helpOn()) << "older than half a second: read again";
}

TEST_F (Help, AFailedWriteChangesOnlyTheCacheUntilTheNextRead)
{
    ASSERT_TRUE (PrivateHome::writeFile (home.config().getChildFile ("Velmarsh"), "a file, not a folder"));
    EXPECT_FALSE (family::toggleHelp());
    EXPECT_FALSE (family::helpOn());
    family::helpCache().lastRead = juce::Time::getMillisecondCounter() - 501;
    EXPECT_TRUE (family::helpOn());
}

TEST_F (Help, TheQuestionMarkSwitchesHelpForEveryWindow)
{
    Stage stage (60, 60);
    Stage otherStage (60, 60);
    const auto& p = stage.look.palette;
    family::HelpButton button, otherButton;
    stage.addAndMakeVisible (button);
    otherStage.addAndMakeVisible (otherButton);
    button.setBounds (16, 16, 28, 28);
    otherButton.setBounds (16, 16, 28, 28);
    EXPECT_FALSE (button.getWantsKeyboardFocus());
    DesktopWindow window (stage);
    // The disc: diameter 18 centred in 28 × 28, so (5, 5) to (23, 23).
    const auto at = [&] (const juce::Image& image, float x, float y) { return probe (image, 16 + x, 16 + y, 2.0f); };
    const auto ink = [&] (const juce::Image& image, juce::Colour fill)
    {
        juce::Colour best = fill;
        for (int y = 2 * (16 + 9); y < 2 * (16 + 19); ++y)
            for (int x = 2 * (16 + 11); x < 2 * (16 + 17); ++x)
                if (guitest::distance (image.getPixelAt (x, y), fill) > guitest::distance (best, fill))
                    best = image.getPixelAt (x, y);
        return best;
    };

    auto image = render (stage, "on", 2.0f);
    EXPECT_TRUE (near (at (image, 7, 14), p.accent)) << "a filled accent disc";
    EXPECT_TRUE (near (ink (image, p.accent), p.onAccent, 24)) << "a light question mark";

    window.click (window.at (button, 14, 14));
    const auto stored = juce::parseXML (home.sharedSettingsFile());
    ASSERT_NE (stored, nullptr);
    ASSERT_NE (stored->getChildByAttribute ("name", "help"), nullptr);
    EXPECT_EQ (stored->getChildByAttribute ("name", "help")->getStringAttribute ("val"), "0");
    EXPECT_FALSE (family::helpOn());

    // Off, with the mouse still over it: an outlined circle in text colour.
    image = render (stage, "off-highlighted", 2.0f);
    EXPECT_TRUE (near (at (image, 7, 14), p.backgroundTop));
    EXPECT_TRUE (near (at (image, 5.75f, 14), p.text));
    EXPECT_TRUE (near (ink (image, p.backgroundTop), p.text, 24));

    window.move (window.at (stage, 2, 2));
    image = render (stage, "off", 2.0f);
    EXPECT_TRUE (near (at (image, 5.75f, 14), p.textDim));
    EXPECT_TRUE (near (ink (image, p.backgroundTop), p.textDim, 24));

    // Another window's button shows the same setting.
    EXPECT_TRUE (near (at (render (otherStage, "other-window-off", 2.0f), 7, 14), p.backgroundTop));

    window.click (window.at (button, 14, 14));
    EXPECT_TRUE (family::helpOn());
    EXPECT_EQ (family::readBoolSetting (family::helpSettingsOptions(), "help", false), true);
}

TEST_F (Help, WithHelpOffOnlyTheQuestionMarkKeepsItsTip)
{
    AuditedWindow editor;
    editor.setSize (1100, 640);
    DesktopWindow window (editor);
    family::HelpTooltipWindow tips (&editor);
    ASSERT_TRUE (juce::Process::isForegroundProcess()) << "the window must be the active one for tips to show";

    juce::Component* const controls[] = { &editor.help, &editor.caption, &editor.mode, &editor.strength, &editor.undo };
    for (auto* c : controls)
        EXPECT_EQ (tips.getTipFor (*c), dynamic_cast<juce::TooltipClient*> (c)->getTooltip()) << c->getName();

    family::toggleHelp();
    for (auto* c : controls)
        EXPECT_EQ (tips.getTipFor (*c).isEmpty(), c != &editor.help) << c->getName();

    // As a person meets it: resting on a control. A tip shows 700 ms after the
    // mouse came to rest on a control; one that is not to show must not show
    // in a whole second.
    const auto restOn = [&] (juce::Component& c, bool expectTip)
    {
        window.move (window.at (editor, 2, 2));
        EXPECT_TRUE (guitest::pumpUntil ([&] { return !tips.isVisible(); }, 2000));
        pumpMessages (600);
        window.move (window.at (c, 10, 10));
        if (expectTip)
            return guitest::pumpUntil ([&] { return tips.isVisible(); }, 3000);
        pumpMessages (1000);
        return tips.isVisible();
    };
    EXPECT_FALSE (restOn (editor.strength, false));
    EXPECT_TRUE (restOn (editor.help, true));
    render (editor, "help-off-tip-of-the-question-mark");

    family::toggleHelp();
    EXPECT_TRUE (restOn (editor.strength, true));
    render (editor, "help-on-tip-of-a-slider");
}

TEST_F (Help, TheAuditListsEveryVisibleControlOnceInItsFormat)
{
    AuditedWindow editor;
    EXPECT_EQ (family::tooltipAuditHeader (editor), "--- help text audit of 13AuditedWindow (1100x640)\n");
    EXPECT_EQ (family::tooltipAudit (editor, 0), expectedAudit());
}

TEST_F (Help, QmTipsPrintsTheAuditOnceFromTheMessageLoopAfterTheWindowOpens)
{
    for (const char* value : { "1", "" })
    {
        const ScopedEnv tipsOn ("QM_TIPS", value);
        AuditedWindow editor;
        testing::internal::CaptureStdout();
        family::HelpTooltipWindow tips (&editor);
        // Not while the window opens, but from the message loop once its timer is due. (How long after is JUCE's
        // timer's to keep: on a loaded machine it fires a new timer early when its thread was late.)
        const auto early = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        pumpMessages (400);
        const auto printed = testing::internal::GetCapturedStdout();

        EXPECT_EQ (early, "") << "QM_TIPS=\"" << value << "\"";
        EXPECT_EQ (printed, "--- help text audit of 13AuditedWindow (1100x640)\n" + expectedAudit())
            << "QM_TIPS=\"" << value << "\" (printed once)";
    }
}

TEST_F (Help, NothingIsPrintedWithoutQmTipsOrWhenTheWindowClosesFirst)
{
    {
        const ScopedEnv tipsOff ("QM_TIPS", nullptr);
        AuditedWindow editor;
        testing::internal::CaptureStdout();
        family::HelpTooltipWindow tips (&editor);
        pumpMessages (300);
        EXPECT_EQ (testing::internal::GetCapturedStdout(), "") << "QM_TIPS unset";
    }

    const ScopedEnv tipsOn ("QM_TIPS", "1");
    testing::internal::CaptureStdout();
    {
        AuditedWindow editor;
        family::HelpTooltipWindow tips (&editor);
        pumpMessages (30);
    }
    pumpMessages (300);
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "") << "tooltip window and editor gone within 120 ms";

    testing::internal::CaptureStdout();
    {
        auto editor = std::make_unique<AuditedWindow>();
        family::HelpTooltipWindow tips (editor.get());
        editor.reset(); // the editor goes first; the tooltip window still waits
        pumpMessages (300);
    }
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "") << "editor gone before the audit";
}
} // namespace
