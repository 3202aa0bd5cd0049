#pragma once

// Support for the window tests: a private home folder per test, a message
// pump, a real desktop window driven through JUCE's own mouse and key events,
// rendering at a known scale with a PNG of every rendering, and colour probes.

#include "family/ui/FamilyLookAndFeel.h"
#include "family/ui/HelpSetting.h"
#include "tests/support/MessagePump.h"
#include "tests/support/PrivateHome.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdlib>

namespace guitest
{

using testing_support::pumpMessages;
using testing_support::pumpUntil;

/** Every test gets its own empty home and configuration folder, and help's
    process-wide cache starts unread. */
class GuiTest : public ::testing::Test
{
protected:
    GuiTest() { family::helpCache() = {}; }
    ~GuiTest() override { family::helpCache() = {}; }

    testing_support::PrivateHome home;
};

//==============================================================================
/** A plain backdrop in the palette's top background colour, with the
    family look installed, holding the components under test. */
class Stage : public juce::Component
{
public:
    Stage (int width, int height, bool dark = false)
    {
        look.setDark (dark);
        setLookAndFeel (&look);
        setSize (width, height);
    }

    ~Stage() override { setLookAndFeel (nullptr); }

    void setDark (bool dark)
    {
        look.setDark (dark);
        sendLookAndFeelChange();
        repaint();
    }

    void paint (juce::Graphics& g) override { g.fillAll (look.palette.backgroundTop); }

    family::FamilyLookAndFeel look;
};

/** The folder the PNG snapshots go to. */
inline juce::File snapshotFolder()
{
    return juce::File (QMZ_GUI_SNAPSHOT_DIR);
}

/** Renders c at the scale given and keeps a PNG of it named after the test
    and the label. Colours of the result are read with probe(). */
inline juce::Image render (juce::Component& c, const juce::String& label, float scale = 1.0f)
{
    const auto image = c.createComponentSnapshot (c.getLocalBounds(), true, scale);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto name = juce::String (info->test_suite_name()) + "-" + info->name() + "-" + label;
    const auto file =
        snapshotFolder().getChildFile (juce::File::createLegalFileName (name.replaceCharacter ('/', '_')) + ".png");
    snapshotFolder().createDirectory();
    file.deleteFile();
    if (juce::FileOutputStream out (file); out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
    return image;
}

/** The colour of the rendered pixel at logical point (x, y) of an image
    rendered at scale. */
inline juce::Colour probe (const juce::Image& image, float x, float y, float scale = 1.0f)
{
    return image.getPixelAt ((int) std::floor (x * scale), (int) std::floor (y * scale));
}

/** colour drawn over an opaque background. */
inline juce::Colour over (juce::Colour background, juce::Colour colour)
{
    return background.overlaidWith (colour);
}

/** Largest difference of the red, green, blue and alpha bytes. */
inline int distance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()));
}

/** The pixel of the area that differs most from a reference colour: the
    strongest stroke of a text drawn on a plain fill. */
inline juce::Colour strongestInk (const juce::Image& image, juce::Rectangle<int> area, juce::Colour fill)
{
    juce::Colour best = fill;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const auto c = image.getPixelAt (x, y); distance (c, fill) > distance (best, fill))
                best = c;
    return best;
}

inline ::testing::AssertionResult near (juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    if (distance (actual, expected) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour " << actual.toDisplayString (true) << ", expected "
                                         << expected.toDisplayString (true) << " (within " << tolerance << ")";
}

//==============================================================================
/** Puts a component on the desktop as a real window and sends it mouse and
    key events through its peer, as the windowing system does, so JUCE does
    the hit-testing, enter/exit, capture and click logic itself. */
class DesktopWindow
{
public:
    explicit DesktopWindow (juce::Component& contentIn) : content (contentIn)
    {
        // The pointer starts away from the window, wherever an earlier test left it.
        juce::Desktop::setMousePosition ({ 5, 5 });
        content.setTopLeftPosition (40, 40);
        content.addToDesktop (0);
        content.setVisible (true);
        content.toFront (true); // the window has the keyboard, as the host's active window would
        pumpMessages (30);
    }

    ~DesktopWindow()
    {
        release ({ -10.0f, -10.0f }); // leaves no button down for the next test
        juce::ModifierKeys::currentModifiers = {};
        content.removeFromDesktop();
    }

    DesktopWindow (const DesktopWindow&) = delete;
    DesktopWindow& operator= (const DesktopWindow&) = delete;

    juce::ComponentPeer& peer() const { return *content.getPeer(); }

    /** Where a point of a component inside the window lies in the window. */
    juce::Point<float> at (juce::Component& c, float x, float y) const
    {
        return content.getLocalPoint (&c, juce::Point<float> (x, y));
    }

    void move (juce::Point<float> p) { send (p, {}); }
    void press (juce::Point<float> p, juce::ModifierKeys held = {})
    {
        send (p, held.withFlags (juce::ModifierKeys::leftButtonModifier));
    }
    void drag (juce::Point<float> p) { press (p); }
    void release (juce::Point<float> p, juce::ModifierKeys held = {}) { send (p, held); }

    /** A click, with keys such as Alt held when given. */
    void click (juce::Point<float> p, juce::ModifierKeys held = {})
    {
        move (p);
        press (p, held);
        release (p, held);
    }

    /** Two clicks in quick succession. */
    void doubleClick (juce::Point<float> p)
    {
        click (p);
        quick = true;
        press (p);
        release (p);
        quick = false;
    }

    bool key (const juce::KeyPress& k) { return peer().handleKeyPress (k); }

private:
    void send (juce::Point<float> p, juce::ModifierKeys mods)
    {
        // JUCE asks the system where the pointer is when it decides what lies
        // under it (hover, tooltips), so the real pointer goes there too; not
        // while a button is held, as the system's own motion event would say
        // that no button is down.
        const auto onScreen = peer().localToGlobal (p).roundToInt();
        if (!buttonHeld && juce::Desktop::getMousePosition() != onScreen)
        {
            juce::Desktop::setMousePosition (onScreen);
            pumpMessages (15);
        }
        // Presses are apart enough that no two clicks make a double click; a
        // release follows its press at once, as a click's does (JUCE takes a
        // press held over 300 ms for a drag, and a text box will not open).
        const bool releasing = buttonHeld && !mods.isAnyMouseButtonDown();
        time += (releasing || quick) ? 50 : 500;
        buttonHeld = mods.isAnyMouseButtonDown();
        juce::ModifierKeys::currentModifiers = mods;
        peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, mods,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 time);
    }

    juce::Component& content;
    juce::int64 time = juce::Time::currentTimeMillis();
    bool buttonHeld = false;
    bool quick = false; // the next press follows at once, as a double click's second does
};

} // namespace guitest
