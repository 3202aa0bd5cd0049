// The plug-in's window inside a host's frame, as a person meets it on an X
// display: the keys a host's shortcuts need still reach the host after a
// click in the window, a frame of any size shows the whole window, and the
// window opens no taller than the screen lets it.
#include "tests/host/HostRig.h"
#include "tests/support/MessagePump.h"
#include "tests/support/PrivateHome.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
std::unique_ptr<juce::AudioPluginInstance> loadPlugin()
{
    juce::String error;
    auto instance = testing_support::loadVst3 (QMZ_VST3_BUNDLE, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

/** The keys that reach the host's frame. */
struct KeyLog : juce::KeyListener
{
    bool keyPressed (const juce::KeyPress& key, juce::Component*) override
    {
        codes.push_back (key.getKeyCode());
        return true;
    }
    std::vector<int> codes;
};

/** Runs xdotool with these arguments while the message loop turns, so that
    both windows see what it does. */
bool xdotool (const juce::StringArray& arguments)
{
    juce::ChildProcess process;
    juce::StringArray command{ "xdotool" };
    command.addArray (arguments);
    if (!process.start (command, 0))
        return false;
    testing_support::pumpUntil ([&] { return !process.isRunning(); }, 5000);
    testing_support::pumpMessages (150);
    return process.getExitCode() == 0;
}

bool haveXdotool()
{
    juce::ChildProcess process;
    return process.start (juce::StringArray{ "xdotool", "version" }, 0) && process.waitForProcessToFinish (5000) &&
           process.getExitCode() == 0;
}

unsigned long windowOf (juce::Component& c)
{
    auto* peer = c.getPeer();
    return peer != nullptr ? (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle() : 0;
}

// X's side, below: the window with the keyboard and the pixels on screen.
unsigned long focusedWindow();
bool isInside (unsigned long window, unsigned long ancestor);
unsigned long windowAt (int x, int y);
std::vector<std::uint32_t> screenPixels (int x, int y, int width, int height);

juce::Image grab (juce::Component& frame, const juce::String& label)
{
    // What the screen shows of the frame: a frame larger than the screen is
    // cut at its edge.
    const auto area = frame.getScreenBounds().getIntersection (
        juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea);
    const int w = area.getWidth(), h = area.getHeight();
    const auto pixels = screenPixels (area.getX(), area.getY(), w, h);
    juce::Image image (juce::Image::RGB, w, h, true);
    if ((int) pixels.size() == w * h)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.setPixelAt (x, y, juce::Colour (0xff000000u | pixels[(size_t) (y * w + x)]));
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("host-snapshots");
    folder.createDirectory();
    const auto file = folder.getChildFile ("HostWindow-" + label + ".png");
    file.deleteFile();
    if (juce::FileOutputStream out (file); out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
    return image;
}

bool isBlack (juce::Colour c)
{
    return c.getRed() < 8 && c.getGreen() < 8 && c.getBlue() < 8;
}

/** The screen's usable height and width, as the plug-in sees them. */
int screenHeight()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.getHeight();
}

int screenWidth()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.getWidth();
}

/** The size the window opens at for a remembered scale on this screen: as
    wide as the screen at most, and a tenth of its height left to the host's
    frame. */
juce::Point<int> openingSize (double scale)
{
    const double fit = juce::jmax (0.7, std::min ({ scale, screenHeight() * 0.9 / 718.0, screenWidth() / 1228.0 }));
    return { (int) std::nearbyint (1228 * fit), (int) std::nearbyint (718 * fit) };
}
} // namespace

TEST (HostWindow, AfterAClickInTheWindowTheKeysStillReachTheHost)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is not installed";
    const testing_support::PrivateHome home;
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    testing_support::HostWindow window (*plugin);
    ASSERT_NE (window.editor, nullptr);
    KeyLog keys;
    window.frame.addKeyListener (&keys);
    window.frame.setWantsKeyboardFocus (true);
    testing_support::pumpMessages (300);

    // The host has the keyboard, as a host's window has when it comes up.
    window.frame.grabKeyboardFocus();
    testing_support::pumpMessages (100);
    // JUCE's frame keeps the keyboard on a window of its own inside it.
    const auto host = focusedWindow();
    ASSERT_NE (host, 0u);
    ASSERT_TRUE (isInside (host, windowOf (window.frame)));

    // A click on the graph, one on the Learn button and one on the strip's
    // Bypass: places where the window has no use for the keyboard.
    const auto origin = window.frame.getScreenPosition();
    const float s = (float) window.editor->getWidth() / 1228.0f;
    const juce::Point<float> places[] = { { 64 + 300, 300 }, { 64 + 199, 546 }, { 614, 679 } };
    for (const auto place : places)
    {
        SCOPED_TRACE (place.toString());
        const auto at = origin + (place * s).roundToInt();
        ASSERT_TRUE (xdotool ({ "mousemove", "--sync", juce::String (at.x), juce::String (at.y) }));
        ASSERT_TRUE (xdotool ({ "click", "1" }));
        EXPECT_TRUE (isInside (focusedWindow(), windowOf (window.frame)))
            << "the click kept the keyboard from the host";
        EXPECT_FALSE (isInside (focusedWindow(), windowAt (at.x, at.y))) << "the plug-in's window has the keyboard";

        // The space bar and Home, the transport's keys, with the pointer
        // still over the plug-in's window.
        keys.codes.clear();
        ASSERT_TRUE (xdotool ({ "key", "space", "Home" }));
        testing_support::pumpUntil ([&] { return keys.codes.size() >= 2; }, 1000);
        ASSERT_EQ (keys.codes.size(), 2u);
        EXPECT_EQ (keys.codes[0], juce::KeyPress::spaceKey);
        EXPECT_EQ (keys.codes[1], juce::KeyPress::homeKey);
    }
    window.frame.removeKeyListener (&keys);
}

TEST (HostWindow, OpensAtTheRememberedScaleNoTallerThanTheScreen)
{
    struct Case
    {
        const char* stored;
        double scale;
    };
    for (const auto& c : { Case{ "1.0", 1.0 }, Case{ "1.5", 1.5 }, Case{ "2.5", 2.5 }, Case{ "0.7", 0.7 } })
    {
        SCOPED_TRACE (c.stored);
        const testing_support::PrivateHome home;
        ASSERT_TRUE (testing_support::PrivateHome::writeFile (
            home.sharedSettingsFile(), testing_support::PrivateHome::settingsXml ({ { "scale", c.stored } })));
        auto plugin = loadPlugin();
        ASSERT_NE (plugin, nullptr);
        testing_support::HostWindow window (*plugin);
        ASSERT_NE (window.editor, nullptr);
        // What a host reads of the view as it has just put it in its frame,
        // and keeps as the least size its frame may have (Ardour does): the
        // smallest size, whatever the remembered scale.
        EXPECT_EQ (juce::Point<int> (window.editor->getWidth(), window.editor->getHeight()),
                   juce::Point<int> (860, 503));
        testing_support::pumpMessages (300);
        const auto expected = openingSize (c.scale);
        EXPECT_EQ (juce::Point<int> (window.editor->getWidth(), window.editor->getHeight()), expected);
        EXPECT_LE (window.editor->getHeight(), screenHeight());
    }
}

// A host that runs at 150 % tells the view so; the view grows by that much on
// screen, down to what the screen's height leaves room for.
TEST (HostWindow, AtTheHostsScaleTheWindowStillFitsTheScreen)
{
    for (const float hostScale : { 1.0f, 1.5f })
    {
        SCOPED_TRACE (hostScale);
        const testing_support::PrivateHome home;
        auto plugin = loadPlugin();
        ASSERT_NE (plugin, nullptr);
        testing_support::HostWindow window (*plugin);
        ASSERT_NE (window.editor, nullptr);
        window.editor->setScaleFactor (hostScale);
        testing_support::pumpMessages (400);
        const auto onScreen = window.editor->getScreenBounds();
        window.frame.setSize (onScreen.getWidth(), onScreen.getHeight());
        testing_support::pumpMessages (300);
        grab (window.frame, "host-scale-" + juce::String (juce::roundToInt (hostScale * 100)));
        if (718 * 0.7 * hostScale < screenHeight() * 0.9 && 1228 * 0.7 * hostScale < screenWidth())
        {
            EXPECT_LE (onScreen.getHeight(), (int) std::ceil (screenHeight() * 0.9) + 1);
            EXPECT_LE (onScreen.getWidth(), screenWidth() + 1);
        }
        EXPECT_GE (onScreen.getHeight(), (int) std::floor (718 * 0.7 * hostScale) - 1);
        EXPECT_NEAR ((double) onScreen.getWidth() / onScreen.getHeight(), 1228.0 / 718.0, 0.01);
    }
}

TEST (HostWindow, AFrameOfAnySizeShowsTheWholeWindow)
{
    const testing_support::PrivateHome home;
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    testing_support::HostWindow window (*plugin);
    ASSERT_NE (window.editor, nullptr);
    testing_support::pumpMessages (300);

    // Sizes off the window's ratio, as a host's frame dragged freely gives
    // them (too wide, too tall), the smallest and one at the ratio. A host
    // that asks the view first gets a size at the ratio back; whatever the
    // view then has, the whole window is inside it.
    struct Case
    {
        const char* label;
        int width, height;
    };
    const Case cases[] = {
        { "too-wide", 1200, 560 }, { "too-tall", 900, 760 }, { "smallest", 860, 503 }, { "at-ratio", 1100, 643 }
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        window.resize (c.width, c.height);
        testing_support::pumpMessages (400);
        const int w = window.editor->getWidth(), h = window.editor->getHeight();
        EXPECT_LE (w, c.width);
        EXPECT_LE (h, c.height);
        EXPECT_GE (w, 859);
        EXPECT_GE (h, 502);
        const auto image = grab (window.frame, c.label);

        // The content at the largest scale that fits the view, centred in it:
        // the strip's panel just above the content's lower edge, the meters'
        // outer edges, all lit; black only outside.
        const double s = juce::jmin (w / 1228.0, h / 718.0);
        const int shownW = (int) std::round (1228 * s), shownH = (int) std::round (718 * s);
        const int left = (w - shownW) / 2, top = (h - shownH) / 2;
        EXPECT_FALSE (isBlack (image.getPixelAt (left + shownW / 2, top + shownH - (int) std::ceil (4 * s))));
        EXPECT_FALSE (isBlack (image.getPixelAt (left + (int) std::ceil (3 * s), top + shownH / 3)));
        EXPECT_FALSE (isBlack (image.getPixelAt (left + shownW - (int) std::ceil (4 * s), top + shownH / 3)));
        EXPECT_FALSE (isBlack (image.getPixelAt (left + shownW / 2, top + (int) std::ceil (3 * s))));
    }
}

// Xlib's names clash with JUCE's, so its side comes last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
unsigned long focusedWindow()
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return 0;
    ::Window window = 0;
    int revert = 0;
    XGetInputFocus (display, &window, &revert);
    XCloseDisplay (display);
    return window;
}

bool isInside (unsigned long window, unsigned long ancestor)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    bool inside = false;
    for (::Window w = window; w != 0 && !inside;)
    {
        inside = w == ancestor;
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (display, w, &root, &parent, &children, &count) == 0)
            break;
        if (children != nullptr)
            XFree (children);
        w = parent == root ? 0 : parent;
    }
    XCloseDisplay (display);
    return inside;
}

unsigned long windowAt (int x, int y)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return 0;
    ::Window from = DefaultRootWindow (display), deepest = 0;
    for (::Window child = from; child != 0;)
    {
        deepest = child;
        int cx = 0, cy = 0;
        if (XTranslateCoordinates (display, DefaultRootWindow (display), child, x, y, &cx, &cy, &child) == 0)
            break;
    }
    XCloseDisplay (display);
    return deepest;
}

std::vector<std::uint32_t> screenPixels (int x, int y, int width, int height)
{
    std::vector<std::uint32_t> pixels;
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return pixels;
    if (XImage* image = XGetImage (display, DefaultRootWindow (display), x, y, (unsigned) width, (unsigned) height,
                                   AllPlanes, ZPixmap))
    {
        pixels.resize ((size_t) width * (size_t) height);
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column)
                pixels[(size_t) (row * width + column)] = (std::uint32_t) XGetPixel (image, column, row) & 0xffffffu;
        XDestroyImage (image);
    }
    XCloseDisplay (display);
    return pixels;
}
} // namespace
