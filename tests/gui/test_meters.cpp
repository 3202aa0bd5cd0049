// The level meters as a person reads them: the bar, the hold line and the
// clip mark probed on rendered images for known tap levels, the fall of the
// bar and the hold line over timer ticks, picture mode's taming, and the two
// clicks (the mode word and the number).

#include "family/ui/LevelMeter.h"
#include "family/ui/SharedSettings.h"
#include "plugin/PluginProcessor.h"
#include "tests/gui/GuiTest.h"

#include <cmath>
#include <cstdlib>

using namespace guitest;
using testing_support::PrivateHome;
using testing_support::ScopedEnv;

namespace
{
// One meter of the shell's size for the product's processor. Its ticks are
// driven by hand (the timer only runs while messages are pumped).
class Meters : public GuiTest
{
protected:
    // The design numbers the shell uses: 64 × 640, title at 58, 14 below.
    static constexpr float b0 = 58.0f + 48.0f;
    static constexpr float bh = 640.0f - 58.0f - 14.0f - 48.0f;
    static constexpr float b1 = b0 + bh;

    static float yOf (float db) { return b1 - juce::jlimit (0.0f, 1.0f, (db + 60.0f) / 60.0f) * bh; }

    // One tick after the tap held this peak (linear) on both channels.
    static void feed (family::LevelMeter& meter, float peak, bool clipped = false, int channels = 2)
    {
        auto& tap = meter.output ? meter.host.ioStage().outputTap : meter.host.ioStage().inputTap;
        tap.peak[0].store (peak);
        tap.peak[1].store (peak);
        tap.samples.store (512);
        tap.channels.store (channels);
        tap.clipped.store (clipped);
        meter.timerCallback();
    }

    static void silence (family::LevelMeter& meter, int ticks)
    {
        for (int i = 0; i < ticks; ++i)
            meter.timerCallback();
    }

    // The bar's column of channel c (its middle) on the input meter.
    static float barX (int channel) { return 17.0f + 11.0f * (float) channel + 4.0f; }

    CorvanelProcessor processor;
    family::LevelMeter meter{ processor, false, 58, 14 };

    Meters() { meter.setSize (64, 640); }
};

// The strongest ink of a text drawn over the meter's background.
juce::Colour inkOver (const juce::Image& image, juce::Rectangle<int> area)
{
    return strongestInk (image, area, image.getPixelAt (area.getX(), area.getY()));
}

TEST_F (Meters, TheBarAndTheHoldLineStandAtTheTapLevel)
{
    const auto& p = meter.look.palette;
    feed (meter, 0.5f); // −6.02 dB
    EXPECT_NEAR (meter.peakDb[0], -6.0206f, 1e-3f);
    EXPECT_NEAR (meter.holdDb[1], -6.0206f, 1e-3f);
    EXPECT_EQ (meter.loudestText(), "-6.0");
    EXPECT_EQ (meter.channelsShown, 2);

    const float top = yOf (-6.0206f);
    ASSERT_NEAR (meter.levelToY (-6.0206f), top, 1e-3f);
    auto image = render (meter, "at-minus-6");
    for (const int c : { 0, 1 })
    {
        EXPECT_TRUE (near (probe (image, barX (c), top + 6.0f), p.accent)) << c;
        EXPECT_TRUE (near (probe (image, barX (c), b1 - 2.0f), p.accent)) << c;
        EXPECT_TRUE (near (probe (image, barX (c), top - 6.0f), p.line)) << c;
        EXPECT_TRUE (near (probe (image, barX (c), b0 + 3.0f), p.line)) << c;
    }
    // The hold line reaches a pixel past the bar on each side.
    const float holdX = 17.0f - 1.0f;
    const auto background = probe (image, 2.0f, top);
    EXPECT_TRUE (near (probe (image, holdX, top), over (background, p.text.withAlpha ((juce::uint8) 0xe6)), 4));
    EXPECT_TRUE (near (probe (image, holdX, top + 4.0f), probe (image, 2.0f, top + 4.0f)));

    // Ten silent ticks: the bar falls 1.2 dB a tick, the line stands.
    silence (meter, 10);
    EXPECT_NEAR (meter.peakDb[0], -6.0206f - 12.0f, 1e-3f);
    EXPECT_NEAR (meter.holdDb[0], -6.0206f, 1e-3f);
    image = render (meter, "ten-ticks-later");
    const float fallen = yOf (-18.0206f);
    EXPECT_TRUE (near (probe (image, barX (0), fallen + 3.0f), p.accent));
    EXPECT_TRUE (near (probe (image, barX (0), fallen - 3.0f), p.line));
    EXPECT_TRUE (near (probe (image, barX (0), top + 6.0f), p.line));
    EXPECT_TRUE (near (probe (image, holdX, top), over (background, p.text.withAlpha ((juce::uint8) 0xe6)), 4));
    EXPECT_EQ (meter.loudestText(), "-6.0"); // the number keeps its value

    // The line stands 60 ticks in all, then falls 0.6 dB a tick.
    silence (meter, 50);
    EXPECT_NEAR (meter.holdDb[0], -6.0206f, 1e-3f);
    silence (meter, 10);
    EXPECT_NEAR (meter.holdDb[0], -6.0206f - 6.0f, 1e-3f);
    image = render (meter, "seventy-ticks-later");
    const auto lowered = yOf (-12.0206f);
    EXPECT_TRUE (near (probe (image, holdX, lowered),
                       over (probe (image, 2.0f, lowered), p.text.withAlpha ((juce::uint8) 0xe6)), 4));
    // The bar is gone below the scale.
    EXPECT_TRUE (near (probe (image, barX (0), b1 - 2.0f), p.line));
}

TEST_F (Meters, FullScaleReachesTheTopAndAnOverLightsTheClipMarkForNinetyTicks)
{
    const auto& p = meter.look.palette;
    const float clipY = b0 - 6.0f + 1.5f;

    feed (meter, 1.0f);
    auto image = render (meter, "full-scale");
    EXPECT_EQ (meter.loudestText(), "0.0");
    EXPECT_TRUE (near (probe (image, barX (0), b0 + 4.0f), p.accent));
    EXPECT_TRUE (near (probe (image, barX (0), clipY),
                       over (probe (image, 2.0f, clipY), p.textDim.withAlpha ((juce::uint8) 0x40)), 4));

    feed (meter, 1.0f, true);
    EXPECT_EQ (meter.clipTicks, 90);
    image = render (meter, "clipped");
    EXPECT_TRUE (near (probe (image, barX (0), clipY), p.warning));
    EXPECT_TRUE (near (probe (image, barX (1), clipY), p.warning));
    // The number turns red.
    const auto number = inkOver (image, { 17 - 4, 58 + 28, 27, 16 });
    EXPECT_TRUE (near (number, p.warning, 40)) << number.toDisplayString (true);

    silence (meter, 89);
    EXPECT_EQ (meter.clipTicks, 1);
    silence (meter, 1);
    image = render (meter, "clip-mark-out");
    EXPECT_TRUE (near (probe (image, barX (0), clipY),
                       over (probe (image, 2.0f, clipY), p.textDim.withAlpha ((juce::uint8) 0x40)), 4));
}

TEST_F (Meters, AMonoStreamShowsOneBar)
{
    const auto& p = meter.look.palette;
    feed (meter, 0.5f, false, 1);
    EXPECT_EQ (meter.channelsShown, 1);
    const auto image = render (meter, "mono");
    EXPECT_TRUE (near (probe (image, barX (0), b1 - 2.0f), p.accent));
    EXPECT_TRUE (near (probe (image, barX (1), b1 - 2.0f), probe (image, 2.0f, b1 - 2.0f)));
}

TEST_F (Meters, PictureModeTamesLoudLevelsAndNeverLightsTheClipMark)
{
    struct Case
    {
        float in, shown;
    };
    const Case cases[] = {
        { -30.0f, -30.0f }, { -14.0f, -14.0f }, { -6.0f, -8.4933f }, { 0.0f, -6.4660f }, { 20.0f, -4.3337f }
    };
    for (const auto& c : cases)
        EXPECT_NEAR (family::LevelMeter::pictureLevel (c.in), c.shown, 1e-3f) << c.in;
    EXPECT_LE (family::LevelMeter::pictureLevel (200.0f), -4.0f);

    // This process runs without QM_PICTURE; the meter's copy of the decision is set by hand.
    EXPECT_FALSE (family::LevelMeter::pictureMode());
    meter.picture = true;
    feed (meter, 1.0f, true);
    EXPECT_NEAR (meter.peakDb[0], -6.466f, 1e-3f);
    EXPECT_NEAR (meter.holdDb[0], -6.466f, 1e-3f);
    EXPECT_EQ (meter.clipTicks, 0);
    EXPECT_EQ (meter.loudestText(), "-6.5");

    const auto& p = meter.look.palette;
    const auto image = render (meter, "picture-mode");
    const float top = yOf (-6.466f);
    EXPECT_TRUE (near (probe (image, barX (0), top + 4.0f), p.accent));
    EXPECT_TRUE (near (probe (image, barX (0), top - 4.0f), p.line));
    const float clipY = b0 - 4.5f;
    EXPECT_TRUE (near (probe (image, barX (0), clipY),
                       over (probe (image, 2.0f, clipY), p.textDim.withAlpha ((juce::uint8) 0x40)), 4));
}

// Picture mode is decided once per process from the environment, so the
// test runs itself again as a child process with QM_PICTURE set (empty: it
// only has to exist); the child's half checks a meter made there.
TEST_F (Meters, QmPictureTurnsPictureModeOnForTheWholeProcess)
{
    if (std::getenv ("QMZ_PICTURE_CHILD") != nullptr)
    {
        EXPECT_TRUE (family::LevelMeter::pictureMode());
        EXPECT_TRUE (meter.picture);
        feed (meter, 1.0f, true);
        EXPECT_NEAR (meter.peakDb[0], -6.466f, 1e-3f);
        EXPECT_EQ (meter.loudestText(), "-6.5");
        EXPECT_EQ (meter.clipTicks, 0);
        return;
    }

    const ScopedEnv picture ("QM_PICTURE", "");
    const ScopedEnv child ("QMZ_PICTURE_CHILD", "1");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    juce::ChildProcess process;
    ASSERT_TRUE (process.start (
        juce::StringArray{ juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                           juce::String ("--gtest_filter=") + info->test_suite_name() + "." + info->name() }));
    const auto output = process.readAllProcessOutput();
    ASSERT_TRUE (process.waitForProcessToFinish (60000));
    EXPECT_EQ (process.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
}

TEST_F (Meters, TheModeWordSwitchesBothMetersAndIsStoredTheNumberResets)
{
    Stage stage (128, 640);
    family::LevelMeter outMeter (processor, true, 58, 14);
    stage.addAndMakeVisible (meter);
    stage.addAndMakeVisible (outMeter);
    meter.setBounds (0, 0, 64, 640);
    outMeter.setBounds (64, 0, 64, 640);
    DesktopWindow window (stage);
    const auto& p = meter.look.palette;

    feed (meter, 0.5f, true);
    ASSERT_EQ (meter.loudestText(), "-6.0");
    const auto modeWord = [&] (family::LevelMeter& m) { return window.at (m, 30.0f, 58.0f + 20.0f); };
    const auto number = [&] (family::LevelMeter& m) { return window.at (m, 30.0f, 58.0f + 36.0f); };

    window.click (modeWord (meter));
    EXPECT_TRUE (processor.io.truePeakOn.load());
    EXPECT_TRUE (family::truePeakPreferred());
    EXPECT_EQ (meter.loudestText(), "-inf");
    EXPECT_EQ (meter.clipTicks, 0);
    EXPECT_EQ (meter.holdDb[0], -70.0f);

    pumpMessages (60); // the other meter repaints on its tick
    auto image = render (stage, "true-peak");
    // "true pk" in the accent colour on both meters.
    EXPECT_TRUE (near (inkOver (image, { 17 - 12, 58 + 14, 43, 12 }), p.accent, 40));
    EXPECT_TRUE (near (inkOver (image, { 64 + 26 - 12, 58 + 14, 43, 12 }), p.accent, 40));

    // From the other meter, back to sample peak.
    window.click (modeWord (outMeter));
    EXPECT_FALSE (processor.io.truePeakOn.load());
    EXPECT_FALSE (family::truePeakPreferred());
    ASSERT_TRUE (home.sharedSettingsFile().existsAsFile());
    pumpMessages (60);
    image = render (stage, "peak");
    EXPECT_TRUE (near (inkOver (image, { 17 - 12, 58 + 14, 43, 12 }), p.textDim, 40));

    // The number resets the peak without touching the mode.
    feed (meter, 0.25f);
    ASSERT_EQ (meter.loudestText(), "-12.0");
    window.click (number (meter));
    EXPECT_EQ (meter.loudestText(), "-inf");
    EXPECT_EQ (meter.holdDb[1], -70.0f);
    EXPECT_FALSE (processor.io.truePeakOn.load());

    // Below the number and above the title: nothing.
    feed (meter, 0.25f);
    window.click (window.at (meter, 30.0f, 58.0f + 47.0f));
    window.click (window.at (meter, 30.0f, 58.0f + 5.0f));
    EXPECT_EQ (meter.loudestText(), "-12.0");
    EXPECT_FALSE (processor.io.truePeakOn.load());
}

TEST_F (Meters, EveryTwentiethTickFollowsTheStoredPeakMode)
{
    ASSERT_TRUE (family::writeSetting (family::meterSettingsOptions(), family::settings::truePeakKey, true));
    silence (meter, 19);
    EXPECT_FALSE (processor.io.truePeakOn.load());
    silence (meter, 1);
    EXPECT_TRUE (processor.io.truePeakOn.load());

    // A file that goes away means sample peak again.
    ASSERT_TRUE (home.sharedSettingsFile().deleteFile());
    silence (meter, 20);
    EXPECT_FALSE (processor.io.truePeakOn.load());
}

TEST_F (Meters, FollowTheThemeOnTheirTick)
{
    const auto light = render (meter, "light");
    EXPECT_TRUE (near (probe (light, 2.0f, 1.0f), family::FamilyPalette::light().backgroundTop, 4));

    processor.parameters.state.setProperty ("darkMode", true, nullptr);
    meter.timerCallback();
    EXPECT_TRUE (meter.look.dark);
    const auto image = render (meter, "dark");
    EXPECT_TRUE (near (probe (image, barX (0), b0 + 3.0f), family::FamilyPalette::dark().line));
    EXPECT_TRUE (near (probe (image, 2.0f, 1.0f), family::FamilyPalette::dark().backgroundTop, 4));
}

} // namespace
