// The product's editor as a person meets it: a real processor, the whole
// window (the shell with the editor, meters and strip) on the desktop at
// scale 1 and 2, JUCE mouse events at the controls' design places, the timer
// driven tick by tick, and renderings probed and kept as PNG snapshots.

#include "analysis/Plan.h"
#include "cli/Synth.h"
#include "editor/CorvanelEditor.h"
#include "family/ui/ScalingEditor.h"
#include "family/ui/SharedSettings.h"
#include "family/ui/TooltipAudit.h"
#include "picture/GraphDrawing.h"
#include "tests/gui/EditorFixture.h"
#include "tests/gui/GuiTest.h"
#include "tests/support/Plans.h"
#include "tests/support/Signals.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <thread>

using namespace guitest;

namespace
{

//==============================================================================
TEST_F (Editor, EveryControlSitsAtItsDesignPlaceWithItsHelpText)
{
    auto& e = open();
    // Between the meters, above the strip.
    ASSERT_EQ (e.getBounds(), juce::Rectangle<int> (64, 0, 1100, 640));

    struct Place
    {
        const char* name;
        juce::Component& c;
        juce::Rectangle<int> bounds;
    };
    const Place places[] = {
        { "musicTargets", e.musicTargets, { 50, 79, 340, 30 } },
        { "speechTargets", e.speechTargets, { 50, 79, 340, 30 } },
        { "modeSwitch", e.modeSwitch, { 872, 18, 150, 28 } },
        { "forgivenessSwitch", e.forgivenessSwitch, { 776, 158, 140, 30 } },
        { "averageSwitch", e.averageSwitch, { 776, 214, 140, 30 } },
        { "latencySwitch", e.latencySwitch, { 928, 214, 120, 30 } },
        { "showSwitch", e.showSwitch, { 806, 81, 150, 26 } },
        { "libraryButton", e.libraryButton, { 398, 81, 108, 26 } },
        { "editButton", e.editButton, { 514, 81, 104, 26 } },
        // Where naming opens it, over the graph's top-left corner; layouts keep it there.
        { "nameEditor", e.targets.nameEditor, { 44, 68, 250, 30 } },
        { "resetButton", e.resetButton, { 742, 81, 56, 26 } },
        { "optionsToggle", e.optionsToggle, { 964, 81, 86, 26 } },
        { "learnButton", e.learnButton, { 151, 530, 96, 32 } },
        { "undoButton", e.undoButton, { 255, 530, 70, 32 } },
        { "clearButton", e.clearButton, { 333, 530, 70, 32 } },
        { "strengthSlider", e.strengthSlider, { 429, 538, 230, 28 } },
        { "eqToggle", e.eqToggle, { 685, 534, 52, 24 } },
        { "supToggle", e.supToggle, { 743, 534, 100, 24 } },
        { "mbToggle", e.mbToggle, { 849, 534, 100, 24 } },
        { "themeButton", e.themeButton, { 1034, 18, 28, 28 } },
        { "helpButton", e.helpButton, { 1062, 18, 28, 28 } },
    };
    for (const auto& place : places)
        EXPECT_EQ (place.c.getBounds(), place.bounds) << place.name;

    EXPECT_EQ (e.graphArea, juce::Rectangle<int> (24, 58, 1052, 558));
    EXPECT_EQ (e.topCard, juce::Rectangle<int> (38, 70, 592, 48));
    EXPECT_EQ (e.viewCard, juce::Rectangle<int> (730, 70, 332, 48));
    EXPECT_EQ (e.optionsCard, juce::Rectangle<int> (762, 126, 300, 128));
    EXPECT_EQ (e.bottomCard, juce::Rectangle<int> (137, 516, 826, 60));

    // What a person sees on opening: the music targets, the Options card
    // closed, the name field hidden, every visible control with a tip.
    EXPECT_TRUE (e.musicTargets.isVisible());
    EXPECT_FALSE (e.speechTargets.isVisible());
    EXPECT_FALSE (e.targets.nameEditor.isVisible());
    EXPECT_FALSE (e.forgivenessSwitch.isVisible());
    EXPECT_EQ (e.musicTargets.labels.joinIntoString (","), "Balanced,Warm,Bright,Open,Pink,Mine");
    EXPECT_EQ (e.learnButton.getButtonText(), "Learn");
    EXPECT_EQ (family::tooltipAuditHeader (e), "--- help text audit of 14CorvanelEditor (1100x640)\n");
    const auto audit = family::tooltipAudit (e, 0);
    EXPECT_EQ (audit.find ("NO HELP TEXT"), std::string::npos) << audit;
    EXPECT_NE (audit.find (" 1062,  18  28x28  [help]  Pop-up help: on or off"), std::string::npos) << audit;
    EXPECT_NE (audit.find (" 1034,  18  28x28  [theme]  Switch light / dark"), std::string::npos) << audit;
    // The help speaks of the buttons the window has: Learn applies at once, there is no Apply.
    EXPECT_EQ (audit.find ("Apply"), std::string::npos) << audit;
    EXPECT_NE (audit.find ("Go back to the EQ that was playing before the last Learn or Clear."), std::string::npos)
        << audit;

    // No button takes the keyboard from the host.
    EXPECT_FALSE (e.learnButton.getWantsKeyboardFocus());
    EXPECT_FALSE (e.optionsToggle.getWantsKeyboardFocus());
    EXPECT_TRUE (static_cast<bool> (e.libraryButton.getProperties()["quiet"]));
    EXPECT_TRUE (static_cast<bool> (e.resetButton.getProperties()["quiet"]));
}

// JUCE's tooltip window checks the mouse ten times a second for as long as it
// exists: the window makes it only while the mouse is over the plug-in's window,
// and a tip still shows there, over the editor and over the meters beside it.
TEST_F (Editor, TheTooltipWindowComesAndGoesWithTheMouseAndTipsStillShow)
{
    auto& e = open();
    ASSERT_TRUE (juce::Process::isForegroundProcess()) << "the window must be the active one for tips to show";
    EXPECT_EQ (e.tooltips.tooltipWindow(), nullptr) << "the mouse starts away from the window";

    window->move (window->at (e.helpButton, 14.0f, 14.0f));
    auto* tips = e.tooltips.tooltipWindow();
    ASSERT_NE (tips, nullptr);
    // The question mark's tip shows whether pop-up help is on or off.
    EXPECT_TRUE (pumpUntil ([&] { return tips->isVisible(); }, 3000));

    // Onto the output meter, outside the editor but inside the window: the same tooltip window stays.
    window->move (window->at (*shell->outMeter, 30.0f, 300.0f));
    pumpMessages (30);
    EXPECT_EQ (e.tooltips.tooltipWindow(), tips);

    window->move ({ -20.0f, -20.0f });
    pumpMessages (30);
    EXPECT_EQ (e.tooltips.tooltipWindow(), nullptr);
}

TEST_F (Editor, TheOpeningMessageSaysWhetherAPlanIsLoaded)
{
    struct Case
    {
        const char* name;
        bool suggested, applied;
        const char* message;
    };
    const Case cases[] = {
        { "nothing learned", false, false, "Play the loudest part of your mix, then press Learn." },
        { "a suggestion only", true, false, "Your last plan is loaded." },
        { "an applied plan only", false, true, "Your last plan is loaded." },
        { "both", true, true, "Your last plan is loaded." },
    };
    for (const auto& c : cases)
    {
        processor.restorePlans (c.suggested ? testing_support::everyLayerPlan() : corvanel::Plan{},
                                c.applied ? testing_support::everyLayerPlan() : corvanel::Plan{});
        auto& e = open();
        EXPECT_EQ (e.statusText, c.message) << c.name;
        using Step = corvanel::NextStep;
        EXPECT_EQ (e.nextStep(), c.suggested ? (c.applied ? Step::suggestionApplied : Step::suggestionNotApplied)
                                             : Step::nothingSuggested)
            << c.name;
    }
    show ("plan-loaded");
}

TEST_F (Editor, UndoAndUndoAlternateAndClearThenUndoRestores)
{
    const auto learned = testing_support::everyLayerPlan();
    for (const float scale : scales)
    {
        SCOPED_TRACE (scaleName (scale).toStdString());
        processor.restorePlans ({}, {});
        auto& e = open (scale);

        // Nothing to undo or clear: the timer keeps both buttons off, and a
        // click on them does nothing.
        e.timerCallback();
        EXPECT_FALSE (e.undoButton.isEnabled());
        EXPECT_FALSE (e.clearButton.isEnabled());
        clickCentre (e.undoButton);
        EXPECT_NE (e.statusText, "Undone.");

        processor.learnFinished (learned); // as a finished Learn hands it over
        e.timerCallback();
        ASSERT_TRUE (e.undoButton.isEnabled());
        ASSERT_TRUE (e.clearButton.isEnabled());
        EXPECT_TRUE (static_cast<bool> (e.undoButton.getProperties()["quiet"]));
        show ("learned-" + scaleName (scale));

        clickCentre (e.undoButton);
        EXPECT_TRUE (corvanel::isEmptyPlan (applied())) << "the first Undo takes the plan away";
        EXPECT_EQ (e.statusText, "Undone.");
        EXPECT_TRUE (processor.planDirty.load()) << "published";
        e.timerCallback();
        EXPECT_TRUE (static_cast<bool> (e.learnButton.getProperties()["quiet"]))
            << "a suggestion that is not playing makes Learn quiet";

        clickCentre (e.undoButton);
        EXPECT_TRUE (corvanel::plansEqual (applied(), learned)) << "the second Undo brings it back";
        e.timerCallback();
        EXPECT_FALSE (static_cast<bool> (e.learnButton.getProperties()["quiet"]));

        clickCentre (e.clearButton);
        EXPECT_TRUE (corvanel::isEmptyPlan (applied()));
        EXPECT_EQ (e.statusText, "Everything is flat again.");
        e.timerCallback();
        EXPECT_FALSE (e.clearButton.isEnabled()) << "nothing left to clear";
        show ("cleared-" + scaleName (scale));

        clickCentre (e.undoButton);
        EXPECT_TRUE (corvanel::plansEqual (applied(), learned)) << "Undo after Clear restores what played";
        EXPECT_EQ (e.statusText, "Undone.");
        EXPECT_EQ (processor.parameters.state.getProperty ("planApplied").toString().toStdString(),
                   corvanel::planToString (learned));
    }
}

TEST_F (Editor, ASwitchOfTheModeLeavesShapingResetsThePictureAndStopsLearn)
{
    for (const float scale : scales)
    {
        SCOPED_TRACE (scaleName (scale).toStdString());
        setChoiceDirect ("mode", 0);
        auto& e = open (scale);

        clickCentre (e.learnButton);
        ASSERT_TRUE (e.clock.learn.isListening());
        EXPECT_EQ (e.learnButton.getButtonText(), "Done");
        EXPECT_EQ (e.statusText, "Listening. Play the loudest, most typical part of the mix.");
        clickCentre (e.editButton);
        ASSERT_TRUE (e.shaping.editMode);

        // Something heard, so the reset shows.
        std::vector<float> tone (8192);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.3f * (float) std::sin (0.05 * (double) i);
        e.clock.beforeSpectrum.analyse (tone.data(), tone.data(), 0.033f);
        e.clock.picture.shownKey = "12L,";
        ASSERT_FALSE (e.clock.beforeSpectrum.history.empty());
        show ("learning-" + scaleName (scale));

        pick (e.modeSwitch, 1);
        EXPECT_EQ (choice ("mode"), 1.0f);
        EXPECT_FALSE (e.clock.learn.isListening());
        EXPECT_EQ (e.learnButton.getButtonText(), "Learn");
        EXPECT_FALSE (e.shaping.editMode);
        EXPECT_FALSE (e.editButton.getToggleState());
        EXPECT_TRUE (e.clock.beforeSpectrum.history.empty()) << "the analysers start again";
        EXPECT_EQ (e.clock.picture.shownKey, "");
        EXPECT_TRUE (corvanel::isEmptyPlan (processor.plans().snapshot().suggested)) << "no plan from a stopped Learn";

        // The next tick shows the voice targets in the same place.
        e.timerCallback();
        EXPECT_TRUE (e.speechTargets.isVisible());
        EXPECT_FALSE (e.musicTargets.isVisible());
        EXPECT_EQ (e.modeSwitch.selected, 1);
        pick (e.speechTargets, 1);
        EXPECT_EQ (choice ("target"), 1.0f);
        show ("speech-" + scaleName (scale));
    }
}

TEST_F (Editor, ResetDuringLearnStopsListeningWithoutAPlan)
{
    for (const float scale : scales)
    {
        SCOPED_TRACE (scaleName (scale).toStdString());
        auto& e = open (scale);
        clickCentre (e.learnButton);
        for (int i = 0; i < 120; ++i)
            e.clock.learn.countAnalysedFrame();
        e.repaint();
        const auto learning = show ("learning-" + scaleName (scale));

        // No audio plays here: left running, the timer would soon say that Learn waits for music.
        holdClock();
        clickCentre (e.resetButton);
        EXPECT_FALSE (e.clock.learn.isListening());
        EXPECT_EQ (e.clock.learn.frames(), 0);
        EXPECT_EQ (e.learnButton.getButtonText(), "Learn");
        EXPECT_EQ (e.statusText, "Listening. Play the loudest, most typical part of the mix.")
            << "Reset leaves the message line's text";
        EXPECT_TRUE (corvanel::isEmptyPlan (processor.plans().snapshot().suggested));

        // The progress bar goes with the Learn: its filled part was accent.
        const auto after = show ("reset-" + scaleName (scale));
        const auto& p = e.look.palette;
        const float barX = (float) e.bottomCard.getX() + 20.0f, barY = (float) e.bottomCard.getBottom() - 4.5f;
        EXPECT_TRUE (near (at (learning, barX, barY), p.accent, 40));
        EXPECT_FALSE (near (at (after, barX, barY), p.accent, 40));
    }
}

TEST_F (Editor, TheOptionsCardShowsAndHidesItsSwitches)
{
    for (const float scale : scales)
    {
        SCOPED_TRACE (scaleName (scale).toStdString());
        setChoiceDirect ("tol", 1);
        setChoiceDirect ("avg", 2);
        auto& e = open (scale);
        // A point of the card clear of its switches and headings.
        const auto cardProbe =
            juce::Point<float> ((float) e.optionsCard.getRight() - 20.0f, (float) e.optionsCard.getY() + 60.0f);
        const auto closedImage = show ("closed-" + scaleName (scale));

        // Closed: where the "6" of Forgiveness would be, a click reaches nothing.
        const auto sixAt = e.forgivenessSwitch.getBounds().toFloat().getCentre().translated (52.0f, 0.0f);
        window->click (window->at (e, sixAt.x, sixAt.y));
        EXPECT_EQ (choice ("tol"), 1.0f);
        EXPECT_FALSE (e.forgivenessSwitch.isVisible());
        EXPECT_FALSE (e.averageSwitch.isVisible());
        EXPECT_FALSE (e.latencySwitch.isVisible());

        clickCentre (e.optionsToggle);
        EXPECT_TRUE (e.optionsOpen);
        EXPECT_TRUE (e.forgivenessSwitch.isVisible());
        EXPECT_TRUE (e.averageSwitch.isVisible());
        EXPECT_TRUE (e.latencySwitch.isVisible());
        e.timerCallback();
        EXPECT_EQ (e.forgivenessSwitch.selected, 1);
        EXPECT_EQ (e.averageSwitch.selected, 2);
        EXPECT_EQ (e.latencySwitch.selected, 0) << "Studio unless chosen";
        EXPECT_EQ (e.latencySwitch.labels.joinIntoString (","), "Studio,Live");
        // Its pop-up help gives each mode's latency.
        EXPECT_TRUE (e.latencySwitch.getTooltip().contains ("2048 samples (43 ms at 48 kHz)"));
        EXPECT_TRUE (e.latencySwitch.getTooltip().contains ("128 samples (2.7 ms at 48 kHz"));
        const auto openImage = show ("open-" + scaleName (scale));
        // The card is drawn behind them: its panel fill lies over the graph panel there.
        EXPECT_GT (distance (at (openImage, cardProbe.x, cardProbe.y), at (closedImage, cardProbe.x, cardProbe.y)), 2);

        window->click (window->at (e, sixAt.x, sixAt.y));
        EXPECT_EQ (choice ("tol"), 3.0f);
        pick (e.averageSwitch, 0);
        EXPECT_EQ (choice ("avg"), 0.0f);
        pick (e.latencySwitch, 1);
        EXPECT_EQ (choice ("live"), 1.0f);
        EXPECT_TRUE (processor.liveMode());
        if (scale == scales[0])
            show ("open-live-" + scaleName (scale));
        pick (e.latencySwitch, 0);
        EXPECT_EQ (choice ("live"), 0.0f);

        clickCentre (e.optionsToggle);
        EXPECT_FALSE (e.optionsOpen);
        EXPECT_FALSE (e.forgivenessSwitch.isVisible());
        window->click (window->at (e, e.averageSwitch.getX() + 100.0f, e.averageSwitch.getY() + 15.0f));
        EXPECT_EQ (choice ("avg"), 0.0f) << "a hidden switch cannot be clicked";
    }
}

TEST_F (Editor, HostAutomationMovesTheSliderTheTogglesAndTheSwitches)
{
    for (const float scale : scales)
    {
        SCOPED_TRACE (scaleName (scale).toStdString());
        setChoiceDirect ("view", 1);
        setChoiceDirect ("match", 100.0f);
        setChoiceDirect ("useSup", 1.0f);
        auto& e = open (scale);
        ASSERT_EQ (e.strengthSlider.getValue(), 100.0);
        ASSERT_TRUE (e.supToggle.getToggleState());

        // Hosts automate from their audio thread.
        std::thread host (
            [this]
            {
                auto set = [this] (const char* id, float v)
                {
                    auto* param = processor.parameters.getParameter (id);
                    param->setValueNotifyingHost (param->convertTo0to1 (v));
                };
                set ("match", 25.0f);
                set ("useSup", 0.0f);
                set ("view", 0.0f);
            });
        host.join();
        EXPECT_TRUE (
            pumpUntil ([&] { return e.strengthSlider.getValue() == 25.0 && !e.supToggle.getToggleState(); }, 2000));
        e.timerCallback();
        EXPECT_EQ (e.showSwitch.selected, 0);
        const auto image = show ("automated-" + scaleName (scale));

        // The thumb's accent dot moved to a quarter of the travel; the
        // Suppressor pill lost its accent ring.
        const auto& p = e.look.palette;
        const float thumbX = (float) e.strengthSlider.getX() + 14.0f + 0.25f * (230.0f - 28.0f);
        const float thumbY = (float) e.strengthSlider.getBounds().getCentreY();
        EXPECT_TRUE (near (at (image, thumbX, thumbY), p.accent, 24));
        const auto ring = at (image, (float) e.supToggle.getX() + 50.0f, (float) e.supToggle.getY() + 1.6f);
        EXPECT_FALSE (near (ring, p.accent, 40)) << ring.toDisplayString (true);

        // And back through the controls: dragging is JUCE's, a click on the toggle is ours.
        clickCentre (e.supToggle);
        EXPECT_EQ (choice ("useSup"), 1.0f);
        e.strengthSlider.setValue (60.0, juce::sendNotificationSync);
        EXPECT_EQ (choice ("match"), 60.0f);
    }
}

TEST_F (Editor, SetChoiceWritesOnlyChoiceParametersAsOneGesture)
{
    auto& e = open();

    struct Gestures : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override { ++changes; }
        void parameterGestureChanged (int, bool starting) override { (starting ? begun : ended)++; }
        int changes = 0, begun = 0, ended = 0;
    } gestures;
    auto* target = processor.parameters.getParameter ("target");
    target->addListener (&gestures);

    e.setChoice ("target", 3);
    EXPECT_EQ (choice ("target"), 3.0f);
    EXPECT_EQ (gestures.begun, 1);
    EXPECT_EQ (gestures.ended, 1);
    EXPECT_EQ (gestures.changes, 1);

    // Out of range: the parameter's own range holds it.
    e.setChoice ("target", 99);
    EXPECT_EQ (choice ("target"), 5.0f);
    e.setChoice ("target", -4);
    EXPECT_EQ (choice ("target"), 0.0f);
    target->removeListener (&gestures);

    // No such id, or a parameter of another kind: nothing moves.
    const auto before = processor.parameters.copyState().createXml()->toString();
    e.setChoice ("nonsense", 1);
    e.setChoice ("", 1);
    e.setChoice ("match", 1);
    e.setChoice ("useEq", 0);
    EXPECT_EQ (processor.parameters.copyState().createXml()->toString(), before);
    EXPECT_EQ (choice ("match"), 100.0f);
    EXPECT_EQ (choice ("useEq"), 1.0f);

    // The switches write through it.
    pick (e.musicTargets, 4);
    EXPECT_EQ (choice ("target"), 4.0f);
    pick (e.showSwitch, 0);
    EXPECT_EQ (choice ("view"), 0.0f);
}

TEST_F (Editor, TheThemeButtonFlipsTheProjectAndTheWindowFollowsOnTheNextTick)
{
    auto& e = open();
    ASSERT_FALSE (e.look.dark);
    const auto lightImage = show ("light");
    EXPECT_TRUE (near (at (lightImage, 4, 4), family::FamilyPalette::light().backgroundTop, 4));

    clickCentre (e.themeButton);
    EXPECT_TRUE (processor.theme.isDark());
    EXPECT_FALSE (e.look.dark) << "the window follows on its own tick";
    EXPECT_TRUE (family::readBoolSetting (family::sharedSettingsOptions(), "darkMode", false))
        << "new instances start dark";

    e.timerCallback();
    EXPECT_TRUE (e.look.dark);
    const auto darkImage = show ("dark");
    const auto dark = family::FamilyPalette::dark();
    EXPECT_TRUE (near (at (darkImage, 4, 4), dark.backgroundTop, 4));
    EXPECT_EQ (e.targets.nameEditor.findColour (juce::TextEditor::backgroundColourId), dark.panel)
        << "the name field follows the theme too";

    // A new window of the same project opens dark at once.
    auto& again = open();
    EXPECT_TRUE (again.look.dark);
}

TEST_F (Editor, LearnAndDoneToggleTheButtonTextAndTheTimerKeepsItHonest)
{
    auto& e = open (2.0f);
    clickCentre (e.learnButton);
    EXPECT_TRUE (e.clock.learn.isListening());
    EXPECT_EQ (e.clock.learn.frames(), 0);
    EXPECT_EQ (e.learnButton.getButtonText(), "Done");
    e.timerCallback();
    EXPECT_EQ (e.learnButton.getButtonText(), "Done");

    // Done before anything was heard stops listening: no audio may ever come.
    clickCentre (e.learnButton);
    EXPECT_FALSE (e.clock.learn.isListening());
    EXPECT_EQ (e.learnButton.getButtonText(), "Learn");
    EXPECT_EQ (e.statusText, CorvanelEditor::learnNothingHeardMessage);

    // Done before three seconds of music only says so; Learn goes on.
    clickCentre (e.learnButton);
    for (int i = 0; i < 5; ++i)
        e.clock.learn.countAnalysedFrame();
    clickCentre (e.learnButton);
    EXPECT_TRUE (e.clock.learn.isListening());
    EXPECT_EQ (e.learnButton.getButtonText(), "Done");
    EXPECT_EQ (e.statusText, "Play a little longer (at least three seconds of music).");

    // Escape leaves it without a plan.
    EXPECT_TRUE (e.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (e.clock.learn.isListening());
    EXPECT_EQ (e.statusText, CorvanelEditor::learnStoppedMessage);
    clickCentre (e.learnButton);

    // Whatever ends a Learn, the next tick shows it.
    e.clock.learn.stop();
    e.timerCallback();
    EXPECT_EQ (e.learnButton.getButtonText(), "Learn");
}

// The graph at work: audio runs through the processor between the timer's ticks, as a host plays while the
// window is open; the picture follows what plays and holds when the host stops.
TEST_F (Editor, TheGraphShowsWhatPlaysAndHoldsWhenTheHostStops)
{
    processor.prepareToPlay (48000.0, 512);
    auto& e = open();
    holdClock(); // the test is the clock
    setChoiceDirect ("avg", 0.0f);
    setChoiceDirect ("view", 0.0f);

    juce::Random random (5);
    int played = 0;
    auto playTick = [&] (double hz)
    {
        juce::AudioBuffer<float> block (2, 528);
        juce::MidiBuffer midi;
        for (int b = 0; b < 3; ++b, played += 528)
        {
            for (int i = 0; i < 528; ++i)
            {
                const float x =
                    0.005f * (random.nextFloat() * 2.0f - 1.0f) +
                    0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (played + i) / 48000.0);
                block.setSample (0, i, x);
                block.setSample (1, i, x);
            }
            processor.processBlock (block, midi);
        }
        e.timerCallback();
    };

    const auto waiting = show ("waiting");
    for (int i = 0; i < 40; ++i)
    {
        playTick (1000.0);
        juce::Thread::sleep (1); // the wall clock moves, as between real ticks
    }
    auto record = e.graphRecord();
    ASSERT_TRUE (record.hasSignal);
    EXPECT_FALSE (record.held);
    const auto loudest =
        std::max_element (record.averagedDb.begin(), record.averagedDb.end()) - record.averagedDb.begin();
    EXPECT_GE (loudest, 66);
    EXPECT_LE (loudest, 69);
    ASSERT_FALSE (record.shownProblems.empty());
    EXPECT_GT (record.shownRange, 12.0f) << "the range grows toward the tone's height";
    const auto playing = show ("playing");
    EXPECT_GT (distance (at (playing, 300.0f, 300.0f), at (waiting, 300.0f, 300.0f)), 3)
        << "the tolerance band and the curves replace the waiting view";

    // The host stops: after 0.4 s the verdict line says that the picture holds.
    const auto before = record.averagedDb;
    for (int i = 0; i < 20; ++i)
    {
        e.timerCallback();
        juce::Thread::sleep (33);
    }
    record = e.graphRecord();
    EXPECT_TRUE (record.held);
    EXPECT_EQ (record.averagedDb, before);
    const auto pieces = graph::verdictLine (record, e.look.palette);
    ASSERT_EQ (pieces.size(), 3u);
    EXPECT_EQ (pieces[2].text, "HELD: waiting for the music");
    show ("held");
}

// The pictures in the README: the whole window (shell, editor, meters and
// strip) right after a real Learn on the offline tool's demo music, which
// plays on through the applied plan, at scale 1 in each theme and at scale 2
// in the light one. Pictures only; what they show is tested elsewhere.
using Screenshots = GuiTest;

TEST_F (Screenshots, AfterLearnOnTheDemoMusic)
{
    struct Shot
    {
        bool dark;
        float scale;
        const char* label;
    };
    for (const auto& shot :
         { Shot{ false, 1.0f, "light" }, Shot{ true, 1.0f, "dark" }, Shot{ false, 2.0f, "light-2x" } })
    {
        SCOPED_TRACE (shot.label);
        CorvanelProcessor processor;
        if (processor.theme.isDark() != shot.dark)
            processor.theme.flip();
        constexpr double rate = 48000.0;
        constexpr int blockSize = 528; // three blocks make about one tick of the window
        processor.prepareToPlay (rate, blockSize);
        const auto music = qmz::cli::demoMusic (rate);
        size_t position = 0;

        std::unique_ptr<juce::AudioProcessorEditor> shell (processor.createEditor());
        shell->setSize (juce::roundToInt (1228 * shot.scale), juce::roundToInt (718 * shot.scale));
        DesktopWindow window (*shell);
        auto& scaling = dynamic_cast<family::ScalingEditor&> (*shell);
        auto& editor = dynamic_cast<CorvanelEditor&> (*scaling.inner);
        scaling.holdInnerTicks();

        // About 33 ms of the music, looped, then one tick of the window.
        auto tick = [&]
        {
            juce::AudioBuffer<float> block (2, blockSize);
            juce::MidiBuffer midi;
            for (int b = 0; b < 3; ++b)
            {
                for (int i = 0; i < blockSize; ++i, position = (position + 1) % music[0].size())
                    for (int c = 0; c < 2; ++c)
                        block.setSample (c, i, music[(size_t) c % music.size()][position]);
                processor.processBlock (block, midi);
            }
            editor.timerCallback();
        };

        for (int i = 0; i < 90; ++i)
            tick();
        window.click (window.at (editor.learnButton, 40.0f, 14.0f));
        ASSERT_TRUE (editor.clock.learn.isListening());
        for (int i = 0; i < 400 && editor.clock.learn.isListening(); ++i)
            tick();
        ASSERT_FALSE (editor.clock.learn.isListening());
        for (int i = 0; i < 45; ++i) // a moment of the music through the plan, while the answer still shows
        {
            tick();
            pumpMessages (2);
        }
        render (*shell, shot.label, 1.0f);
    }
}
} // namespace
