// The shared window parts on the message thread's terms: painting the I/O
// strip and both level meters into an image at scale 1.0 and 2.0, and one
// timer tick of both meters, as time per frame and as the share of one core
// at the meters' 30 frames a second. The meters repaint whole on every tick;
// the strip repaints whole only when the theme changes (otherwise only its
// small readout), so its full paint is an upper bound.
#include "family/ui/IoStrip.h"
#include "family/ui/LevelMeter.h"
#include "plugin/PluginProcessor.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace
{
constexpr double framesPerSecond = 30.0;

// The window parts of one instance at their design sizes, with settings in a
// temporary folder so the meters' periodic read never touches the user's own.
class WindowRig
{
public:
    WindowRig()
    {
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", home.getChildFile ("config").getFullPathName().toRawUTF8(), 1);
        processor = std::make_unique<CorvanelProcessor>();
        strip = std::make_unique<family::IoStrip> (*processor);
        inMeter = std::make_unique<family::LevelMeter> (*processor, false, 58, 14);
        outMeter = std::make_unique<family::LevelMeter> (*processor, true, 58, 14);
        strip->setBounds (0, 640, 1228, 78);
        inMeter->setBounds (0, 0, 64, 640);
        outMeter->setBounds (1164, 0, 64, 640);
        // Gain Match on, so the readout is drawn too.
        strip->matchButton.setToggleState (true, juce::dontSendNotification);
        processor->io.shownMatchDb.store (-3.2f);
        feedTaps();
        inMeter->timerCallback();
        outMeter->timerCallback();
    }

    ~WindowRig()
    {
        outMeter.reset();
        inMeter.reset();
        strip.reset();
        processor.reset();
        home.deleteRecursively();
    }

    // A loud stereo signal with an over, as the audio thread would leave it.
    void feedTaps()
    {
        for (auto* tap : { &processor->io.inputTap, &processor->io.outputTap })
        {
            tap->peak[0].store (0.7f);
            tap->peak[1].store (0.4f);
            tap->samples.store (1470);
            tap->clipped.store (true);
        }
    }

    static void paintInto (juce::Component& c, float scale)
    {
        juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) c.getWidth() * scale),
                           juce::roundToInt ((float) c.getHeight() * scale), false);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        c.paintEntireComponent (g, false);
        benchmark::DoNotOptimize (image.getPixelAt (0, 0));
    }

    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    const juce::File home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("qmz-bench-home-", {}, false);
    std::unique_ptr<CorvanelProcessor> processor;
    std::unique_ptr<family::IoStrip> strip;
    std::unique_ptr<family::LevelMeter> inMeter, outMeter;
};

// Runs frame() once per iteration and reports its processor time per frame
// and the share of one core it takes at 30 frames a second.
template <typename Frame>
void runFrames (benchmark::State& state, Frame&& frame)
{
    const auto start = std::clock();
    for (auto _ : state)
        frame();
    const double seconds = (double) (std::clock() - start) / CLOCKS_PER_SEC;
    const double perFrame = seconds / (double) std::max<benchmark::IterationCount> (state.iterations(), 1);
    state.counters["us_per_frame"] = perFrame * 1e6;
    state.counters["core_pct_at_30fps"] = perFrame * framesPerSecond * 100.0;
}

// Argument: the scale in tenths.
void BM_PaintStrip (benchmark::State& state)
{
    WindowRig rig;
    const float scale = (float) state.range (0) / 10.0f;
    runFrames (state, [&] { WindowRig::paintInto (*rig.strip, scale); });
}
BENCHMARK (BM_PaintStrip)->Arg (10)->Arg (20)->Unit (benchmark::kMicrosecond);

void BM_PaintBothMeters (benchmark::State& state)
{
    WindowRig rig;
    const float scale = (float) state.range (0) / 10.0f;
    runFrames (state,
               [&]
               {
                   WindowRig::paintInto (*rig.inMeter, scale);
                   WindowRig::paintInto (*rig.outMeter, scale);
               });
}
BENCHMARK (BM_PaintBothMeters)->Arg (10)->Arg (20)->Unit (benchmark::kMicrosecond);

// Both meters' ticks, the settings re-read of every 20th tick included.
void BM_MeterTicks (benchmark::State& state)
{
    WindowRig rig;
    runFrames (state,
               [&]
               {
                   rig.feedTaps();
                   rig.inMeter->timerCallback();
                   rig.outMeter->timerCallback();
               });
}
BENCHMARK (BM_MeterTicks)->Unit (benchmark::kMicrosecond);

// A whole frame of the shared parts at 30 frames a second: both ticks, both
// meters painted, and the strip's readout (its area only) every fourth frame.
void BM_FrameOfSharedParts (benchmark::State& state)
{
    WindowRig rig;
    const float scale = (float) state.range (0) / 10.0f;
    int frame = 0;
    runFrames (
        state,
        [&]
        {
            rig.feedTaps();
            rig.inMeter->timerCallback();
            rig.outMeter->timerCallback();
            WindowRig::paintInto (*rig.inMeter, scale);
            WindowRig::paintInto (*rig.outMeter, scale);
            if (++frame % 4 == 0)
            {
                const auto area = rig.strip->matchArea;
                juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) area.getWidth() * scale),
                                   juce::roundToInt ((float) area.getHeight() * scale), false);
                juce::Graphics g (image);
                g.addTransform (
                    juce::AffineTransform::translation ((float) -area.getX(), (float) -area.getY()).scaled (scale));
                rig.strip->paintEntireComponent (g, false);
            }
        });
}
BENCHMARK (BM_FrameOfSharedParts)->Arg (10)->Arg (20)->Unit (benchmark::kMicrosecond);

} // namespace
