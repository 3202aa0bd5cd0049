// The standalone program's bar as a person meets it: a real processor and
// player, the bar on the desktop, its buttons pressed with JUCE mouse and key
// events. What it learns and exports is held against the offline tool run on
// the same file; with no sound device it still opens, learns and exports.

#include "analysis/Curves.h"
#include "analysis/Loudness.h"
#include "analysis/Plan.h"
#include "editor/CorvanelEditor.h"
#include "family/ui/FamilyPalette.h"
#include "library/TargetLibrary.h"
#include "plugin/ParameterIds.h"
#include "plugin/PluginProcessor.h"
#include "standalone/AudioSettings.h"
#include "standalone/CommandLine.h"
#include "standalone/FilePlayer.h"
#include "standalone/ProgramSettings.h"
#include "standalone/ProgramView.h"
#include "tests/cli/CliTestSupport.h"
#include "tests/gui/GuiTest.h"
#include "tests/support/Plans.h"

#include <cmath>
#include <fstream>
#include <optional>

using namespace guitest;
using qmz::standalone::ProgramView;

namespace
{
namespace fs = std::filesystem;

class Program : public GuiTest
{
protected:
    Program()
    {
        view = std::make_unique<ProgramView> (processor, player, settings);
        window.emplace (*view);
    }

    ~Program() override
    {
        // The window was built on a reference to the view, so it goes first. Both go before the
        // processor, player and settings that the view refers to.
        window.reset();
        view.reset();
    }

    fs::path path (const char* name) const
    {
        return fs::path (home.folder.getChildFile (name).getFullPathName().toStdString());
    }
    static juce::File file (const fs::path& p) { return juce::File (juce::String (p.string())); }

    // The bits argument defaults to 24 because the export test expects a 24-bit result from such
    // an input.
    fs::path writeRecording (const char* name, double rate, double seconds, double bumpHz = 300.0, int bits = 24)
    {
        const auto p = path (name);
        clitest::writeAudio (p, clitest::pinkWithBump (rate, seconds, bumpHz, 6.0), rate, bits);
        return p;
    }

    /** A recording whose balance changes halfway: a boomy first half and a
        harsh second half, so where Learn listens decides its plan. */
    fs::path writeChangingRecording (const char* name, double rate, double seconds)
    {
        // Each part lasts half the total, so a 24 second recording changes balance at 12 seconds.
        auto first = clitest::pinkWithBump (rate, seconds / 2.0, 250.0, 8.0);
        const auto second = clitest::pinkWithBump (rate, seconds / 2.0, 3000.0, 8.0);
        // The second half is appended channel by channel, which relies on both halves having the
        // same number of channels.
        for (size_t c = 0; c < first.size(); ++c)
            first[c].insert (first[c].end(), second[c].begin(), second[c].end());
        const auto p = path (name);
        clitest::writeAudio (p, first, rate, 24);
        return p;
    }

    // The click lands at fx of the component's width and half its height, so 0.75 on the position
    // bar means three quarters of the way along it.
    void click (juce::Component& c, float fx = 0.5f)
    {
        window->click (window->at (c, fx * (float) c.getWidth(), 0.5f * (float) c.getHeight()));
    }

    void set (const char* id, float plain)
    {
        auto* p = processor.parameters.getParameter (id);
        // A parameter takes its value on the 0 to 1 scale, so the plain value is converted first.
        // Notifying the host sends the change down the path that automation takes.
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }

    /** The test as the sound device: prepare, then blocks of the callback. */
    float renderSeconds (double seconds, int blockSize = 480)
    {
        // The buffer is stereo and is reused for each block, so the peak has to be gathered block
        // by block.
        juce::AudioBuffer<float> out (2, blockSize);
        float peak = 0.0f;
        // The count comes from the device rate, so player.prepare has to come first. Two seconds
        // at 48000 Hz in blocks of 480 make 200 blocks. With blocks of 512, one second is 93.75
        // blocks, rounded to 94, which renders 48128 samples or about 1.003 seconds.
        const auto blocks = (int) std::lround (seconds * player.deviceRate() / blockSize);
        for (int b = 0; b < blocks; ++b)
        {
            // The read-ahead thread fills its buffer as a device's callback would find it.
            if (b % 20 == 0)
                juce::Thread::sleep (5);
            // There is no live input here, hence the null pointer and zero input channels.
            player.render (nullptr, 0, out.getArrayOfWritePointers(), 2, blockSize);
            peak = std::max (peak, out.getMagnitude (0, blockSize));
        }
        return peak;
    }

    float rawValueOf (const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }

    // The text has no closing newline of its own, so the tests add one when they compare it with a
    // plan file or write one for the tool.
    std::string appliedPlanText() { return corvanel::planToString (processor.plans().applied()); }

    // The plug-in's window inside the program's.
    CorvanelEditor& productEditor()
    {
        std::function<CorvanelEditor*(juce::Component&)> find = [&] (juce::Component& c) -> CorvanelEditor*
        {
            if (auto* e = dynamic_cast<CorvanelEditor*> (&c))
                return e;
            for (auto* child : c.getChildren())
                if (auto* e = find (*child))
                    return e;
            return nullptr;
        };
        auto* e = find (*view);
        EXPECT_NE (e, nullptr);
        return *e;
    }

    CorvanelProcessor processor;
    qmz::standalone::FilePlayer player{ processor };
    qmz::standalone::ProgramSettings settings;
    std::unique_ptr<ProgramView> view;
    std::optional<DesktopWindow> window;
};

TEST_F (Program, WithoutASoundDevicePlaySaysSoAndNothingPlays)
{
    // With no recording loaded, the request for a file comes before any word about the missing
    // output.
    click (view->playButton);
    EXPECT_TRUE (view->message().startsWith ("Open a recording first")) << view->message();

    // With a recording loaded, the only thing still lacking is an output, because player.prepare
    // is never called in this test.
    ASSERT_TRUE (view->openFile (file (writeRecording ("voice.wav", 48000.0, 4.0))));
    click (view->playButton);
    EXPECT_EQ (view->message(), ProgramView::noOutputMessage);
    EXPECT_FALSE (player.isPlaying());
    // The space bar is still taken as a handled key even though playback cannot start.
    EXPECT_TRUE (window->key (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_FALSE (player.isPlaying());
    render (*view, "no-device");
}

TEST_F (Program, TheBarFollowsTheWindowsTheme)
{
    for (const bool dark : { false, true })
    {
        // The theme can only be flipped, not set, so it is flipped just when it differs from the
        // wanted one. This way the test does not depend on the theme it starts in.
        if (processor.theme.isDark() != dark)
            processor.theme.flip();
        const auto palette = dark ? family::FamilyPalette::dark() : family::FamilyPalette::light();
        // The view picks up the new theme some time after the flip, so the bar is drawn again
        // until its corner shows the new background, for up to a second.
        ASSERT_TRUE (
            pumpUntil ([&] { return probe (render (*view, "theme"), 4.0f, 4.0f) == palette.backgroundBottom; }, 1000))
            << (dark ? "dark" : "light");
        // The margin of 40 allows for smoothed glyph edges, which seldom reach the full text
        // colour.
        const auto image = render (*view, dark ? "dark" : "light");
        // The message line's words are drawn in the palette's text colour.
        EXPECT_LE (
            distance (strongestInk (image, view->messageLabel.getBounds(), palette.backgroundBottom), palette.text),
            40);
    }
}

// The bar follows the plug-in window's scale (never drawn below 1): its buttons, texts and height grow with it,
// every control keeps its room, and the plug-in window sits right under it.
TEST_F (Program, TheBarFollowsTheWindowsScale)
{
    auto* editor =
        dynamic_cast<juce::AudioProcessorEditor*> (view->getChildComponent (view->getNumChildComponents() - 1));
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (view->getWidth(), editor->getWidth());
    EXPECT_EQ (view->getHeight(), ProgramView::barHeight + editor->getHeight());
    EXPECT_EQ (editor->getY(), ProgramView::barHeight);

    for (const float scale : { 1.5f, 2.0f, 0.75f })
    {
        SCOPED_TRACE (scale);
        editor->setSize (juce::roundToInt (1228.0f * scale), juce::roundToInt (718.0f * scale));
        const float shown = std::max (1.0f, scale);
        EXPECT_FLOAT_EQ (view->barScale(), shown);
        const int barHeight = juce::roundToInt ((float) ProgramView::barHeight * shown);
        EXPECT_EQ (view->getHeight(), barHeight + editor->getHeight());
        EXPECT_EQ (editor->getY(), barHeight);
        EXPECT_GE (view->getWidth(), editor->getWidth());
        for (auto* c : std::initializer_list<juce::Component*>{
                 &view->openButton, &view->playButton, &view->loopButton, &view->liveInputButton, &view->positionBar,
                 &view->timeLabel, &view->learnButton, &view->atPositionButton, &view->exportButton,
                 &view->settingsButton, &view->loudnessBox, &view->limiterButton, &view->messageLabel })
        {
            const auto area = view->getLocalArea (c, c->getLocalBounds());
            EXPECT_TRUE (view->getLocalBounds().contains (area)) << area.toString();
            EXPECT_LE (area.getBottom(), barHeight);
            EXPECT_GE ((float) area.getWidth(), 60.0f * shown - 1.0f);
        }
        // Clicks land on the control drawn there.
        const auto playArea = view->getLocalArea (&view->playButton, view->playButton.getLocalBounds());
        EXPECT_EQ (view->getComponentAt (playArea.getCentre()), &view->playButton);
    }
    render (*view, "small");
}

// At scale 2, in both themes: the bar's words are drawn twice as large, and the dialogs (Replace, Audio settings)
// come at the window's scale, in its palette, with no icon to clip.
TEST_F (Program, TheBarAndTheDialogsAtScaleTwoInBothThemes)
{
    auto* editor =
        dynamic_cast<juce::AudioProcessorEditor*> (view->getChildComponent (view->getNumChildComponents() - 1));
    ASSERT_NE (editor, nullptr);
    editor->setSize (1228 * 2, 718 * 2);
    ASSERT_TRUE (view->openFile (file (writeRecording ("take.wav", 48000.0, 4.0))));
    const auto existing = path ("existing.wav");
    writeRecording ("existing.wav", 48000.0, 1.0);

    const auto inkHeight = [] (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
    {
        int top = area.getBottom(), bottom = area.getY();
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (distance (image.getPixelAt (x, y), background) > 60)
                {
                    top = std::min (top, y);
                    bottom = std::max (bottom, y);
                }
        return bottom - top + 1;
    };

    for (const bool dark : { false, true })
    {
        SCOPED_TRACE (dark ? "dark" : "light");
        if (processor.theme.isDark() != dark)
            processor.theme.flip();
        const auto palette = dark ? family::FamilyPalette::dark() : family::FamilyPalette::light();
        ASSERT_TRUE (
            pumpUntil ([&] { return probe (render (*view, "theme"), 4.0f, 4.0f) == palette.backgroundBottom; }, 1000));
        const auto image = render (*view, dark ? "bar-dark-2x" : "bar-light-2x");
        const auto line = view->getLocalArea (&view->messageLabel, view->messageLabel.getLocalBounds());
        EXPECT_GE (inkHeight (image, line, palette.backgroundBottom), 18) << "the message line's 14 px text at scale 2";

        std::optional<bool> answer;
        view->confirmReplace (juce::File (juce::String (existing.string())), [&] (bool replace) { answer = replace; });
        pumpMessages (200);
        juce::DialogWindow* dialog = nullptr;
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* d = dynamic_cast<juce::DialogWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
                if (d->getName().startsWith ("Replace existing.wav"))
                    dialog = d;
        ASSERT_NE (dialog, nullptr);
        auto* content = dialog->getContentComponent();
        EXPECT_GE (content->getWidth(), 900) << "the question at twice its size";
        const auto shot = render (*content, dark ? "replace-dark-2x" : "replace-light-2x");
        EXPECT_EQ (probe (shot, 3.0f, 3.0f), palette.backgroundBottom);
        juce::TextButton* cancel = nullptr;
        std::function<void (juce::Component&)> find = [&] (juce::Component& c)
        {
            if (auto* b = dynamic_cast<juce::TextButton*> (&c); b != nullptr && b->getButtonText() == "Cancel")
                cancel = b;
            for (auto* child : c.getChildren())
                find (*child);
        };
        find (*content);
        ASSERT_NE (cancel, nullptr);
        EXPECT_GE (content->getLocalArea (cancel, cancel->getLocalBounds()).getHeight(), 56);
        cancel->triggerClick();
        EXPECT_TRUE (pumpUntil ([&] { return answer.has_value(); }, 1000));
        EXPECT_EQ (answer, std::optional<bool> (false));

        // Where the system has no file dialog, the program's own comes the same way.
        if (!juce::FileChooser::isPlatformDialogAvailable())
        {
            std::optional<juce::File> chosen;
            view->chooseOpenFile (file (existing).getParentDirectory(), [&] (const juce::File& f) { chosen = f; });
            pumpMessages (200);
            juce::DialogWindow* chooser = nullptr;
            for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
                if (auto* d = dynamic_cast<juce::DialogWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
                    if (d->getName() == "Open a recording")
                        chooser = d;
            ASSERT_NE (chooser, nullptr);
            EXPECT_GE (chooser->getContentComponent()->getWidth(), 1240);
            const auto chooserShot = render (*chooser->getContentComponent(), dark ? "open-dark-2x" : "open-light-2x");
            EXPECT_EQ (probe (chooserShot, 3.0f, 3.0f), palette.backgroundBottom);
            cancel = nullptr;
            find (*chooser->getContentComponent());
            ASSERT_NE (cancel, nullptr);
            cancel->triggerClick();
            EXPECT_TRUE (pumpUntil ([&] { return chosen.has_value(); }, 1000));
            EXPECT_EQ (chosen, std::optional<juce::File> (juce::File()));
        }

        juce::AudioDeviceManager devices;
        juce::Component::SafePointer<juce::DialogWindow> settingsDialog (view->launchDialog (
            std::make_unique<qmz::standalone::AudioSettings> (devices, player, settings), "Audio settings"));
        ASSERT_NE (settingsDialog.getComponent(), nullptr);
        pumpMessages (100);
        EXPECT_GE (settingsDialog->getContentComponent()->getWidth(), 1040);
        const auto settingsShot =
            render (*settingsDialog->getContentComponent(), dark ? "settings-dark-2x" : "settings-light-2x");
        EXPECT_EQ (probe (settingsShot, 3.0f, 3.0f), palette.backgroundBottom);
        delete settingsDialog.getComponent();
    }

    // A question still open when the program's window goes is closed with it, answered no.
    std::optional<bool> late;
    view->confirmReplace (juce::File (juce::String (existing.string())), [&] (bool replace) { late = replace; });
    pumpMessages (100);
    window.reset();
    view.reset();
    EXPECT_EQ (late, std::optional<bool> (false));
}

TEST_F (Program, TheFeedbackWarningComesOnlyWithLiveInput)
{
    juce::AudioDeviceManager devices;
    // The device manager is never initialised, so the panel finds no open device on any machine.
    qmz::standalone::AudioSettings audio (devices, player, settings);
    EXPECT_TRUE (audio.noDevice.isVisible()) << "no device is open in the tests";
    EXPECT_FALSE (audio.warning.isVisible());
    EXPECT_FALSE (player.isLiveInput());

    DesktopWindow dialog (audio);
    // The click falls 10 pixels from the button's left edge, halfway down.
    dialog.click (dialog.at (audio.liveButton, 10.0f, (float) audio.liveButton.getHeight() / 2.0f));
    EXPECT_TRUE (audio.warning.isVisible());
    EXPECT_EQ (audio.warning.getText(), qmz::standalone::AudioSettings::feedbackWarning);
    EXPECT_TRUE (player.isLiveInput());
    // A newly made settings object can only know the choice if the click has already stored it.
    EXPECT_TRUE (qmz::standalone::ProgramSettings().liveInput()) << "remembered for the next run";

    // A second click on the same spot switches live input off again, and the warning has to go
    // with it.
    dialog.click (dialog.at (audio.liveButton, 10.0f, (float) audio.liveButton.getHeight() / 2.0f));
    EXPECT_FALSE (audio.warning.isVisible());
    EXPECT_FALSE (player.isLiveInput());
}

TEST_F (Program, LiveInputInTheBarShowsTheTotalLatencyAndWarnsOfFeedback)
{
    ASSERT_TRUE (view->openFile (file (writeRecording ("voice.wav", 48000.0, 4.0))));
    ProgramView::LiveRoute route{ true, 480, 48000.0, false };
    view->liveRoute = [&] { return route; };
    std::vector<bool> told;
    view->liveInputChanged = [&] (bool live) { told.push_back (live); };

    set (parameterIds::live, 1.0f);
    processor.prepareToPlay (48000.0, 480);
    click (view->liveInputButton);
    EXPECT_TRUE (player.isLiveInput());
    EXPECT_TRUE (qmz::standalone::ProgramSettings().liveInput()) << "remembered for the next run";
    EXPECT_EQ (told, std::vector<bool> ({ true }));
    // 480 samples of the device and 128 of the plug-in at 48 kHz.
    EXPECT_EQ (view->message(), "Live input: 12.7 ms in all (the device 10.0 ms, the plug-in 2.7 ms in Live).");
    click (view->playButton);
    EXPECT_FALSE (player.isPlaying()) << "the recording waits while live input plays";
    EXPECT_TRUE (view->message().startsWith ("Live input is playing"));

    // Out of the microphone's own device, the line warns; the timer keeps it up to date.
    view->setLiveInput (true);
    route.sameDevice = true;
    pumpMessages (300);
    EXPECT_TRUE (view->message().endsWith ("use headphones, or it feeds back.")) << view->message();
    render (*view, "live-input");

    click (view->liveInputButton);
    EXPECT_FALSE (player.isLiveInput());
    EXPECT_FALSE (qmz::standalone::ProgramSettings().liveInput());
    EXPECT_FALSE (view->liveInputButton.getToggleState());
}

TEST_F (Program, OpensByPathPlaysPausesSeeksAndLoopsThroughTheChain)
{
    const auto input = writeRecording ("take.wav", 44100.0, 12.0);
    ASSERT_TRUE (view->openFile (file (input)));
    EXPECT_TRUE (view->message().startsWith ("take.wav: stereo, 44100 Hz, 0:12.0")) << view->message();
    // The time label is refreshed through the message loop, so it is waited for and not read at
    // once.
    EXPECT_TRUE (pumpUntil ([&] { return view->timeLabel.getText() == "0:00.0 / 0:12.0"; }, 1000))
        << view->timeLabel.getText();
    EXPECT_TRUE (view->loopButton.getToggleState()) << "loop starts on";

    // A device at another rate: the file is resampled, so a second of the device is a second of the file.
    player.prepare (48000.0, 480);
    EXPECT_TRUE (window->key (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_TRUE (player.isPlaying());
    EXPECT_TRUE (pumpUntil ([&] { return view->playButton.getButtonText() == "Pause"; }, 1000));
    // Rendering runs faster than real time, so the read-ahead thread gets a head start. Without it
    // the first blocks could come out silent and the position could lag.
    juce::Thread::sleep (100);
    EXPECT_GT (renderSeconds (2.0), 0.05f) << "the recording reaches the outputs";
    EXPECT_NEAR (player.position(), 2.0, 0.02);
    // Two seconds make 200 blocks of 480, or 96000 samples, so 90000 leaves a little slack.
    EXPECT_GT (processor.samplesProcessed.load(), 90000) << "through the processor";

    EXPECT_TRUE (window->key (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_FALSE (player.isPlaying());
    renderSeconds (0.5);
    EXPECT_NEAR (player.position(), 2.0, 0.02) << "paused, the position holds";

    // A click three quarters along the position bar seeks there.
    click (view->positionBar, 0.75f);
    // Three quarters of 12 seconds is 9. The tolerance covers any margin the bar keeps at its
    // ends, and still holds the position below 10, which the label check that follows needs for
    // its single digit.
    EXPECT_NEAR (player.position(), 9.0, 0.6);
    EXPECT_TRUE (pumpUntil (
        [&] { return view->timeLabel.getText().startsWith ("0:0" + juce::String ((int) player.position())); }, 1000))
        << view->timeLabel.getText();

    // Looping, playing past the end starts again; without, playing stops there.
    player.seek (11.5);
    // Playback was paused, so this click starts it. Half a second remains before the end, and the
    // one second rendered wraps round to 0.5.
    click (view->playButton);
    juce::Thread::sleep (100);
    renderSeconds (1.0);
    EXPECT_TRUE (player.isPlaying());
    EXPECT_NEAR (player.position(), 0.5, 0.05);

    // Looping is switched off while the recording is still playing, so the next seek needs no
    // second press of Play. The end comes after half of the rendered second.
    click (view->loopButton);
    EXPECT_FALSE (player.isLooping());
    player.seek (11.5);
    juce::Thread::sleep (100);
    renderSeconds (1.0);
    EXPECT_FALSE (player.isPlaying());
    render (*view, "played");
}

TEST_F (Program, EveryFormatAndRateThatTheToolReadsPlaysInTimeOnA48kDevice)
{
    struct Case
    {
        const char* name;
        double rate;
        int channels;
        const char* shown;
    };
    const Case cases[] = { { "low.wav", 22050.0, 1, "mono, 22050 Hz" },
                           { "studio.aiff", 96000.0, 2, "stereo, 96000 Hz" },
                           { "high.flac", 192000.0, 1, "mono, 192000 Hz" },
                           { "web.ogg", 44100.0, 2, "stereo, 44100 Hz" } };
    // One prepare serves all the cases: opening another file has to keep the device's rate and set
    // up the resampling anew.
    player.prepare (48000.0, 512);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto audio = clitest::pinkWithBump (c.rate, 3.0, 1000.0, 6.0);
        // The generated signal is stereo, so shrinking it to one channel gives the mono cases.
        audio.resize ((size_t) c.channels);
        clitest::writeAudio (path (c.name), audio, c.rate, 24);
        ASSERT_TRUE (view->openFile (file (path (c.name)))) << view->message();
        EXPECT_TRUE (view->message().contains (c.shown)) << view->message();

        click (view->playButton);
        ASSERT_TRUE (player.isPlaying());
        juce::Thread::sleep (100);
        // The 94 blocks rendered make about 1.003 seconds, well inside the 0.03 allowed below and
        // far from the end of the 3 second file.
        EXPECT_GT (renderSeconds (1.0, 512), 0.01f);
        // A second of the device is a second of the recording, whatever its rate.
        EXPECT_NEAR (player.position(), 1.0, 0.03);
        // Playback is paused before the next file opens, so that the next click on Play starts it
        // and does not pause it.
        click (view->playButton);
        EXPECT_FALSE (player.isPlaying());
    }
}

TEST_F (Program, LearnFromThisFileMakesTheToolsLearnFromPlanWithUndo)
{
    struct Case
    {
        corvanel::Mode mode;
        int target;
        int tolerance;
        double from;
    };
    const auto input = writeChangingRecording ("learn.wav", 48000.0, 24.0);
    ASSERT_TRUE (view->openFile (file (input)));
    const auto tool = [&] (const Case& c, double from)
    {
        const auto planFile = path ("tool-plan.txt");
        const auto result =
            clitest::runInProcess ({ "learn", input.string(), "--from", qmz::cli::fixed (from, 3), "--mode",
                                     c.mode == corvanel::Mode::Speech ? "speech" : "music", "--target",
                                     corvanel::curvesFor (c.mode)[(size_t) c.target].name, "--forgiveness",
                                     qmz::cli::fixed (corvanel::forgivenessDb[(size_t) c.tolerance], 1), "-o",
                                     path ("tool-out.wav").string(), "--plan-out", planFile.string() });
        EXPECT_EQ (result.status, 0) << result.err;
        return clitest::readText (planFile);
    };

    for (const auto& c : { Case{ corvanel::Mode::Music, 0, 1, 0.0 }, Case{ corvanel::Mode::Music, 2, 0, 14.2 },
                           Case{ corvanel::Mode::Speech, 1, 2, 7.5 } })
    {
        SCOPED_TRACE (c.from);
        set (parameterIds::mode, c.mode == corvanel::Mode::Speech ? 1.0f : 0.0f);
        set (parameterIds::target, (float) c.target);
        set (parameterIds::tol, (float) c.tolerance);
        processor.clearPlan();
        const auto before = appliedPlanText();

        player.seek (c.from);
        if (!view->atPositionButton.getToggleState())
            click (view->atPositionButton);
        click (view->learnButton);
        ASSERT_TRUE (pumpUntil ([&] { return !view->isLearning(); }, 60000));
        EXPECT_TRUE (view->message().startsWith ("Listened from 0:")) << view->message();
        EXPECT_NE (appliedPlanText(), before);
        EXPECT_TRUE (processor.plans().snapshot().undoAvailable);
        EXPECT_EQ (appliedPlanText() + "\n", tool (c, c.from));
        // Where it listened counts: elsewhere in the file the tool learns another plan.
        EXPECT_NE (appliedPlanText() + "\n", tool (c, c.from < 8.0 ? 16.0 : 1.0));

        EXPECT_TRUE (processor.undoPlan());
        EXPECT_EQ (appliedPlanText(), before) << "Undo takes the learned plan back";
    }

    // Without At play position it learns from the whole recording, as the tool's learn without --from does,
    // wherever the play position is.
    click (view->atPositionButton);
    ASSERT_FALSE (view->atPositionButton.getToggleState());
    const Case whole{ corvanel::Mode::Music, 0, 1, 0.0 };
    set (parameterIds::mode, 0.0f);
    set (parameterIds::target, 0.0f);
    set (parameterIds::tol, 1.0f);
    const auto planFile = path ("whole-plan.txt");
    const auto result = clitest::runInProcess ({ "learn", input.string(), "--mode", "music", "--target",
                                                 corvanel::curvesFor (whole.mode)[0].name, "--forgiveness", "3.0", "-o",
                                                 path ("whole-out.wav").string(), "--plan-out", planFile.string() });
    ASSERT_EQ (result.status, 0) << result.err;
    for (const double position : { 2.0, 17.0 })
    {
        processor.clearPlan();
        player.seek (position);
        click (view->learnButton);
        ASSERT_TRUE (pumpUntil ([&] { return !view->isLearning(); }, 60000));
        EXPECT_TRUE (view->message().startsWith ("Listened from 0:00.0 to 0:24.0 (the whole recording)."))
            << view->message();
        EXPECT_EQ (appliedPlanText() + "\n", clitest::readText (planFile)) << position;
    }
    render (*view, "learned");
}

TEST_F (Program, ExportIsTheToolsApplySampleForSampleAndNeverTouchesTheInput)
{
    const auto input = writeRecording ("mix.wav", 44100.0, 6.0);
    const auto inputBytes = clitest::readText (input);
    ASSERT_TRUE (view->openFile (file (input)));
    click (view->learnButton);
    ASSERT_TRUE (pumpUntil ([&] { return !view->isLearning(); }, 60000));
    set (parameterIds::match, 70.0f);
    set (parameterIds::useMb, 0.0f);

    const auto exported = path ("mix-fixed.wav");
    juce::File suggested;
    view->chooseExportFile = [&] (const juce::File& s, std::function<void (const juce::File&)> done)
    {
        suggested = s;
        done (file (exported));
    };
    int asked = 0;
    bool replace = false;
    view->confirmReplace = [&] (const juce::File&, std::function<void (bool)> done)
    {
        ++asked;
        done (replace);
    };

    click (view->exportButton);
    EXPECT_EQ (suggested, file (exported)) << "the suggested name sits beside the input";
    ASSERT_TRUE (pumpUntil ([&] { return !view->isExporting(); }, 60000));
    EXPECT_TRUE (view->message().startsWith ("Exported mix-fixed.wav (24-bit")) << view->message();
    EXPECT_EQ (asked, 0);

    const auto planFile = path ("plan.txt");
    ASSERT_TRUE (file (planFile).replaceWithText (juce::String (appliedPlanText()) + "\n"));
    const auto tool = path ("tool.wav");
    const auto result = clitest::runInProcess ({ "apply", input.string(), "--plan", planFile.string(), "--strength",
                                                 "70", "--no-multiband", "-o", tool.string() });
    ASSERT_EQ (result.status, 0) << result.err;
    const auto ours = clitest::readAudio (exported), theirs = clitest::readAudio (tool);
    ASSERT_EQ (ours.channels.size(), 2u);
    EXPECT_EQ (ours.rate, 44100.0);
    EXPECT_EQ (ours.bits, 24);
    ASSERT_EQ (ours.length(), theirs.length());
    EXPECT_EQ (ours.length(), (size_t) (6.0 * 44100.0));
    EXPECT_TRUE (ours.channels == theirs.channels) << "sample for sample";

    // An existing file is replaced only once the user agrees.
    const auto firstExport = clitest::readText (exported);
    set (parameterIds::match, 40.0f);
    click (view->exportButton);
    EXPECT_EQ (asked, 1);
    EXPECT_FALSE (view->isExporting());
    EXPECT_TRUE (view->message().startsWith ("Nothing exported")) << view->message();
    EXPECT_EQ (clitest::readText (exported), firstExport);
    replace = true;
    click (view->exportButton);
    EXPECT_EQ (asked, 2);
    ASSERT_TRUE (pumpUntil ([&] { return !view->isExporting(); }, 60000));
    EXPECT_NE (clitest::readText (exported), firstExport);

    // The input itself is refused as the export.
    view->chooseExportFile = [&] (const juce::File&, std::function<void (const juce::File&)> done)
    { done (file (input)); };
    click (view->exportButton);
    EXPECT_TRUE (view->message().contains ("is the input file")) << view->message();
    EXPECT_EQ (clitest::readText (input), inputBytes);
    render (*view, "exported");
}

TEST_F (Program, ExportReachesTheChosenLoudnessThroughTheLimiterAsTheToolDoes)
{
    const auto input = writeRecording ("talk.wav", 48000.0, 8.0);
    ASSERT_TRUE (view->openFile (file (input)));
    click (view->learnButton);
    ASSERT_TRUE (pumpUntil ([&] { return !view->isLearning(); }, 60000));
    EXPECT_FALSE (view->limiterButton.isEnabled()) << "no limiter for the loudness as it is";

    const auto exported = path ("talk-fixed.wav");
    view->chooseExportFile = [&] (const juce::File&, std::function<void (const juce::File&)> done)
    { done (file (exported)); };
    view->confirmReplace = [&] (const juce::File&, std::function<void (bool)> done) { done (true); };

    const auto planFile = path ("plan.txt");
    ASSERT_TRUE (file (planFile).replaceWithText (juce::String (appliedPlanText()) + "\n"));
    // Streaming from the list, a number typed in, and the plain gain stopped at the ceiling.
    struct Choice
    {
        int id;
        const char* typed;
        bool limiter;
        std::vector<std::string> toolArgs;
    };
    const std::vector<Choice> choices{ { 3, "", true, { "--loudness", "streaming" } },
                                       { 0, "-10 LUFS", true, { "--loudness", "-10" } },
                                       { 0, "-10", false, { "--loudness", "-10", "--no-limiter" } } };
    for (const auto& choice : choices)
    {
        SCOPED_TRACE (choice.toolArgs[1] + (choice.limiter ? "" : " without the limiter"));
        if (choice.id != 0)
            view->loudnessBox.setSelectedId (choice.id, juce::sendNotificationSync);
        else
            view->loudnessBox.setText (choice.typed, juce::sendNotificationSync);
        pumpMessages (50);
        ASSERT_TRUE (view->limiterButton.isEnabled());
        if (view->limiterButton.getToggleState() != choice.limiter)
            click (view->limiterButton);
        ASSERT_EQ (view->limiterButton.getToggleState(), choice.limiter);

        click (view->exportButton);
        ASSERT_TRUE (pumpUntil ([&] { return !view->isExporting(); }, 60000));
        const auto written = clitest::readAudio (exported);
        const auto measured = corvanel::measureLoudness (written.channels, written.rate);
        const double target = choice.id == 3 ? -14.0 : -10.0;
        const juce::String expected = "Exported talk-fixed.wav: " + juce::String (*measured.integrated, 1) + " LUFS" +
                                      (choice.limiter ? "" : " (" + juce::String (target, 1) + " not reached)") +
                                      ", true peak " + juce::String (measured.truePeakDb, 1) + " dBTP";
        EXPECT_TRUE (view->message().startsWith (expected)) << view->message() << "\n" << expected;
        if (choice.limiter)
        {
            EXPECT_NEAR (*measured.integrated, target, 0.3);
            EXPECT_LE (measured.truePeakDb, -1.0);
            // Pink noise at -14 LUFS stays under the ceiling by the gain alone; at -10 it needs the limiter.
            EXPECT_EQ (view->message().contains (", limited up to "), target == -10.0) << view->message();
        }
        else
        {
            EXPECT_LT (*measured.integrated, target - 0.3);
            EXPECT_NEAR (measured.truePeakDb, -1.0, 0.01);
        }

        std::vector<std::string> args{ "apply",           input.string(), "--plan",
                                       planFile.string(), "-o",           path ("tool.wav").string() };
        args.insert (args.end(), choice.toolArgs.begin(), choice.toolArgs.end());
        fs::remove (path ("tool.wav"));
        const auto result = clitest::runInProcess (args);
        ASSERT_EQ (result.status, 0) << result.err;
        EXPECT_TRUE (written.channels == clitest::readAudio (path ("tool.wav")).channels) << "sample for sample";
    }
    render (*view, "exported-loudness");
}

TEST_F (Program, OpeningARecordingSetsTheModeItsSoundSays)
{
    const auto voice = path ("voice.wav");
    clitest::writeAudio (voice, qmz::cli::demoSpeech (48000.0), 48000.0, 24);
    const auto mix = writeRecording ("mix.wav", 44100.0, 6.0);
    for (const auto& [recording, speech] :
         { std::pair{ voice, true }, std::pair{ mix, false }, std::pair{ voice, true } })
    {
        ASSERT_TRUE (view->openFile (file (recording)));
        EXPECT_EQ (rawValueOf (parameterIds::mode), speech ? 1.0f : 0.0f) << recording;
        EXPECT_TRUE (view->message().contains (speech ? "Speech detected (pauses " : "Music detected (pauses "))
            << view->message();
    }
    // The editor's mode switch follows the parameter once its attachment has heard of it.
    pumpMessages (100);
    render (*view, "detected");
}

// A recording cut short (a FLAC copy that stopped at 60 %) opens at the length it holds, says so in the bar, and
// exports exactly that much, its last milliseconds as loud as the rest: no silence is made up after it.
TEST_F (Program, ACutShortRecordingOpensAndExportsWhatItHolds)
{
    const auto whole = writeRecording ("whole.flac", 44100.0, 8.0, 300.0, 16);
    const auto bytes = clitest::readText (whole);
    const auto cut = path ("cut.flac");
    std::ofstream (cut, std::ios::binary) << bytes.substr (0, bytes.size() * 6 / 10);

    ASSERT_TRUE (view->openFile (file (cut))) << view->message();
    EXPECT_TRUE (view->message().contains ("holds only 0:04.")) << view->message();
    EXPECT_TRUE (view->message().startsWith ("cut.flac: stereo, 44100 Hz, 0:04.")) << view->message();

    const auto exported = path ("cut-fixed.wav");
    view->chooseExportFile = [&] (const juce::File&, std::function<void (const juce::File&)> done)
    { done (file (exported)); };
    click (view->exportButton);
    ASSERT_TRUE (pumpUntil ([&] { return !view->isExporting(); }, 60000));
    EXPECT_TRUE (view->message().startsWith ("Exported cut-fixed.wav")) << view->message();

    const auto written = clitest::readAudio (exported);
    ASSERT_GT (written.length(), (size_t) (4.0 * 44100.0));
    EXPECT_LT (written.length(), (size_t) (5.3 * 44100.0));
    for (const auto& channel : written.channels)
    {
        const auto energy = [&channel] (size_t from, size_t to)
        {
            double sum = 0.0;
            for (size_t i = from; i < to; ++i)
                sum += (double) channel[i] * channel[i];
            return sum / (double) (to - from);
        };
        const auto n = channel.size();
        EXPECT_GT (energy (n - 441, n), 0.1 * energy (0, n)) << "the last 10 ms are not silence";
    }
}

TEST_F (Program, CancelledExportLeavesNoFile)
{
    // Ninety seconds of audio give the export enough work to be still running when Cancel is
    // clicked.
    const auto input = writeRecording ("long.wav", 48000.0, 90.0, 0.0, 16);
    ASSERT_TRUE (view->openFile (file (input)));
    const auto target = path ("long-fixed.flac");
    view->chooseExportFile = [&] (const juce::File&, std::function<void (const juce::File&)> done)
    { done (file (target)); };

    click (view->exportButton);
    ASSERT_TRUE (view->isExporting());
    EXPECT_TRUE (view->cancelButton.isShowing());
    // Messages run for a moment so that the cancel comes in the middle of an export and not before
    // it has begun.
    pumpMessages (100);
    render (*view, "exporting");
    click (view->cancelButton);
    // Cancelling is a request, so the test waits for the export to end before it looks at the
    // folder.
    ASSERT_TRUE (pumpUntil ([&] { return !view->isExporting(); }, 60000));
    EXPECT_EQ (view->message(), "Export cancelled: nothing was written.");
    EXPECT_FALSE (fs::exists (target));
    // The whole folder is checked and not just the target, because a partly written file could be
    // left under another name. Directories are let through.
    for (const auto& entry : fs::directory_iterator (home.folder.getFullPathName().toStdString()))
        EXPECT_TRUE (entry.path() == input || entry.is_directory()) << "left behind: " << entry.path();
}

TEST_F (Program, ADamagedFileSaysWhatTheToolSaysAndKeepsThePreviousOne)
{
    const auto good = writeRecording ("good.wav", 48000.0, 4.0);
    ASSERT_TRUE (view->openFile (file (good)));

    const auto damaged = path ("damaged.flac");
    // The text opens with the marker of a real FLAC file, but no valid stream follows it.
    ASSERT_TRUE (file (damaged).replaceWithText ("fLaC this is not really a FLAC stream"));
    EXPECT_FALSE (view->openFile (file (damaged)));
    const auto tool = clitest::runInProcess ({ "analyse", damaged.string() });
    EXPECT_EQ (tool.status, 1);
    // The tool puts its own name before the message and a newline after it. With those added, the
    // two texts must agree exactly.
    EXPECT_EQ ("qm-zuvavu: " + view->message().toStdString() + "\n", tool.err);
    EXPECT_EQ (view->currentFile(), file (good));
    // The player must keep the good recording too, not only the view's record of the file name.
    EXPECT_NEAR (player.length(), 4.0, 1e-9);

    EXPECT_FALSE (view->openFile (file (path ("missing.wav"))));
    EXPECT_TRUE (view->message().contains ("does not exist")) << view->message();
    EXPECT_EQ (view->currentFile(), file (good));
    render (*view, "damaged");
}

TEST_F (Program, DroppedFilesOpenAndRecentOnesAreRemembered)
{
    const auto first = writeRecording ("first.wav", 48000.0, 1.0);
    const auto second = writeRecording ("second.wav", 48000.0, 1.0);
    EXPECT_TRUE (view->isInterestedInFileDrag ({ juce::String (first.string()) }));
    // The drop is handled within the call, so the file is already current on the next line.
    view->filesDropped ({ juce::String (first.string()) }, 10, 10);
    EXPECT_EQ (view->currentFile(), file (first));
    ASSERT_TRUE (view->openFile (file (second)));

    // Another run of the program reads them back from the configuration folder.
    EXPECT_TRUE (qmz::standalone::ProgramSettings::defaultFile().isAChildOf (home.config()));
    // This object shares nothing in memory with the fixture's settings, so whatever it returns was
    // read from storage.
    qmz::standalone::ProgramSettings again;
    // The list runs from newest to oldest: second.wav was opened last and comes first. The dropped
    // file counts just like one opened by path.
    EXPECT_EQ (again.recentFiles().joinIntoString ("|"), juce::String (second.string() + "|" + first.string()));
    EXPECT_EQ (again.lastFolder(), home.folder);
}
} // namespace

namespace
{
// "Make a target from files...": the recordings chosen are heard whole, combined band by band, saved in My targets
// and put in use; with three, the message names the one farthest from the result.
TEST_F (Program, MakesATargetFromSeveralRecordingsAndPutsItInUse)
{
    const auto a = writeRecording ("take-a.wav", 44100.0, 6.0);
    const auto b = writeRecording ("take-b.wav", 44100.0, 6.0);
    const auto bright = writeRecording ("bright.wav", 44100.0, 6.0, 6000.0);
    const juce::Array<juce::File> files{ file (a), file (b), file (bright) };
    view->chooseReferenceFiles = [&] (const juce::File&, std::function<void (const juce::Array<juce::File>&)> done)
    { done (files); };

    view->makeTargetFrom (files);
    EXPECT_TRUE (view->message().startsWith ("Saved as take-a and 2 more from 3 recordings, now in use. It is in My "
                                             "targets; the farthest from it is bright.wav ("))
        << view->message();
    EXPECT_EQ (processor.referenceName(), "take-a and 2 more");
    EXPECT_EQ (std::lround (processor.parameters.getParameter (parameterIds::target)->getValue() * 5.0f), 5);

    corvanel::SavedTarget saved;
    ASSERT_TRUE (corvanel::TargetLibrary::readFile (
        corvanel::TargetLibrary::fileFor (corvanel::TargetLibrary::folder(), "take-a and 2 more"), saved));
    EXPECT_EQ (corvanel::curveToString (saved.curve), corvanel::curveToString (processor.reference()));

    // A file that is not audio is said in the message line, and the target in use stays.
    std::ofstream (path ("notes.wav")) << "not audio";
    view->makeTargetFrom ({ file (path ("notes.wav")) });
    EXPECT_TRUE (view->message().contains ("is not an audio file")) << view->message();
    EXPECT_EQ (processor.referenceName(), "take-a and 2 more");

    // The Open button's menu holds the command, recent recordings or none: drawn with its items' text.
    click (view->openButton);
    juce::Component* menu = nullptr;
    EXPECT_TRUE (pumpUntil (
        [&]
        {
            for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
                if (auto* c = juce::Desktop::getInstance().getComponent (i);
                    c != nullptr && c != view.get() && c->isShowing() && c->getHeight() > 20)
                    menu = c;
            return menu != nullptr;
        },
        2000));
    if (menu != nullptr)
    {
        pumpMessages (10);
        const auto image = render (*menu, "open-menu");
        EXPECT_GT (image.getHeight(), 40);
    }
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
}
} // namespace

// A recording that fails to read part of the way through (an MP3 cut to 60 % on the disk after it was opened whole),
// met while it plays: the bar says so and the button goes back to Play; a seek before the damage plays again, and
// another file opened after it plays too. The read-ahead thread used to die of the failure and freeze playback for
// the rest of the session. (A file already cut when it opens is read to what it holds, with no failure to meet.)
TEST_F (Program, AReadErrorMidPlayIsReportedAndThePlayerGoesOn)
{
    const auto wav = writeRecording ("source.wav", 44100.0, 10.0);
    const auto mp3 = path ("cut.mp3");
    const auto command = "ffmpeg -loglevel error -y -i '" + wav.string() + "' -b:a 128k '" + mp3.string() + "'";
    if (std::system (command.c_str()) != 0)
        GTEST_SKIP() << "ffmpeg is needed to make an MP3";

    ASSERT_TRUE (view->openFile (file (mp3))) << view->message();
    // Cut in place, so the reader that is open meets the new end.
    fs::resize_file (mp3, fs::file_size (mp3) * 6 / 10);
    player.prepare (48000.0, 480);
    player.setLooping (false);
    click (view->playButton);
    ASSERT_TRUE (player.isPlaying());
    juce::Thread::sleep (100);
    // Past the cut at about 6 s: the failure comes from the read-ahead thread, the bar says it on its next tick.
    for (int i = 0; i < 20 && player.isPlaying(); ++i)
    {
        renderSeconds (0.5);
        pumpMessages (40);
    }
    EXPECT_FALSE (player.isPlaying());
    EXPECT_TRUE (pumpUntil ([&] { return view->playButton.getButtonText() == "Play"; }, 1000));
    EXPECT_TRUE (view->message().contains ("failed part of the way through")) << view->message();
    render (*view, "read-error");

    // A seek back before the damage plays again.
    player.seek (1.0);
    click (view->playButton);
    ASSERT_TRUE (player.isPlaying());
    juce::Thread::sleep (100);
    EXPECT_GT (renderSeconds (1.0), 0.05f) << "the file plays again before its damage";
    EXPECT_NEAR (player.position(), 2.0, 0.05);
    click (view->playButton);

    // And another file plays.
    ASSERT_TRUE (view->openFile (file (wav)));
    click (view->playButton);
    juce::Thread::sleep (100);
    EXPECT_GT (renderSeconds (1.0), 0.05f) << "the next file plays";
    EXPECT_NEAR (player.position(), 1.0, 0.05);
}

// With no sound device no audio ever comes, and Learn waits for it: every way out of listening works all the same.
// Done (nothing was heard), Escape, Undo, Clear and Learn from this file each end it, and the button says Learn
// again.
TEST_F (Program, WithoutASoundDeviceEveryWayOutOfLearnWorks)
{
    ASSERT_TRUE (view->openFile (file (writeRecording ("voice.wav", 48000.0, 12.0))));
    ASSERT_FALSE (player.isRunning());
    auto& editor = productEditor();
    corvanel::Plan plan;
    plan.eq[0] = { true, 300.0f, -4.0f, 1.4f };

    const struct
    {
        const char* name;
        std::function<void()> leave;
    } ways[] = {
        { "Done", [&] { click (editor.learnButton); } },
        { "Escape", [&] { EXPECT_TRUE (window->key (juce::KeyPress (juce::KeyPress::escapeKey))); } },
        { "Undo", [&] { click (editor.undoButton); } },
        { "Clear", [&] { click (editor.clearButton); } },
        { "Learn from this file", [&] { click (view->learnButton); } },
    };
    for (const auto& way : ways)
    {
        SCOPED_TRACE (way.name);
        processor.learnFinished (plan); // Undo and Clear have something to do
        click (editor.learnButton);
        pumpMessages (400);
        ASSERT_EQ (editor.learnButton.getButtonText(), "Done");
        ASSERT_TRUE (editor.undoButton.isEnabled());
        ASSERT_TRUE (editor.clearButton.isEnabled());
        EXPECT_EQ (editor.nextStep(), corvanel::NextStep::listening);

        way.leave();
        pumpMessages (100);
        EXPECT_EQ (editor.learnButton.getButtonText(), "Learn");
        EXPECT_NE (editor.nextStep(), corvanel::NextStep::listening) << "still listening";
        render (*view, juce::String ("left-by-") + way.name);
    }
}

// Without a sound device nothing plays, yet the graph shows the recording (the end of it, as the tool's --picture
// does), and after Learn from this file the plan with it.
TEST_F (Program, WithoutASoundDeviceTheGraphShowsTheFileAndThePlan)
{
    auto& editor = productEditor();
    EXPECT_FALSE (editor.graphRecord().hasSignal);
    ASSERT_TRUE (view->openFile (file (writeRecording ("mix.wav", 48000.0, 12.0, 400.0))));
    ASSERT_FALSE (player.isRunning());
    pumpMessages (100);
    auto record = editor.graphRecord();
    EXPECT_TRUE (record.hasSignal) << "the graph has the file's spectrum";
    EXPECT_FALSE (record.shownProblems.empty()) << "and its problems (the bump at 400 Hz)";
    render (*view, "opened");

    click (view->learnButton);
    ASSERT_TRUE (pumpUntil ([&] { return !view->isLearning(); }, 60000));
    pumpMessages (100);
    record = editor.graphRecord();
    EXPECT_TRUE (record.hasSignal);
    EXPECT_FALSE (corvanel::isEmptyPlan (record.applied));
    EXPECT_EQ (corvanel::planToString (record.applied), appliedPlanText());
    EXPECT_EQ (editor.nextStep(), corvanel::NextStep::suggestionApplied) << "the plan plays, as the graph shows it";
    render (*view, "learned");
}

// A recording opened after a Learn on another starts without that plan, and the bar says so; Undo brings the plan
// back. Opening the same recording again keeps what plays.
TEST_F (Program, AnotherFileStartsWithoutThePlanAndUndoBringsItBack)
{
    const auto first = writeRecording ("tone.wav", 48000.0, 12.0, 300.0);
    const auto second = writeRecording ("mymix.wav", 48000.0, 12.0, 3000.0);
    ASSERT_TRUE (view->openFile (file (first)));
    click (view->learnButton);
    ASSERT_TRUE (pumpUntil ([&] { return !view->isLearning(); }, 60000));
    const auto learned = appliedPlanText();
    ASSERT_FALSE (corvanel::isEmptyPlan (processor.plans().applied()));

    ASSERT_TRUE (view->openFile (file (second)));
    EXPECT_TRUE (corvanel::isEmptyPlan (processor.plans().applied())) << "exported now, it would be flat";
    EXPECT_TRUE (corvanel::isEmptyPlan (processor.plans().snapshot().suggested)) << "no earlier suggestion drawn";
    EXPECT_TRUE (view->message().startsWith ("mymix.wav: stereo, 48000 Hz, 0:12.0.")) << view->message();
    EXPECT_TRUE (view->message().contains ("The plan made for tone.wav is off: Undo brings it back."))
        << view->message();
    render (*view, "second-file");

    click (productEditor().undoButton);
    EXPECT_EQ (appliedPlanText(), learned);

    ASSERT_TRUE (view->openFile (file (second)));
    EXPECT_EQ (appliedPlanText(), learned) << "the same recording again keeps its plan";
    EXPECT_FALSE (view->message().contains ("is off")) << view->message();
}

// Inside the program, help speaks of the program: Bypass is the A/B of the recording, with no host's bypass and no
// other tracks, and the suppressor's delay is kept in time by the program. The plug-in's own texts stay as they are.
TEST_F (Program, HelpSpeaksOfTheProgramNotOfAHost)
{
    const auto tipOf = [] (juce::Component& root, const juce::String& name)
    {
        std::function<juce::String (juce::Component&)> find = [&] (juce::Component& c) -> juce::String
        {
            if (auto* button = dynamic_cast<juce::Button*> (&c); button != nullptr && button->getButtonText() == name)
                return button->getTooltip();
            for (auto* child : c.getChildren())
                if (const auto tip = find (*child); tip.isNotEmpty())
                    return tip;
            return {};
        };
        return find (root);
    };
    const auto programBypass = tipOf (*view, "Bypass");
    const auto programSuppressor = tipOf (*view, "Suppressor");
    EXPECT_TRUE (programBypass.contains ("A/B")) << programBypass;
    for (const auto& tip : { programBypass, programSuppressor })
        for (const char* hostWord : { "host", "music software", "other tracks" })
            EXPECT_FALSE (tip.containsIgnoreCase (hostWord)) << tip;

    CorvanelProcessor plugin;
    const std::unique_ptr<juce::AudioProcessorEditor> pluginWindow (plugin.createEditor());
    EXPECT_EQ (tipOf (*pluginWindow, "Bypass"),
               "Bypass: plays the sound as it came in, without this plug-in (it stays in time with the other tracks). "
               "Your music software's own bypass button for this plug-in does the same.");
    EXPECT_TRUE (tipOf (*pluginWindow, "Suppressor").endsWith ("(Corvanel tells your host)."));
}

// The program launched with the last run's plan and gain match on, the sound device running before Play: the
// first half second of the recording comes out as the same audio does a loop later, in level and in peak. Gain
// match used to take the chain's latency for a drop in level and push the first sound up by several dB, to full
// scale.
TEST_F (Program, TheFirstPlayAfterALaunchWithASavedPlanSoundsLikeLaterOnes)
{
    {
        CorvanelProcessor lastRun;
        lastRun.learnFinished (testing_support::everyLayerPlan());
        auto* match = lastRun.parameters.getParameter (parameterIds::gainMatch);
        match->setValueNotifyingHost (1.0f);
        juce::MemoryBlock state;
        lastRun.getStateInformation (state);
        processor.setStateInformation (state.getData(), (int) state.getSize());
    }
    // The recording of the last run, opened again: its plan stays.
    const auto recording = file (writeRecording ("loop.wav", 48000.0, 2.0, 2500.0));
    settings.rememberOpened (recording);
    ASSERT_TRUE (view->openFile (recording));
    ASSERT_FALSE (corvanel::isEmptyPlan (processor.plans().applied()));
    player.prepare (48000.0, 480);
    renderSeconds (0.5); // the device runs before anything plays

    player.seek (0.0);
    click (view->playButton);
    ASSERT_TRUE (player.isPlaying());
    juce::Thread::sleep (100);
    std::vector<float> out;
    juce::AudioBuffer<float> block (2, 480);
    for (int b = 0; b < 100 * 7; ++b) // seven seconds: the two-second loop three times and more
    {
        // Paced so that the read-ahead thread keeps ahead even on a loaded machine: a gap in what it read would
        // start the sound again after silence and make the later stretch unlike a steady loop.
        if (b % 4 == 0)
            juce::Thread::sleep (5);
        player.render (nullptr, 0, block.getArrayOfWritePointers(), 2, 480);
        out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + 480);
    }
    const auto onset = (size_t) std::distance (
        out.begin(), std::find_if (out.begin(), out.end(), [] (float x) { return std::abs (x) > 1e-3f; }));
    ASSERT_LT (onset, (size_t) 48000);
    const auto stretch = [&] (size_t from)
    {
        double sum = 0.0;
        float peak = 0.0f;
        for (size_t i = from; i < from + 24000; ++i)
        {
            sum += (double) out[i] * out[i];
            peak = std::max (peak, std::abs (out[i]));
        }
        return std::make_pair (10.0 * std::log10 (sum / 24000.0), peak);
    };
    const auto [firstDb, firstPeak] = stretch (onset);
    const auto [laterDb, laterPeak] = stretch (onset + 2 * 2 * 48000);
    EXPECT_LT (firstDb, laterDb + 0.5);
    EXPECT_LT (firstPeak, 1.12f * laterPeak);
    EXPECT_LT (*std::max_element (out.begin(), out.end()), 0.99f);
}

// The command line: the first name opens, "--" ends the options so a name may start with a dash (even --help), help
// and version are answered instead of opening anything, and every argument the program does not understand gets a
// sentence of its own.
TEST (StandaloneCommandLine, DoubleDashEndsTheOptionsAndTheRestIsSaid)
{
    using qmz::standalone::readCommandLine;
    struct Case
    {
        juce::StringArray arguments;
        juce::String recording;
        int notUnderstood;
        const char* said;
        const char* answer = nullptr;
        bool live = false;
    };
    const Case cases[] = {
        { { "--help" }, "", 0, nullptr, "Usage: qm-zuvavu-program [--live] [--] [FILE]\n" },
        { { "--live", "take.wav" }, "take.wav", 0, nullptr, nullptr, true },
        { { "--", "--live" }, "--live", 0, nullptr },
        { { "take.wav", "--bad", "-V" }, "", 0, nullptr, "QM Zuvavu " },
        { { "--", "--help" }, "--help", 0, nullptr },
        { { "take.wav" }, "take.wav", 0, nullptr },
        { { "--", "-take.wav" }, "-take.wav", 0, nullptr },
        { { "-take.wav" }, "", 1, "put -- before it" },
        { { "--verbose", "take.wav" }, "take.wav", 1, "no option \"--verbose\"" },
        { { "a.wav", "b.wav" }, "a.wav", 1, "\"b.wav\" was not opened" },
        { { "--", "--", "x" }, "--", 1, "\"x\" was not opened" },
        { {}, "", 0, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto line = readCommandLine (c.arguments, "qm-zuvavu-program");
        EXPECT_EQ (line.answer.has_value(), c.answer != nullptr);
        if (c.answer != nullptr && line.answer)
        {
            EXPECT_EQ (line.answer->rfind (c.answer, 0), 0u) << *line.answer;
            continue;
        }
        EXPECT_EQ (line.recording, c.recording);
        EXPECT_EQ (line.live, c.live);
        ASSERT_EQ (line.notUnderstood.size(), c.notUnderstood);
        if (c.said != nullptr)
        {
            EXPECT_TRUE (line.notUnderstood[0].contains (c.said)) << line.notUnderstood[0];
        }
    }
}
