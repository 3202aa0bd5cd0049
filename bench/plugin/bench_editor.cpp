// The open window's cost on the message thread: one tick of the editor's timer
// and one paint of the whole window (the shell with the editor, the I/O strip
// and the meters) into an image of the window's size, at scale 1 and 2; beside
// it the editor alone at its design size. Then the frames a host really
// paints: a held tick (no new audio), which repaints nothing, and a frame with
// a tick's worth of noise played first, which paints only the parts of the
// window that the tick marked as changed. Reported per frame and as the share
// of one core at 30 frames a second, the rate of the editor's timer.
#include "editor/CorvanelEditor.h"
#include "family/ui/ScalingEditor.h"
#include "plugin/PluginProcessor.h"
#include "tests/support/Plans.h"
#include "tests/support/PrivateHome.h"
#include "tests/support/Signals.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <functional>
#include <memory>

namespace
{
CorvanelEditor* findEditor (juce::Component& c)
{
    if (auto* e = dynamic_cast<CorvanelEditor*> (&c))
        return e;
    for (auto* child : c.getChildren())
        if (auto* e = findEditor (*child))
            return e;
    return nullptr;
}

// A processor as a session leaves it: prepared, a plan applied, in the theme asked for.
struct Session
{
    explicit Session (bool dark)
    {
        processor.prepareToPlay (48000.0, 512);
        processor.learnFinished (testing_support::everyLayerPlan());
        if (dark)
            processor.theme.flip();
    }

    testing_support::PrivateHome home; // the settings file the window reads and writes
    CorvanelProcessor processor;
};

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

// Ticks the editor and paints what holds it, frame after frame, into one
// image. The share of a core is taken from the thread's own CPU time, so a
// busy machine does not inflate it; the wall time is beside it.
void runFrames (benchmark::State& state, CorvanelEditor& editor, juce::Component& window)
{
    editor.stopTimer(); // the benchmark is the clock
    juce::Image image (juce::Image::ARGB, window.getWidth(), window.getHeight(), true);
    double seconds = 0.0;
    const double cpuStart = threadCpuSeconds();
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        editor.timerCallback();
        {
            juce::Graphics g (image);
            window.paintEntireComponent (g, true);
        }
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }

    const auto frames = (double) std::max<benchmark::IterationCount> (state.iterations(), 1);
    const double cpuPerFrame = (threadCpuSeconds() - cpuStart) / frames;
    state.counters["wall_ms_per_frame"] = benchmark::Counter (seconds / frames * 1e3);
    state.counters["cpu_ms_per_frame"] = benchmark::Counter (cpuPerFrame * 1e3);
    state.counters["core_pct_at_30fps"] = benchmark::Counter (cpuPerFrame * 30.0 * 100.0);
    state.counters["width"] = benchmark::Counter (window.getWidth());
}

// The whole window at the scale of the benchmark's first argument (in
// tenths), and the editor inside it; nullptr, with the benchmark skipped,
// when there is none.
CorvanelEditor* openWindow (benchmark::State& state, Session& session,
                            std::unique_ptr<juce::AudioProcessorEditor>& window)
{
    const float scale = (float) state.range (0) / 10.0f;
    window.reset (session.processor.createEditor());
    auto* editor = findEditor (*window);
    if (editor == nullptr)
    {
        state.SkipWithError ("the window holds no CorvanelEditor");
        return nullptr;
    }
    // The benchmark is the editor's clock, not the window's frame clock.
    if (auto* shell = dynamic_cast<family::ScalingEditor*> (window.get()))
        shell->holdInnerTicks();
    // The window opens at scale 1 (no settings file); the host's resize scales it.
    window->setSize (juce::roundToInt ((float) window->getWidth() * scale),
                     juce::roundToInt ((float) window->getHeight() * scale));
    return editor;
}

// Arguments: scale × 10, dark theme.
void BM_WindowFrame (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    Session session (state.range (1) != 0);
    std::unique_ptr<juce::AudioProcessorEditor> window;
    if (auto* editor = openWindow (state, session, window))
        runFrames (state, *editor, *window);
}
BENCHMARK (BM_WindowFrame)->Args ({ 10, 0 })->Args ({ 10, 1 })->Args ({ 20, 0 })->Unit (benchmark::kMillisecond);

// A tick's worth of audio (1600 samples at 48 kHz) through the processor, in
// its 512-sample blocks, as the host's audio thread would have played it.
class TickAudio
{
public:
    explicit TickAudio (CorvanelProcessor& processorIn) : processor (processorIn)
    {
        const auto left = testing_support::gaussianNoise (samples, 0.1f, 3);
        const auto right = testing_support::gaussianNoise (samples, 0.1f, 4);
        signal.setSize (2, samples);
        signal.copyFrom (0, 0, left.data(), samples);
        signal.copyFrom (1, 0, right.data(), samples);
    }

    void play()
    {
        for (int done = 0; done < 1600; done += 512)
        {
            const int n = std::min (512, 1600 - done);
            block.setSize (2, n, false, false, true);
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, signal, c, position, n);
            position = (position + n) % (samples - 512);
            processor.processBlock (block, midi);
        }
    }

private:
    static constexpr int samples = 48000 * 4;
    CorvanelProcessor& processor;
    juce::AudioBuffer<float> signal, block{ 2, 512 };
    juce::MidiBuffer midi;
    int position = 0;
};

// Ticks the editor and paints only what the tick marked as changed, clipped
// as a window's repaint is, into one image of the window; a tick that marks
// nothing paints nothing. Before each tick, beforeTick moves the clock on (and
// plays a tick's worth of audio), outside the figures.
void runDirtyFrames (benchmark::State& state, CorvanelEditor& editor, juce::Component& window,
                     const std::function<void()>& beforeTick)
{
    editor.stopTimer();
    juce::Image image (juce::Image::ARGB, window.getWidth(), window.getHeight(), true);
    {
        juce::Graphics g (image);
        window.paintEntireComponent (g, true);
    }
    double seconds = 0.0, cpu = 0.0, painted = 0.0;
    juce::RectangleList<int> clip;
    for (auto _ : state)
    {
        beforeTick();
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuSeconds();
        editor.timerCallback();
        clip.clear();
        for (const auto& area : editor.tickDirty)
            clip.add (window.getLocalArea (&editor, area));
        if (!clip.isEmpty())
        {
            juce::Graphics g (image);
            g.reduceClipRegion (clip);
            window.paintEntireComponent (g, true);
            for (const auto& area : clip)
                painted += (double) area.getWidth() * area.getHeight();
        }
        cpu += threadCpuSeconds() - cpuStart;
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }

    const auto frames = (double) std::max<benchmark::IterationCount> (state.iterations(), 1);
    state.counters["wall_ms_per_frame"] = benchmark::Counter (seconds / frames * 1e3);
    state.counters["cpu_ms_per_frame"] = benchmark::Counter (cpu / frames * 1e3);
    state.counters["core_pct_at_30fps"] = benchmark::Counter (cpu / frames * 30.0 * 100.0);
    state.counters["painted_pct"] =
        benchmark::Counter (100.0 * painted / frames / ((double) window.getWidth() * window.getHeight()));
}

// Arguments: scale × 10, audio playing (1) or held (0).
void BM_WindowDirtyFrame (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    Session session (false);
    std::unique_ptr<juce::AudioProcessorEditor> window;
    auto* editor = openWindow (state, session, window);
    if (editor == nullptr)
        return;

    // The window's clock is the audio's: 1/30 s a tick. Ten seconds of audio
    // first, so the picture and its range have settled.
    double now = 0.0;
    editor->setTimeSource ([&now] { return now; });
    TickAudio audio (session.processor);
    const bool playing = state.range (1) != 0;
    auto beforeTick = [&]
    {
        now += 1.0 / 30.0;
        if (playing)
            audio.play();
    };
    for (int i = 0; i < 300; ++i)
    {
        now += 1.0 / 30.0;
        audio.play();
        editor->timerCallback();
    }
    // Stopped, the hold sets in after 0.4 s, and the layers' activity has faded
    // out after a few seconds more; from then on the ticks change nothing.
    for (int i = 0; i < (playing ? 1 : 300); ++i)
    {
        beforeTick();
        editor->timerCallback();
    }
    runDirtyFrames (state, *editor, *window, beforeTick);
}
BENCHMARK (BM_WindowDirtyFrame)
    ->Args ({ 10, 0 })
    ->Args ({ 10, 1 })
    ->Args ({ 20, 0 })
    ->Args ({ 20, 1 })
    ->Unit (benchmark::kMillisecond);

// Arguments: dark theme.
void BM_EditorFrame (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    Session session (state.range (0) != 0);
    CorvanelEditor editor (session.processor);
    runFrames (state, editor, editor);
}
BENCHMARK (BM_EditorFrame)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
} // namespace
