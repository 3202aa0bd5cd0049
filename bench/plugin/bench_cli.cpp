// The offline tool on a three-minute stereo 44.1 kHz mix: learn (read, listen,
// plan, process, write) and then apply of the written plan. The figure that
// matters is the real-time factor: seconds of audio per second of work.
#include "cli/Commands.h"
#include "cli/Synth.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>

#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

constexpr double benchRate = 44100.0;
constexpr double benchSeconds = 180.0;

// A folder of the process's own, so that runs at the same time keep apart,
// removed when the process ends.
struct ScratchFolder
{
    fs::path path = fs::temp_directory_path() / ("qmz-cli-bench-" + std::to_string (::getpid()));
    ScratchFolder() { fs::create_directories (path); }
    ~ScratchFolder()
    {
        std::error_code ignored;
        fs::remove_all (path, ignored);
    }
};

// Written once per run: the folder and the three-minute input.
fs::path benchFolder()
{
    static const ScratchFolder scratch;
    static const fs::path dir = []
    {
        const auto folder = scratch.path;
        const auto input = folder / "mix.wav";
        const int n = (int) (benchRate * benchSeconds);
        auto level = [] (double f)
        { return qmz::cli::bellDb (f, 300.0, 5.0, 0.6) + qmz::cli::shelfDb (f, 6000.0, -6.0); };
        const auto left = qmz::cli::shapedNoise (n, benchRate, 1, level, 0.1);
        const auto right = qmz::cli::shapedNoise (n, benchRate, 2, level, 0.1);

        juce::WavAudioFormat wav;
        fs::remove (input);
        auto* stream = new juce::FileOutputStream (juce::File (juce::String (input.string())));
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, benchRate, 2, 24, {}, 0));
        const float* channels[] = { left.data(), right.data() };
        writer->writeFromFloatArrays (channels, 2, n);
        return folder;
    }();
    return dir;
}

void runOrFail (benchmark::State& state, const std::vector<std::string>& args)
{
    std::ostringstream out, err;
    if (qmz::cli::runTool (args, out, err) != 0)
        state.SkipWithError (err.str().c_str());
}

void BM_CliLearnThenApplyThreeMinutes (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    const auto dir = benchFolder();
    const auto input = (dir / "mix.wav").string();
    for (auto _ : state)
    {
        runOrFail (state,
                   { "learn", input, "-o", (dir / "learned.wav").string(), "--plan-out", (dir / "plan.txt").string() });
        runOrFail (state,
                   { "apply", input, "--plan", (dir / "plan.txt").string(), "-o", (dir / "applied.wav").string() });
    }
    // Seconds of audio per second of work for learn and apply together.
    state.counters["realtime_factor"] =
        benchmark::Counter (benchSeconds * (double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_CliLearnThenApplyThreeMinutes)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();
} // namespace
