// The window's graph on the message thread's terms, while audio plays: one
// tick of the picture with fresh audio (two analyser frames, the averaging, the
// target, the problem marks and the range); one paint of the picture as the
// offline tool draws it (nothing kept between paints); and the editor itself,
// a timer tick and a paint per frame with the graph at work, at scale 1 and 2,
// as the share of one core at 30 frames a second. The editor needs a display:
// scripts/with-display.sh build/bench/qmz_plugin_bench --benchmark_filter=Graph
#include "cli/GraphPicture.h"
#include "editor/CorvanelEditor.h"
#include "editor/PictureSources.h"
#include "picture/GraphDrawing.h"
#include "plugin/PluginProcessor.h"
#include "tests/support/Plans.h"
#include "tests/support/PrivateHome.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
class GraphRig
{
public:
    static constexpr double rate = 48000.0;
    static constexpr int samplesPerTick = 1584; // 33 ms at 48 kHz

    GraphRig()
    {
        processor.prepareToPlay (rate, 512);
        processor.learnFinished (testing_support::everyLayerPlan());
        std::mt19937 rng (7);
        std::uniform_real_distribution<float> dist (-0.25f, 0.25f);
        noise.resize ((size_t) samplesPerTick * 16);
        for (auto& x : noise)
            x = dist (rng);
        for (int i = 0; i < 300; ++i)
            tick(); // the histories hold ten seconds, as after a while of playing
    }

    ~GraphRig() { processor.releaseResources(); }

    // New audio in both capture rings, as the audio thread leaves them between two ticks.
    void play()
    {
        const float* block = noise.data() + (size_t) (next * samplesPerTick);
        next = (next + 1) % 16;
        processor.beforeTap.write (block, block, samplesPerTick);
        processor.afterTap.write (block, block, samplesPerTick);
        processor.samplesProcessed += samplesPerTick;
    }

    void tick()
    {
        play();
        now += 0.033;
        clock.tick (now, pictureSources (processor, false, {}));
    }

    GraphRecord record() const
    {
        corvanel::MeterSettings meter;
        meter.target = corvanel::builtinCurves()[0];
        auto r = qmz::cli::graphRecord (clock.picture, clock.isHeld(), meter, rate);
        r.suggested = r.applied = testing_support::everyLayerPlan();
        r.nextStep = corvanel::NextStep::suggestionApplied;
        return r;
    }

private:
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    testing_support::PrivateHome home; // the settings file a window reads

public:
    CorvanelProcessor processor;

private:
    PictureClock clock;
    std::vector<float> noise;
    int next = 0;
    double now = 1000.0;
};

constexpr double framesPerSecond = 30.0;

void paint (juce::Image& image, const GraphRecord& record, float scale)
{
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    graph::drawEditor (g, record);
}

juce::Image imageFor (float scale)
{
    return juce::Image (juce::Image::ARGB, juce::roundToInt (1100 * scale), juce::roundToInt (640 * scale), true,
                        juce::SoftwareImageType());
}

void BM_GraphTimerTick (benchmark::State& state)
{
    GraphRig rig;
    for (auto _ : state)
        rig.tick();
}
BENCHMARK (BM_GraphTimerTick)->Unit (benchmark::kMicrosecond);

void BM_GraphPaint (benchmark::State& state)
{
    const float scale = (float) state.range (0) / 10.0f;
    GraphRig rig;
    const auto record = rig.record();
    auto image = imageFor (scale);
    for (auto _ : state)
        paint (image, record, scale);
}
BENCHMARK (BM_GraphPaint)->Arg (10)->Arg (20)->Unit (benchmark::kMillisecond);

// The editor as it runs while audio plays: new audio, a timer tick, a paint of the whole editor at the scale given
// (the backdrop and cards from the editor's cached images). core_pct is the share of one core at 30 frames a
// second, from this thread's CPU time.
void BM_GraphEditorFrame (benchmark::State& state)
{
    const float scale = (float) state.range (0) / 10.0f;
    GraphRig rig;
    CorvanelEditor editor (rig.processor);
    editor.stopTimer(); // the benchmark is the clock
    auto image = imageFor (scale);
    for (int i = 0; i < 300; ++i) // ten seconds of history, as after a while of playing
    {
        rig.play();
        editor.timerCallback();
    }
    for (auto _ : state)
    {
        rig.play();
        editor.timerCallback();
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        editor.paintEntireComponent (g, true);
    }
    state.counters["core_pct"] = benchmark::Counter ((double) state.iterations() / (framesPerSecond * 100.0),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_GraphEditorFrame)->Arg (10)->Arg (20)->Unit (benchmark::kMillisecond);
} // namespace
