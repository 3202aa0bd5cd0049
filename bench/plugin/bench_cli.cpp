// The offline tool on a three-minute stereo 44.1 kHz mix: learn (read, listen,
// plan, process, write) and then apply of the written plan. The figure that
// matters is the real-time factor: seconds of audio per second of work.
// Also: analyse of the same mix against the loudness measurement alone, and a
// batch of identical files with one and with two jobs.
#include "analysis/Loudness.h"
#include "analysis/LoudnessTarget.h"
#include "analysis/TruePeakLimiter.h"
#include "cli/Commands.h"
#include "cli/Synth.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <algorithm>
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

// A mix with a bump and a dull top, both channels.
std::vector<std::vector<float>> makeMix (double seconds)
{
    const int n = (int) (benchRate * seconds);
    auto level = [] (double f) { return qmz::cli::bellDb (f, 300.0, 5.0, 0.6) + qmz::cli::shelfDb (f, 6000.0, -6.0); };
    return { qmz::cli::shapedNoise (n, benchRate, 1, level, 0.1), qmz::cli::shapedNoise (n, benchRate, 2, level, 0.1) };
}

void writeWav (const fs::path& file, const std::vector<std::vector<float>>& mix)
{
    juce::WavAudioFormat wav;
    fs::remove (file);
    auto* stream = new juce::FileOutputStream (juce::File (juce::String (file.string())));
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, benchRate, 2, 24, {}, 0));
    const float* channels[] = { mix[0].data(), mix[1].data() };
    writer->writeFromFloatArrays (channels, 2, (int) mix[0].size());
}

const std::vector<std::vector<float>>& threeMinutes()
{
    static const auto mix = makeMix (benchSeconds);
    return mix;
}

// Written once per run: the folder and the three-minute input.
fs::path benchFolder()
{
    static const ScratchFolder scratch;
    static const fs::path dir = []
    {
        writeWav (scratch.path / "mix.wav", threeMinutes());
        return scratch.path;
    }();
    return dir;
}

// Eight copies of a 30-second mix, for the batch.
constexpr int batchFiles = 8;
fs::path batchFolder()
{
    static const fs::path dir = []
    {
        const auto folder = benchFolder() / "batch";
        fs::create_directories (folder);
        writeWav (folder / "mix-0.wav", makeMix (30.0));
        for (int i = 1; i < batchFiles; ++i)
            fs::copy_file (folder / "mix-0.wav", folder / ("mix-" + std::to_string (i) + ".wav"),
                           fs::copy_options::overwrite_existing);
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

// analyse reads the file once: the analyser's frames and the loudness meter on every block.
void BM_CliAnalyseThreeMinutes (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    const auto input = (benchFolder() / "mix.wav").string();
    for (auto _ : state)
        runOrFail (state, { "analyse", input });
    state.counters["realtime_factor"] =
        benchmark::Counter (benchSeconds * (double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_CliAnalyseThreeMinutes)->Unit (benchmark::kMillisecond)->UseRealTime();

// The loudness meter's share of analyse: the same three minutes in the tool's 512-sample blocks.
void BM_LoudnessOfThreeMinutes (benchmark::State& state)
{
    const auto& mix = threeMinutes();
    for (auto _ : state)
    {
        corvanel::LoudnessMeter meter (benchRate, 2);
        for (size_t pos = 0; pos < mix[0].size(); pos += 512)
        {
            const float* channels[] = { mix[0].data() + pos, mix[1].data() + pos };
            meter.push (channels, (int) std::min<size_t> (512, mix[0].size() - pos));
        }
        benchmark::DoNotOptimize (meter.report());
    }
}
BENCHMARK (BM_LoudnessOfThreeMinutes)->Unit (benchmark::kMillisecond)->UseRealTime();

// learn --loudness of the three minutes pushed 8 dB past the ceiling: the render kept whole, the gain searched with
// the limiter on every try, the output written (the loudness path as a user meets it).
void BM_CliLearnLoudnessLimitedThreeMinutes (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    const auto dir = benchFolder();
    const auto input = (dir / "mix.wav").string();
    for (auto _ : state)
        runOrFail (state, { "learn", input, "-o", (dir / "loud.wav").string(), "--loudness", "-9" });
    state.counters["realtime_factor"] =
        benchmark::Counter (benchSeconds * (double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_CliLearnLoudnessLimitedThreeMinutes)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();

// The limiter alone beside the render: detection, gain and delay over the three minutes, in 512-sample blocks.
void BM_TruePeakLimiterThreeMinutes (benchmark::State& state)
{
    const auto& mix = threeMinutes();
    std::vector<std::vector<float>> work = mix;
    for (auto _ : state)
    {
        corvanel::TruePeakLimiter limiter (benchRate, 2, -1.0, 12.0);
        for (size_t pos = 0; pos < work[0].size(); pos += 512)
        {
            float* channels[] = { work[0].data() + pos, work[1].data() + pos };
            limiter.process (channels, (int) std::min<size_t> (512, work[0].size() - pos));
        }
        benchmark::DoNotOptimize (limiter.report());
    }
    state.counters["realtime_factor"] =
        benchmark::Counter (benchSeconds * (double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_TruePeakLimiterThreeMinutes)->Unit (benchmark::kMillisecond)->UseRealTime();

// The whole search for the gain, 8 dB past where the ceiling stops the gain alone: the detector read once, then each
// try the limiter fed its values and the meter after it.
void BM_LoudnessSearchThreeMinutes (benchmark::State& state)
{
    const auto& mix = threeMinutes();
    const auto measured = corvanel::measureLoudness (mix, benchRate);
    for (auto _ : state)
    {
        const corvanel::LoudnessGoal goal{ std::min (0.0, *measured.integrated - 1.0 - measured.truePeakDb + 8.0),
                                           -1.0 };
        benchmark::DoNotOptimize (corvanel::fitLoudness (mix, benchRate, measured, goal));
    }
}
BENCHMARK (BM_LoudnessSearchThreeMinutes)->Unit (benchmark::kMillisecond)->UseRealTime();

// learn over eight identical 30-second files with 1 and 2 jobs: files per second of wall-clock time.
void BM_CliBatchLearn (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    const auto folder = batchFolder();
    const auto out = benchFolder() / ("batch-out-" + std::to_string (state.range (0)));
    for (auto _ : state)
        runOrFail (state,
                   { "learn", folder.string(), "--out-dir", out.string(), "--jobs", std::to_string (state.range (0)) });
    state.counters["files_per_second"] =
        benchmark::Counter ((double) batchFiles * (double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_CliBatchLearn)
    ->ArgName ("jobs")
    ->Arg (1)
    ->Arg (2)
    ->Unit (benchmark::kSecond)
    ->Iterations (2)
    ->UseRealTime();
} // namespace
