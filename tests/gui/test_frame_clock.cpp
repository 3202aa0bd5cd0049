// The window's frame clock: its period at any display rate and after a stall,
// its ticks with the window's refresh on screen and from its own timer off
// screen, a tick's repaint painted in the same wake-up, and the shell ticking
// its parts on it.

#include "family/ui/FrameClock.h"
#include "family/ui/ScalingEditor.h"
#include "tests/gui/GuiTest.h"
#include "tests/gui/StubProcessors.h"

#include <algorithm>
#include <optional>
#include <vector>

using namespace guitest;
using family::FrameClock;

namespace
{
constexpr int periodMs = 33;

// The tick times a display refreshing every intervalMs gives over spanMs,
// from refreshes as the clock meets them (the first one measures nothing).
std::vector<double> ticksAt (double intervalMs, double spanMs, double stallFromMs = -1.0, double stallMs = 0.0)
{
    std::vector<double> ticks;
    double due = periodMs, last = -1.0, measured = 0.0;
    for (double t = intervalMs; t <= spanMs; t += intervalMs)
    {
        if (stallFromMs >= 0.0 && t >= stallFromMs && t < stallFromMs + stallMs)
            continue;
        if (last >= 0.0)
            measured = std::min ((double) periodMs, t - last);
        last = t;
        if (FrameClock::takesTick (t, due, measured))
        {
            due = FrameClock::nextDue (t, due, periodMs);
            ticks.push_back (t);
        }
    }
    return ticks;
}

TEST (FrameClockPeriod, KeepsThePeriodOnAverageAtAnyDisplayRate)
{
    for (const double hz : { 24.0, 30.0, 50.0, 59.94, 60.0, 75.0, 100.0, 120.0, 144.0, 240.0 })
    {
        SCOPED_TRACE (hz);
        const double interval = 1000.0 / hz;
        const auto ticks = ticksAt (interval, 10000.0);
        // A display slower than the clock gives a tick with every refresh.
        const double expected = std::min (10000.0 / periodMs, 10000.0 / interval);
        EXPECT_NEAR ((double) ticks.size(), expected, 0.02 * expected + 1.0);
        // Each tick comes with the refresh nearest its due time: never more
        // than one refresh early or late against the period.
        for (size_t i = 1; i < ticks.size(); ++i)
        {
            const double gap = ticks[i] - ticks[i - 1];
            EXPECT_GE (gap, std::min ((double) periodMs, interval) - interval - 1e-9) << i;
            EXPECT_LE (gap, std::max ((double) periodMs, interval) + interval + 1e-9) << i;
        }
    }
}

TEST (FrameClockPeriod, AfterAStallTheTicksGoOnFromNowWithoutABurst)
{
    // 100 Hz, and no refresh for a second from t = 2 s.
    const auto ticks = ticksAt (10.0, 5000.0, 2000.0, 1000.0);
    const auto first = std::find_if (ticks.begin(), ticks.end(), [] (double t) { return t >= 3000.0; });
    ASSERT_NE (first, ticks.end());
    EXPECT_NEAR (*first, 3000.0, 1e-6); // the first refresh after the stall ticks
    ASSERT_NE (first + 1, ticks.end());
    EXPECT_GE (*(first + 1) - *first, 0.5 * periodMs - 10.0); // and the next one keeps its distance
    const auto after = std::count_if (ticks.begin(), ticks.end(), [] (double t) { return t >= 3000.0; });
    EXPECT_NEAR ((double) after, 2000.0 / periodMs, 3.0);
}

// A window whose tick repaints it, and which notes whether each paint came
// before a message posted by the tick that asked for it: a paint before it
// was made in the tick's own wake-up of the message thread.
class TickingWindow : public juce::Component
{
public:
    TickingWindow()
    {
        setOpaque (true);
        setSize (200, 100);
    }

    void tick()
    {
        ++ticks;
        repaint();
        const int mine = ticks;
        awaiting = mine;
        juce::MessageManager::callAsync (
            [this, alive = juce::Component::SafePointer<TickingWindow> (this), mine]
            {
                if (alive != nullptr && awaiting == mine)
                    awaiting = 0;
            });
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::darkgrey);
        if (awaiting == 0)
            return;
        ++paintsInTheTicksWakeUp;
        awaiting = 0;
    }

    int ticks = 0;
    int awaiting = 0;
    int paintsInTheTicksWakeUp = 0;
};

using FrameClockWindow = GuiTest;

TEST_F (FrameClockWindow, OnScreenTicksComeWithTheRefreshThatPaintsThem)
{
    TickingWindow window;
    FrameClock clock (window, periodMs, [&] { window.tick(); });
    std::optional<DesktopWindow> desktop (std::in_place, window);

    pumpMessages (300);
    EXPECT_TRUE (clock.ridesOnRefresh());
    const int ticksBefore = window.ticks, paintsBefore = window.paintsInTheTicksWakeUp;
    pumpMessages (1000);
    const int ticks = window.ticks - ticksBefore;
    EXPECT_GE (ticks, 20);
    EXPECT_LE (ticks, 36);
    // A paint waits for the next refresh only while the display has not
    // taken the one before: rare, and never most of them.
    EXPECT_GE (window.paintsInTheTicksWakeUp - paintsBefore, ticks * 8 / 10)
        << (window.paintsInTheTicksWakeUp - paintsBefore) << " of " << ticks;

    // Taken off the screen, the window keeps ticking from the timer.
    desktop.reset();
    pumpMessages (2 * FrameClock::watchPeriods * periodMs + 100);
    EXPECT_FALSE (clock.ridesOnRefresh());
    const int offBefore = window.ticks;
    pumpMessages (500);
    EXPECT_GE (window.ticks - offBefore, 8);

    // And back on it, with the refresh again.
    desktop.emplace (window);
    pumpMessages (300);
    EXPECT_TRUE (clock.ridesOnRefresh());
}

TEST_F (FrameClockWindow, AWindowNeverShownTicksFromItsTimer)
{
    TickingWindow window;
    FrameClock clock (window, periodMs, [&] { window.tick(); });
    pumpMessages (500);
    EXPECT_FALSE (clock.ridesOnRefresh());
    EXPECT_GE (window.ticks, 8);
    EXPECT_LE (window.ticks, 18);
}

// A product's editor with the meters' period: the shell stops its timer and
// ticks it with the meters, on screen and off.
class TimedInner : public juce::Component, public juce::Timer
{
public:
    TimedInner()
    {
        setSize (1100, 640);
        startTimer (family::LevelMeter::tickMs);
    }
    void timerCallback() override { ++ticks; }
    int ticks = 0;
};

TEST_F (FrameClockWindow, TheShellTicksTheProductWithItsMetersOnScreenAndOff)
{
    BareIoHost processor;
    auto inner = std::make_unique<TimedInner>();
    auto* product = inner.get();
    family::ScalingEditor shell (processor, std::move (inner));
    EXPECT_FALSE (product->isTimerRunning());

    pumpMessages (400);
    EXPECT_GE (product->ticks, 6);
    {
        DesktopWindow desktop (shell);
        const int before = product->ticks;
        pumpMessages (600);
        EXPECT_GE (product->ticks - before, 10);
        EXPECT_LE (product->ticks - before, 22);
    }
    EXPECT_FALSE (product->isTimerRunning());
}

} // namespace
