#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <set>
#include <utility>

namespace
{
// A plug-in's windows live in a host that owns the X error handler; JUCE only
// installs one of its own in a standalone program. A bare virtual display has
// no window manager, so some of the window-manager properties JUCE sets name
// atoms that do not exist there, and Xlib's default handler would end the
// process. Like a host, report and go on.
int reportXError (Display*, XErrorEvent* event)
{
    static std::set<std::pair<int, int>> seen;
    if (seen.emplace (event->error_code, event->request_code).second)
        std::fprintf (stderr, "X error %d (request %d) ignored, and any like it\n", (int) event->error_code,
                      (int) event->request_code);
    return 0;
}
} // namespace

// JUCE's message manager and singletons live for the whole run.
int main (int argc, char** argv)
{
    XSetErrorHandler (reportXError);
    const juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
