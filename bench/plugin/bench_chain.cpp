// The whole plug-in chain on the audio thread's terms: stereo 512-sample
// blocks of noise through CorvanelProcessor::processBlock, as the share of one
// core a block takes at its rate and as a real-time factor. Beside it, the
// product's transform (FFTW) against JUCE's own fallback engine, which is what
// a JUCE build without FFTW would run, and the memory one instance holds.
#include "dsp/Fft.h"
#include "plugin/PluginProcessor.h"
#include "simd/Vectors.h"
#include "tests/support/Plans.h"

#include <juce_dsp/juce_dsp.h>
#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <vector>

//==============================================================================
// Heap counting for the memory figure: every operator new in this executable
// goes through here, but bytes are only tallied while the flag is set, so the
// benchmarks themselves pay one relaxed load per allocation.
namespace
{
std::atomic<bool> countingHeap{ false };
std::atomic<long long> liveHeapBytes{ 0 };
std::atomic<long long> allocatedHeapBytes{ 0 };

void noteAllocation (void* p) noexcept
{
    if (p != nullptr && countingHeap.load (std::memory_order_relaxed))
    {
        const auto bytes = (long long) malloc_usable_size (p);
        liveHeapBytes.fetch_add (bytes, std::memory_order_relaxed);
        allocatedHeapBytes.fetch_add (bytes, std::memory_order_relaxed);
    }
}

void noteRelease (void* p) noexcept
{
    if (p != nullptr && countingHeap.load (std::memory_order_relaxed))
        liveHeapBytes.fetch_sub ((long long) malloc_usable_size (p), std::memory_order_relaxed);
}

void* countedAlloc (std::size_t size)
{
    void* p = std::malloc (size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    noteAllocation (p);
    return p;
}

void* countedAlignedAlloc (std::size_t size, std::align_val_t align)
{
    void* p = nullptr;
    const auto alignment = std::max ((std::size_t) align, sizeof (void*));
    if (posix_memalign (&p, alignment, size == 0 ? 1 : size) != 0)
        throw std::bad_alloc();
    noteAllocation (p);
    return p;
}

void countedFree (void* p) noexcept
{
    noteRelease (p);
    std::free (p);
}
} // namespace

// The array, nothrow and sized forms of the standard library forward to these.
void* operator new (std::size_t size)
{
    return countedAlloc (size);
}

void* operator new[] (std::size_t size)
{
    return countedAlloc (size);
}

void* operator new (std::size_t size, std::align_val_t align)
{
    return countedAlignedAlloc (size, align);
}

void* operator new[] (std::size_t size, std::align_val_t align)
{
    return countedAlignedAlloc (size, align);
}

void operator delete (void* p) noexcept
{
    countedFree (p);
}

void operator delete[] (void* p) noexcept
{
    countedFree (p);
}

void operator delete (void* p, std::size_t) noexcept
{
    countedFree (p);
}

void operator delete[] (void* p, std::size_t) noexcept
{
    countedFree (p);
}

void operator delete (void* p, std::align_val_t) noexcept
{
    countedFree (p);
}

void operator delete[] (void* p, std::align_val_t) noexcept
{
    countedFree (p);
}

void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    countedFree (p);
}

void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    countedFree (p);
}

namespace
{
constexpr int blockSize = 512;
constexpr int noiseBlocks = 64; // distinct blocks cycled through, so the input never settles

// The suppressor's frames: 2048 points, a hop of 256, one forward and one
// inverse transform per hop and channel.
constexpr int suppressorOrder = 11;
constexpr int suppressorHop = 256;

std::vector<float> noise (int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-0.25f, 0.25f);
    std::vector<float> v ((size_t) n);
    for (auto& x : v)
        x = dist (rng);
    return v;
}

// The machine is shared with builds, so the figures count this thread's CPU
// time (what the work really costs a core) rather than wall-clock time.
double threadSeconds() noexcept
{
    timespec t{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

// One processor, prepared and warmed up, fed stereo noise block after block
// (of blockSize samples unless told, in Studio unless told).
class ChainRig
{
public:
    ChainRig (double sampleRate, bool everyLayer, bool live = false, int samplesPerBlock = blockSize)
        : frames (samplesPerBlock)
        , left (noise (blockSize * noiseBlocks, 1))
        , right (noise (blockSize * noiseBlocks, 2))
    {
        if (live)
            if (auto* p = processor.parameters.getParameter (parameterIds::live))
                p->setValueNotifyingHost (1.0f);
        buffer.setSize (2, frames);
        processor.prepareToPlay (sampleRate, frames);
        if (everyLayer)
        {
            processor.learnFinished (testing_support::everyLayerPlan());
            processor.handleUpdateNowIfNeeded();
        }
        for (int warm = 0; warm < 8; ++warm)
            runBlock();
    }

    void runBlock() noexcept
    {
        const auto offset = (size_t) (next * frames);
        buffer.copyFrom (0, 0, left.data() + offset, frames);
        buffer.copyFrom (1, 0, right.data() + offset, frames);
        processor.processBlock (buffer, midi);
        next = (next + 1) % (noiseBlocks * blockSize / frames);
    }

    int samplesPerBlock() const noexcept { return frames; }

    const juce::AudioBuffer<float>& output() const noexcept { return buffer; }

private:
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    int frames;
    CorvanelProcessor processor;
    std::vector<float> left, right;
    juce::AudioBuffer<float> buffer{ 2, blockSize };
    juce::MidiBuffer midi;
    int next = 0;
};

// CPU seconds per block over the benchmark's loop.
double secondsPerBlock (benchmark::State& state, ChainRig& rig)
{
    const double start = threadSeconds();
    for (auto _ : state)
    {
        rig.runBlock();
        benchmark::DoNotOptimize (rig.output().getReadPointer (0));
        benchmark::ClobberMemory();
    }
    const double elapsed = threadSeconds() - start;
    return elapsed / (double) std::max<benchmark::IterationCount> (state.iterations(), 1);
}

void reportShare (benchmark::State& state, double sampleRate, double seconds, int samplesPerBlock = blockSize)
{
    const double blockSeconds = samplesPerBlock / sampleRate;
    state.counters["us_per_block"] = benchmark::Counter (seconds * 1e6);
    state.counters["core_pct"] = benchmark::Counter (seconds / blockSeconds * 100.0);
    state.counters["rt_factor"] = benchmark::Counter (blockSeconds / seconds);
}

void BM_ChainDefaultPlan (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    ChainRig rig (rate, false);
    reportShare (state, rate, secondsPerBlock (state, rig));
}
BENCHMARK (BM_ChainDefaultPlan)->Arg (48000);

void BM_ChainEveryLayer (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    ChainRig rig (rate, true);
    reportShare (state, rate, secondsPerBlock (state, rig));
}
BENCHMARK (BM_ChainEveryLayer)->Arg (44100)->Arg (48000)->Arg (96000);

// The same at 48 kHz with every engine on the portable path, the one switch over all of them.
void BM_ChainEveryLayerPortable (benchmark::State& state)
{
    const qmz::simd::ScopedCeiling portable (qmz::simd::VectorPath::portable);
    ChainRig rig (48000.0, true);
    reportShare (state, 48000.0, secondsPerBlock (state, rig));
}
BENCHMARK (BM_ChainEveryLayerPortable);

// Every layer in Live at 48 kHz, in blocks of the argument's size (a live
// setup's 128, and 64 to show it still runs).
void BM_ChainEveryLayerLive (benchmark::State& state)
{
    const auto samples = (int) state.range (0);
    ChainRig rig (48000.0, true, true, samples);
    reportShare (state, 48000.0, secondsPerBlock (state, rig), samples);
}
BENCHMARK (BM_ChainEveryLayerLive)->Arg (128)->Arg (64);

// Live in 128-sample blocks against Studio in 512, taken in turns within one
// run so that both see the same moment of a shared machine: live_to_studio is
// the ratio of their shares of a core.
void BM_ChainEveryLayerLiveAgainstStudio (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    ChainRig studio (rate, true, false, 512);
    ChainRig live (rate, true, true, 128);
    double studioSeconds = 0.0, liveSeconds = 0.0;
    long long rounds = 0;
    for (auto _ : state)
    {
        double start = threadSeconds();
        studio.runBlock();
        studioSeconds += threadSeconds() - start;
        start = threadSeconds();
        for (int i = 0; i < 4; ++i)
            live.runBlock();
        liveSeconds += threadSeconds() - start;
        benchmark::ClobberMemory();
        ++rounds;
    }
    const double audioSeconds = 512.0 / rate * (double) std::max (rounds, 1LL);
    state.counters["studio_pct"] = benchmark::Counter (studioSeconds / audioSeconds * 100.0);
    state.counters["live_pct"] = benchmark::Counter (liveSeconds / audioSeconds * 100.0);
    state.counters["live_to_studio"] = benchmark::Counter (liveSeconds / std::max (studioSeconds, 1e-12));
}
BENCHMARK (BM_ChainEveryLayerLiveAgainstStudio);

//==============================================================================
// The two transform engines on the same work.

// Transform is shape::Fft (FFTW) or juce::dsp::FFT (JUCE's own engine here).
template <typename Transform>
struct Engine
{
    explicit Engine (int order) : fft (order) {}
    void pair (float* d) const noexcept
    {
        fft.performRealOnlyForwardTransform (d, true);
        fft.performRealOnlyInverseTransform (d);
    }
    void magnitudes (float* d) const noexcept { fft.performFrequencyOnlyForwardTransform (d, true); }
    Transform fft;
};
using FftwEngine = Engine<shape::Fft>;
using FallbackEngine = Engine<juce::dsp::FFT>;

// A forward and inverse pair returns the input (the inverse scales by
// 1 / size), so the buffer can stay in place from one pair to the next.
template <typename Engine>
double secondsPerPair (int order, benchmark::State* state, int fixedPairs = 0)
{
    const int size = 1 << order;
    Engine engine (order);
    auto data = noise (2 * size, 3);
    for (int warm = 0; warm < 16; ++warm)
        engine.pair (data.data());

    const double start = threadSeconds();
    long long pairs = 0;
    if (state != nullptr)
    {
        for (auto _ : *state)
        {
            engine.pair (data.data());
            benchmark::ClobberMemory();
        }
        pairs = state->iterations();
    }
    else
    {
        for (; pairs < fixedPairs; ++pairs)
        {
            engine.pair (data.data());
            benchmark::ClobberMemory();
        }
    }
    const double elapsed = threadSeconds() - start;
    benchmark::DoNotOptimize (data.data());
    return elapsed / (double) std::max<long long> (pairs, 1);
}

template <typename Engine>
void BM_FftPair2048 (benchmark::State& state)
{
    const double seconds = secondsPerPair<Engine> (suppressorOrder, &state);
    state.counters["us_per_pair"] = benchmark::Counter (seconds * 1e6);
}
BENCHMARK_TEMPLATE (BM_FftPair2048, FftwEngine);
BENCHMARK_TEMPLATE (BM_FftPair2048, FallbackEngine);

// The magnitudes the analysis takes: overwritten in place, so each call starts
// from a fresh copy of the frame (the copy is the same for both engines).
template <typename Engine>
void BM_FftMagnitudes8192 (benchmark::State& state)
{
    constexpr int order = 13;
    Engine engine (order);
    const auto frame = noise (2 << order, 4);
    std::vector<float> data (frame.size());
    const double start = threadSeconds();
    for (auto _ : state)
    {
        std::copy (frame.begin(), frame.begin() + (1 << order), data.begin());
        engine.magnitudes (data.data());
        benchmark::DoNotOptimize (data.data());
        benchmark::ClobberMemory();
    }
    const double elapsed = threadSeconds() - start;
    state.counters["us_per_call"] =
        benchmark::Counter (elapsed * 1e6 / (double) std::max<benchmark::IterationCount> (state.iterations(), 1));
}
BENCHMARK_TEMPLATE (BM_FftMagnitudes8192, FftwEngine);
BENCHMARK_TEMPLATE (BM_FftMagnitudes8192, FallbackEngine);

// Every layer at 48 kHz as it would cost on JUCE's fallback transform: the
// measured chain plus the difference per pair times the pairs the suppressor
// runs (two channels, one pair per hop). Measured here in one go so the three
// figures come from the same moment of the machine.
void BM_ChainEveryLayerFallbackFftEstimate (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    ChainRig rig (rate, true);
    const double chainSeconds = secondsPerBlock (state, rig);

    constexpr int pairsToTime = 4000;
    const double fftwPair = secondsPerPair<FftwEngine> (suppressorOrder, nullptr, pairsToTime);
    const double fallbackPair = secondsPerPair<FallbackEngine> (suppressorOrder, nullptr, pairsToTime);

    const double pairsPerSecond = 2.0 * rate / suppressorHop;
    const double pairsPerBlock = pairsPerSecond * blockSize / rate;
    const double estimate = chainSeconds + (fallbackPair - fftwPair) * pairsPerBlock;

    state.counters["chain_fftw_pct"] = benchmark::Counter (chainSeconds / (blockSize / rate) * 100.0);
    state.counters["fftw_pair_us"] = benchmark::Counter (fftwPair * 1e6);
    state.counters["fallback_pair_us"] = benchmark::Counter (fallbackPair * 1e6);
    state.counters["pairs_per_s"] = benchmark::Counter (pairsPerSecond);
    state.counters["est_fallback_us_per_block"] = benchmark::Counter (estimate * 1e6);
    state.counters["est_fallback_core_pct"] = benchmark::Counter (estimate / (blockSize / rate) * 100.0);
    state.counters["est_fallback_rt_factor"] = benchmark::Counter ((blockSize / rate) / estimate);
}
BENCHMARK (BM_ChainEveryLayerFallbackFftEstimate);

//==============================================================================
// Memory of one instance: the object itself plus what construction and
// prepareToPlay (48 kHz, 512) leave on the heap. A first instance is built and
// dropped beforehand so one-off framework singletons and FFTW's plan cache are
// not charged to the processor. operator new catches the C++ allocations;
// mallinfo2 also sees what goes straight to malloc (FFTW's buffers).
void BM_ProcessorMemory (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    {
        CorvanelProcessor warm;
        warm.prepareToPlay (48000.0, blockSize);
    }

    long long newBytes = 0, mallocBytes = 0, allocatedBytes = 0;
    for (auto _ : state)
    {
        void* storage = std::malloc (sizeof (CorvanelProcessor));

        const auto before = mallinfo2();
        liveHeapBytes.store (0);
        allocatedHeapBytes.store (0);
        countingHeap.store (true);

        auto* processor = new (storage) CorvanelProcessor();
        processor->prepareToPlay (48000.0, blockSize);

        countingHeap.store (false);
        const auto after = mallinfo2();

        newBytes = liveHeapBytes.load();
        allocatedBytes = allocatedHeapBytes.load();
        mallocBytes = (long long) (after.uordblks + after.hblkhd) - (long long) (before.uordblks + before.hblkhd);

        processor->~CorvanelProcessor();
        std::free (storage);
    }

    const auto objectBytes = (double) sizeof (CorvanelProcessor);
    state.counters["sizeof_bytes"] = benchmark::Counter (objectBytes);
    state.counters["heap_new_live_bytes"] = benchmark::Counter ((double) newBytes);
    state.counters["heap_new_total_bytes"] = benchmark::Counter ((double) allocatedBytes);
    state.counters["heap_malloc_bytes"] = benchmark::Counter ((double) mallocBytes);
    state.counters["total_bytes"] = benchmark::Counter (objectBytes + (double) std::max (newBytes, mallocBytes));
}
BENCHMARK (BM_ProcessorMemory)->Iterations (3);
} // namespace
