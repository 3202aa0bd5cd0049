// The standalone program's bar as a person meets it: a real processor and
// player, the bar on the desktop, its buttons pressed with JUCE mouse and key
// events. What it learns and exports is held against the offline tool run on
// the same file; with no sound device it still opens, learns and exports.

#include "analysis/Curves.h"
#include "analysis/Plan.h"
#include "family/ui/FamilyPalette.h"
#include "plugin/ParameterIds.h"
#include "plugin/PluginProcessor.h"
#include "standalone/AudioSettings.h"
#include "standalone/FilePlayer.h"
#include "standalone/ProgramSettings.h"
#include "standalone/ProgramView.h"
#include "tests/cli/CliTestSupport.h"
#include "tests/gui/GuiTest.h"

#include <cmath>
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
        window.reset();
        view.reset();
    }

    fs::path path (const char* name) const
    {
        return fs::path (home.folder.getChildFile (name).getFullPathName().toStdString());
    }
    static juce::File file (const fs::path& p) { return juce::File (juce::String (p.string())); }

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
        auto first = clitest::pinkWithBump (rate, seconds / 2.0, 250.0, 8.0);
        const auto second = clitest::pinkWithBump (rate, seconds / 2.0, 3000.0, 8.0);
        for (size_t c = 0; c < first.size(); ++c)
            first[c].insert (first[c].end(), second[c].begin(), second[c].end());
        const auto p = path (name);
        clitest::writeAudio (p, first, rate, 24);
        return p;
    }

    void click (juce::Component& c, float fx = 0.5f)
    {
        window->click (window->at (c, fx * (float) c.getWidth(), 0.5f * (float) c.getHeight()));
    }

    void set (const char* id, float plain)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }

    /** The test as the sound device: prepare, then blocks of the callback. */
    float renderSeconds (double seconds, int blockSize = 480)
    {
        juce::AudioBuffer<float> out (2, blockSize);
        float peak = 0.0f;
        const auto blocks = (int) std::lround (seconds * player.deviceRate() / blockSize);
        for (int b = 0; b < blocks; ++b)
        {
            // The read-ahead thread fills its buffer as a device's callback would find it.
            if (b % 20 == 0)
                juce::Thread::sleep (5);
            player.render (nullptr, 0, out.getArrayOfWritePointers(), 2, blockSize);
            peak = std::max (peak, out.getMagnitude (0, blockSize));
        }
        return peak;
    }

    std::string appliedPlanText() { return corvanel::planToString (processor.plans().applied()); }

    CorvanelProcessor processor;
    qmz::standalone::FilePlayer player{ processor };
    qmz::standalone::ProgramSettings settings;
    std::unique_ptr<ProgramView> view;
    std::optional<DesktopWindow> window;
};

TEST_F (Program, WithoutASoundDevicePlaySaysSoAndNothingPlays)
{
    click (view->playButton);
    EXPECT_TRUE (view->message().startsWith ("Open a recording first")) << view->message();

    ASSERT_TRUE (view->openFile (file (writeRecording ("voice.wav", 48000.0, 4.0))));
    click (view->playButton);
    EXPECT_EQ (view->message(), ProgramView::noOutputMessage);
    EXPECT_FALSE (player.isPlaying());
    EXPECT_TRUE (window->key (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_FALSE (player.isPlaying());
    render (*view, "no-device");
}

TEST_F (Program, TheBarFollowsTheWindowsTheme)
{
    for (const bool dark : { false, true })
    {
        if (processor.theme.isDark() != dark)
            processor.theme.flip();
        const auto palette = dark ? family::FamilyPalette::dark() : family::FamilyPalette::light();
        ASSERT_TRUE (
            pumpUntil ([&] { return probe (render (*view, "theme"), 4.0f, 4.0f) == palette.backgroundBottom; }, 1000))
            << (dark ? "dark" : "light");
        const auto image = render (*view, dark ? "dark" : "light");
        // The message line's words are drawn in the palette's text colour.
        EXPECT_LE (
            distance (strongestInk (image, view->messageLabel.getBounds(), palette.backgroundBottom), palette.text),
            40);
    }
}

TEST_F (Program, TheWindowFollowsTheEditorsScale)
{
    auto* editor =
        dynamic_cast<juce::AudioProcessorEditor*> (view->getChildComponent (view->getNumChildComponents() - 1));
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (view->getWidth(), editor->getWidth());
    EXPECT_EQ (view->getHeight(), ProgramView::barHeight + editor->getHeight());
    EXPECT_EQ (editor->getY(), ProgramView::barHeight);

    for (const float scale : { 1.5f, 0.75f })
    {
        editor->setSize (juce::roundToInt (1228.0f * scale), juce::roundToInt (718.0f * scale));
        EXPECT_EQ (view->getHeight(), ProgramView::barHeight + editor->getHeight()) << scale;
        EXPECT_GE (view->getWidth(), editor->getWidth()) << scale;
        // Every control of the bar keeps its room.
        for (auto* c : std::initializer_list<juce::Component*>{
                 &view->openButton, &view->playButton, &view->loopButton, &view->liveInputButton, &view->positionBar,
                 &view->timeLabel, &view->learnButton, &view->exportButton, &view->settingsButton })
        {
            EXPECT_TRUE (view->getLocalBounds().contains (c->getBounds())) << scale;
            EXPECT_GE (c->getWidth(), 60) << scale;
        }
    }
    render (*view, "small");
}

TEST_F (Program, TheFeedbackWarningComesOnlyWithLiveInput)
{
    juce::AudioDeviceManager devices;
    qmz::standalone::AudioSettings audio (devices, player, settings);
    EXPECT_TRUE (audio.noDevice.isVisible()) << "no device is open in the tests";
    EXPECT_FALSE (audio.warning.isVisible());
    EXPECT_FALSE (player.isLiveInput());

    DesktopWindow dialog (audio);
    dialog.click (dialog.at (audio.liveButton, 10.0f, (float) audio.liveButton.getHeight() / 2.0f));
    EXPECT_TRUE (audio.warning.isVisible());
    EXPECT_EQ (audio.warning.getText(), qmz::standalone::AudioSettings::feedbackWarning);
    EXPECT_TRUE (player.isLiveInput());
    EXPECT_TRUE (qmz::standalone::ProgramSettings().liveInput()) << "remembered for the next run";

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
    EXPECT_TRUE (pumpUntil ([&] { return view->timeLabel.getText() == "0:00.0 / 0:12.0"; }, 1000))
        << view->timeLabel.getText();
    EXPECT_TRUE (view->loopButton.getToggleState()) << "loop starts on";

    // A device at another rate: the file is resampled, so a second of the device is a second of the file.
    player.prepare (48000.0, 480);
    EXPECT_TRUE (window->key (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_TRUE (player.isPlaying());
    EXPECT_TRUE (pumpUntil ([&] { return view->playButton.getButtonText() == "Pause"; }, 1000));
    juce::Thread::sleep (100);
    EXPECT_GT (renderSeconds (2.0), 0.05f) << "the recording reaches the outputs";
    EXPECT_NEAR (player.position(), 2.0, 0.02);
    EXPECT_GT (processor.samplesProcessed.load(), 90000) << "through the processor";

    EXPECT_TRUE (window->key (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_FALSE (player.isPlaying());
    renderSeconds (0.5);
    EXPECT_NEAR (player.position(), 2.0, 0.02) << "paused, the position holds";

    // A click three quarters along the position bar seeks there.
    click (view->positionBar, 0.75f);
    EXPECT_NEAR (player.position(), 9.0, 0.6);
    EXPECT_TRUE (pumpUntil (
        [&] { return view->timeLabel.getText().startsWith ("0:0" + juce::String ((int) player.position())); }, 1000))
        << view->timeLabel.getText();

    // Looping, playing past the end starts again; without, playing stops there.
    player.seek (11.5);
    click (view->playButton);
    juce::Thread::sleep (100);
    renderSeconds (1.0);
    EXPECT_TRUE (player.isPlaying());
    EXPECT_NEAR (player.position(), 0.5, 0.05);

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
    player.prepare (48000.0, 512);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto audio = clitest::pinkWithBump (c.rate, 3.0, 1000.0, 6.0);
        audio.resize ((size_t) c.channels);
        clitest::writeAudio (path (c.name), audio, c.rate, 24);
        ASSERT_TRUE (view->openFile (file (path (c.name)))) << view->message();
        EXPECT_TRUE (view->message().contains (c.shown)) << view->message();

        click (view->playButton);
        ASSERT_TRUE (player.isPlaying());
        juce::Thread::sleep (100);
        EXPECT_GT (renderSeconds (1.0, 512), 0.01f);
        // A second of the device is a second of the recording, whatever its rate.
        EXPECT_NEAR (player.position(), 1.0, 0.03);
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
        click (view->learnButton);
        EXPECT_TRUE (view->message().startsWith ("Listened from 0:")) << view->message();
        EXPECT_NE (appliedPlanText(), before);
        EXPECT_TRUE (processor.plans().snapshot().undoAvailable);
        EXPECT_EQ (appliedPlanText() + "\n", tool (c, c.from));
        // Where it listened counts: elsewhere in the file the tool learns another plan.
        EXPECT_NE (appliedPlanText() + "\n", tool (c, c.from < 8.0 ? 16.0 : 1.0));

        EXPECT_TRUE (processor.undoPlan());
        EXPECT_EQ (appliedPlanText(), before) << "Undo takes the learned plan back";
    }
    render (*view, "learned");
}

TEST_F (Program, ExportIsTheToolsApplySampleForSampleAndNeverTouchesTheInput)
{
    const auto input = writeRecording ("mix.wav", 44100.0, 6.0);
    const auto inputBytes = clitest::readText (input);
    ASSERT_TRUE (view->openFile (file (input)));
    click (view->learnButton);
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

TEST_F (Program, CancelledExportLeavesNoFile)
{
    const auto input = writeRecording ("long.wav", 48000.0, 90.0, 0.0, 16);
    ASSERT_TRUE (view->openFile (file (input)));
    const auto target = path ("long-fixed.flac");
    view->chooseExportFile = [&] (const juce::File&, std::function<void (const juce::File&)> done)
    { done (file (target)); };

    click (view->exportButton);
    ASSERT_TRUE (view->isExporting());
    EXPECT_TRUE (view->cancelButton.isShowing());
    pumpMessages (100);
    render (*view, "exporting");
    click (view->cancelButton);
    ASSERT_TRUE (pumpUntil ([&] { return !view->isExporting(); }, 60000));
    EXPECT_EQ (view->message(), "Export cancelled: nothing was written.");
    EXPECT_FALSE (fs::exists (target));
    for (const auto& entry : fs::directory_iterator (home.folder.getFullPathName().toStdString()))
        EXPECT_TRUE (entry.path() == input || entry.is_directory()) << "left behind: " << entry.path();
}

TEST_F (Program, ADamagedFileSaysWhatTheToolSaysAndKeepsThePreviousOne)
{
    const auto good = writeRecording ("good.wav", 48000.0, 4.0);
    ASSERT_TRUE (view->openFile (file (good)));

    const auto damaged = path ("damaged.flac");
    ASSERT_TRUE (file (damaged).replaceWithText ("fLaC this is not really a FLAC stream"));
    EXPECT_FALSE (view->openFile (file (damaged)));
    const auto tool = clitest::runInProcess ({ "analyse", damaged.string() });
    EXPECT_EQ (tool.status, 1);
    EXPECT_EQ ("qm-zuvavu: " + view->message().toStdString() + "\n", tool.err);
    EXPECT_EQ (view->currentFile(), file (good));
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
    view->filesDropped ({ juce::String (first.string()) }, 10, 10);
    EXPECT_EQ (view->currentFile(), file (first));
    ASSERT_TRUE (view->openFile (file (second)));

    // Another run of the program reads them back from the configuration folder.
    EXPECT_TRUE (qmz::standalone::ProgramSettings::defaultFile().isAChildOf (home.config()));
    qmz::standalone::ProgramSettings again;
    EXPECT_EQ (again.recentFiles().joinIntoString ("|"), juce::String (second.string() + "|" + first.string()));
    EXPECT_EQ (again.lastFolder(), home.folder);
}
} // namespace
