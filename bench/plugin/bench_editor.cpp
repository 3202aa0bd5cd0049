// The open window's cost on the message thread while audio plays: one tick of
// the editor's timer and one paint of the whole window (the shell with the
// editor, the I/O strip and the meters) into an image of the window's size,
// at scale 1 and 2; beside it the editor alone at its design size. Reported
// per frame and as the share of one core at 30 frames a second, the rate of
// the editor's timer.
#include "editor/CorvanelEditor.h"
#include "plugin/PluginProcessor.h"
#include "tests/support/Plans.h"
#include "tests/support/PrivateHome.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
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

// Arguments: scale × 10, dark theme.
void BM_WindowFrame (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    Session session (state.range (1) != 0);
    const float scale = (float) state.range (0) / 10.0f;

    std::unique_ptr<juce::AudioProcessorEditor> window (session.processor.createEditor());
    auto* editor = findEditor (*window);
    if (editor == nullptr)
    {
        state.SkipWithError ("the window holds no CorvanelEditor");
        return;
    }
    // The window opens at scale 1 (no settings file); the host's resize scales it.
    window->setSize (juce::roundToInt ((float) window->getWidth() * scale),
                     juce::roundToInt ((float) window->getHeight() * scale));
    runFrames (state, *editor, *window);
}
BENCHMARK (BM_WindowFrame)->Args ({ 10, 0 })->Args ({ 10, 1 })->Args ({ 20, 0 })->Unit (benchmark::kMillisecond);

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
