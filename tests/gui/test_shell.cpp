// The window shell: the size it opens at from the stored scale, the limits
// and ratio a corner drag is held to, the scale it remembers when it closes,
// a processor without the I/O interface, and clicks that land on the right
// control through the scaling transform.

#include "family/ui/ScalingEditor.h"
#include "family/ui/SharedSettings.h"
#include "plugin/PluginProcessor.h"
#include "tests/gui/GuiTest.h"
#include "tests/gui/StubProcessors.h"
#include "tests/support/Signals.h"

#include <atomic>
#include <optional>
#include <thread>

using namespace guitest;
using testing_support::PrivateHome;

namespace
{
using Shell = GuiTest;

// The product's editor stands in as a plain component of its design size.
std::unique_ptr<juce::Component> innerEditor()
{
    auto inner = std::make_unique<juce::Component>();
    inner->setSize (1100, 640);
    return inner;
}

double storedScale()
{
    return family::readNumberSetting (family::sharedSettingsOptions(), family::settings::scaleKey, -1.0);
}

// The window as it opens, for a stored scale and a processor with or without
// the I/O interface: its size, the inner editor's place, the I/O parts, the
// resize limits and the ratio.
TEST_F (Shell, OpensAtTheStoredScaleAroundWhatTheProcessorOffers)
{
    struct Case
    {
        const char* stored; // nullptr: no settings file at all
        bool ioHost;
        int width, height;
    };
    const Case cases[] = {
        { nullptr, true, 1228, 718 },  { "0.5", true, 860, 503 },      { "3.0", true, 3070, 1795 },
        { "1.25", true, 1535, 898 },   { "1.0", true, 1228, 718 },     { "2.5", true, 3070, 1795 },
        { "0.7", true, 860, 503 },     { "garbage", true, 1228, 718 }, { "nan", true, 1228, 718 },
        { nullptr, false, 1100, 640 }, { "2.5", false, 2750, 1600 },
    };
    CorvanelProcessor product;
    PlainProcessor plain;
    for (const auto& c : cases)
    {
        const PrivateHome fresh;
        if (c.stored != nullptr)
        {
            ASSERT_TRUE (PrivateHome::writeFile (fresh.sharedSettingsFile(),
                                                 PrivateHome::settingsXml ({ { "scale", c.stored } })));
        }
        const std::string what =
            std::string (c.stored != nullptr ? c.stored : "(no file)") + (c.ioHost ? " product" : " plain");

        family::ScalingEditor editor (c.ioHost ? (juce::AudioProcessor&) product : plain, innerEditor());
        const int w = c.ioHost ? 1228 : 1100;
        const int h = c.ioHost ? 718 : 640;
        EXPECT_EQ (juce::Point<int> (editor.getWidth(), editor.getHeight()), juce::Point<int> (c.width, c.height))
            << what;
        EXPECT_EQ (juce::Point<int> (editor.naturalWidth, editor.naturalHeight), juce::Point<int> (w, h)) << what;
        EXPECT_EQ (editor.content.getBounds(), juce::Rectangle<int> (0, 0, w, h)) << what;
        EXPECT_FLOAT_EQ (editor.content.getTransform().mat00, (float) c.width / (float) w) << what;
        EXPECT_TRUE (editor.isResizable()) << what;

        const auto* limits = editor.getConstrainer();
        EXPECT_EQ (juce::Point<int> (limits->getMinimumWidth(), limits->getMinimumHeight()),
                   juce::Point<int> (w * 7 / 10, h * 7 / 10))
            << what;
        EXPECT_EQ (juce::Point<int> (limits->getMaximumWidth(), limits->getMaximumHeight()),
                   juce::Point<int> (w * 5 / 2, h * 5 / 2))
            << what;
        EXPECT_DOUBLE_EQ (limits->getFixedAspectRatio(), (double) w / (double) h) << what;

        EXPECT_EQ (editor.strip != nullptr, c.ioHost) << what;
        EXPECT_EQ (editor.inMeter != nullptr, c.ioHost) << what;
        EXPECT_EQ (editor.outMeter != nullptr, c.ioHost) << what;
        EXPECT_EQ (editor.content.getNumChildComponents(), c.ioHost ? 4 : 1) << what;
        EXPECT_EQ (editor.inner->getBounds(), juce::Rectangle<int> (c.ioHost ? 64 : 0, 0, 1100, 640)) << what;
        if (c.ioHost)
        {
            EXPECT_EQ (editor.inMeter->getBounds(), juce::Rectangle<int> (0, 0, 64, 640)) << what;
            EXPECT_EQ (editor.outMeter->getBounds(), juce::Rectangle<int> (1164, 0, 64, 640)) << what;
            EXPECT_EQ (editor.strip->getBounds(), juce::Rectangle<int> (0, 640, 1228, 78)) << what;
            EXPECT_FALSE (editor.inMeter->output) << what;
            EXPECT_TRUE (editor.outMeter->output) << what;
        }
    }
    // The limits for 1228 × 718, spelled out.
    family::ScalingEditor editor (product, innerEditor());
    EXPECT_EQ (editor.getConstrainer()->getMinimumWidth(), 859);
    EXPECT_EQ (editor.getConstrainer()->getMinimumHeight(), 502);
}

TEST_F (Shell, AResizeChangesTheTransformOnly)
{
    CorvanelProcessor processor;
    family::ScalingEditor editor (processor, innerEditor());

    editor.setSize (1842, 1077);
    EXPECT_FLOAT_EQ (editor.content.getTransform().mat00, 1.5f);
    EXPECT_FLOAT_EQ (editor.content.getTransform().mat11, 1.5f);
    EXPECT_EQ (editor.content.getBounds(), juce::Rectangle<int> (0, 0, 1228, 718));
    EXPECT_EQ (editor.strip->getBounds(), juce::Rectangle<int> (0, 640, 1228, 78));
    EXPECT_EQ (editor.getLocalArea (editor.strip.get(), editor.strip->getLocalBounds()),
               juce::Rectangle<int> (0, 960, 1842, 117));

    auto image = render (editor, "scale-1.5", 1.0f);
    EXPECT_EQ (image.getWidth(), 1842);
}

// A host that sizes its view freely, off the window's ratio, gets the whole
// content at the largest scale that fits, centred between black bars; the
// scale remembered is the one shown.
TEST_F (Shell, ASizeOffTheRatioShowsEverythingBetweenBars)
{
    CorvanelProcessor processor;
    struct Case
    {
        const char* label;
        int width, height;
        float scale, x, y;
    };
    const Case cases[] = { { "wide", 2300, 1294, 1294.0f / 718.0f, 43.0f, 0.0f },
                           { "tall", 1228, 1000, 1.0f, 0.0f, 141.0f },
                           { "at-ratio", 1842, 1077, 1.5f, 0.0f, 0.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        {
            family::ScalingEditor editor (processor, innerEditor());
            editor.setSize (c.width, c.height);
            const auto t = editor.content.getTransform();
            EXPECT_FLOAT_EQ (t.mat00, c.scale);
            EXPECT_FLOAT_EQ (t.mat11, c.scale);
            EXPECT_FLOAT_EQ (t.mat02, c.x);
            EXPECT_FLOAT_EQ (t.mat12, c.y);
            const auto shown = editor.content.getBoundsInParent();
            EXPECT_TRUE (editor.getLocalBounds().contains (shown)) << shown.toString();

            const auto image = render (editor, c.label, 1.0f);
            if (c.x > 0.0f)
            {
                EXPECT_EQ (image.getPixelAt (2, c.height / 2), juce::Colours::black);
                EXPECT_EQ (image.getPixelAt (c.width - 3, c.height / 2), juce::Colours::black);
            }
            if (c.y > 0.0f)
            {
                EXPECT_EQ (image.getPixelAt (c.width / 2, 2), juce::Colours::black);
                EXPECT_EQ (image.getPixelAt (c.width / 2, c.height - 3), juce::Colours::black);
            }
            // The strip's lowest row is drawn, inside the window.
            EXPECT_NE (image.getPixelAt (c.width / 2, shown.getBottom() - 3), juce::Colours::black);
        }
        EXPECT_NEAR (storedScale(), c.scale, 1e-6);
    }
}

TEST_F (Shell, RemembersTheScaleItClosedAt)
{
    CorvanelProcessor processor;
    {
        family::ScalingEditor editor (processor, innerEditor());
        editor.setSize (1842, 1077);
    }
    EXPECT_DOUBLE_EQ (storedScale(), 1.5);

    // The next window opens there, and the last one closed decides.
    {
        family::ScalingEditor first (processor, innerEditor());
        EXPECT_EQ (first.getWidth(), 1842);
        EXPECT_EQ (first.getHeight(), 1077);
        {
            family::ScalingEditor second (processor, innerEditor());
            second.setSize (1228, 718);
        }
        EXPECT_DOUBLE_EQ (storedScale(), 1.0);
    }
    EXPECT_DOUBLE_EQ (storedScale(), 1.5);
}

TEST_F (Shell, ACornerDragIsHeldToTheLimitsAndKeepsTheRatio)
{
    CorvanelProcessor processor;
    family::ScalingEditor editor (processor, innerEditor());
    DesktopWindow window (editor);

    juce::Component* corner = nullptr;
    for (auto* child : editor.getChildren())
        if (dynamic_cast<juce::ResizableCornerComponent*> (child) != nullptr)
            corner = child;
    ASSERT_NE (corner, nullptr);
    ASSERT_TRUE (corner->isVisible());

    // The corner takes the press in its lower right half only.
    const auto drag = [&] (juce::Point<float> by)
    {
        const auto grab = window.at (*corner, (float) corner->getWidth() - 3.0f, (float) corner->getHeight() - 3.0f);
        window.move (grab);
        window.press (grab);
        window.drag (grab + by * 0.5f);
        window.drag (grab + by);
        window.release (grab + by);
        pumpMessages (20);
    };

    const double ratio = 1228.0 / 718.0;
    const auto expectRatio = [&] (const char* what)
    {
        EXPECT_NEAR ((double) editor.getWidth(), editor.getHeight() * ratio, 1.0) << what;
        // A pixel's rounding either way: the scale that fits both sides.
        EXPECT_FLOAT_EQ (editor.content.getTransform().mat00,
                         juce::jmin ((float) editor.getWidth() / 1228.0f, (float) editor.getHeight() / 718.0f))
            << what;
    };

    drag ({ 4000.0f, 4000.0f });
    EXPECT_EQ (editor.getWidth(), 3070);
    EXPECT_EQ (editor.getHeight(), 1795);
    expectRatio ("dragged out");

    drag ({ -5000.0f, -5000.0f });
    EXPECT_GE (editor.getWidth(), 859);
    EXPECT_GE (editor.getHeight(), 502);
    EXPECT_LE (editor.getWidth(), 860);
    EXPECT_LE (editor.getHeight(), 503);
    expectRatio ("dragged in");

    drag ({ 300.0f, 0.0f });
    EXPECT_GT (editor.getWidth(), 860);
    expectRatio ("dragged sideways");
}

TEST_F (Shell, ClicksAtScaleTwoLandOnTheRightControl)
{
    ASSERT_TRUE (PrivateHome::writeFile (home.sharedSettingsFile(), PrivateHome::settingsXml ({ { "scale", "2" } })));
    CorvanelProcessor processor;
    family::ScalingEditor editor (processor, innerEditor());
    ASSERT_EQ (editor.getWidth(), 2456);
    DesktopWindow window (editor);
    // The strip lies below a 1024-line screen at this size: the window moves
    // up so that the pointer can reach it.
    editor.setTopLeftPosition (-600, -800);
    pumpMessages (30);

    auto& strip = *editor.strip;
    window.click (window.at (strip.bypassButton, 42.0f, 14.0f));
    EXPECT_TRUE (strip.bypassButton.getToggleState());
    EXPECT_EQ (valueOf (processor.parameters, "bypass"), 1.0f);
    EXPECT_EQ (valueOf (processor.parameters, "gainMatch"), 0.0f);

    window.click (window.at (strip.matchButton, 40.0f, 14.0f));
    EXPECT_EQ (valueOf (processor.parameters, "gainMatch"), 1.0f);
    EXPECT_EQ (valueOf (processor.parameters, "bypass"), 1.0f);

    // A meter's mode word, in its design coordinates, through the transform.
    auto& meter = *editor.outMeter;
    window.click (window.at (meter, 32.0f, (float) meter.top + 20.0f));
    EXPECT_TRUE (processor.io.truePeakOn.load());

    // Just outside the Bypass switch: nothing.
    window.click (window.at (strip.bypassButton, -6.0f, 14.0f));
    EXPECT_EQ (valueOf (processor.parameters, "bypass"), 1.0f);

    render (editor, "scale-2", 1.0f);
}

// The open window while audio plays on another thread: a full-scale sine
// fills the input meter to the top with the hold line at 0 dB and the number
// at 0.0, without lighting the clip mark (it touches full scale one sample a
// cycle); Bypass reaches the audio; closing the window mid-stream is safe.
TEST_F (Shell, MetersFollowAudioPlayingOnAnotherThread)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 480;
    CorvanelProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    const auto cycle = testing_support::sine (1000.0, rate, blockSize, 1.0);

    std::atomic<bool> running{ true };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            while (running.load())
            {
                for (int c = 0; c < 2; ++c)
                    buffer.copyFrom (c, 0, cycle.data(), blockSize);
                processor.processBlock (buffer, midi);
                std::this_thread::sleep_for (std::chrono::milliseconds (10)); // about real time
            }
        });

    {
        auto editor = std::make_unique<family::ScalingEditor> (processor, innerEditor());
        std::optional<DesktopWindow> window (std::in_place, *editor);
        auto& in = *editor->inMeter;
        EXPECT_TRUE (pumpUntil ([&] { return in.loudestText() == "0.0"; }, 3000)) << in.loudestText();
        pumpMessages (200);
        EXPECT_NEAR (in.peakDb[0], 0.0f, 0.01f);
        EXPECT_NEAR (in.holdDb[1], 0.0f, 0.01f);
        EXPECT_EQ (in.clipTicks, 0);
        EXPECT_EQ (in.channelsShown, 2);

        const auto& p = in.look.palette;
        const auto image = render (in, "full-scale-sine");
        EXPECT_TRUE (near (probe (image, 21.0f, 58.0f + 48.0f + 3.0f), p.accent));

        window->click (window->at (editor->strip->bypassButton, 42.0f, 14.0f));
        EXPECT_EQ (valueOf (processor.parameters, "bypass"), 1.0f);
        pumpMessages (200);
        window.reset(); // the window closes while audio runs
        editor.reset();
        pumpMessages (50);
    }

    running.store (false);
    audio.join();
    processor.releaseResources();
}

} // namespace
