/*
 * These tests drive a whole CorvanelProcessor through Live mode and compare it with Studio, the
 * mode it has by default. Most of them set parameters, prepare the processor, apply a plan holding
 * only the suppressor, then check the reported latency or the audio that comes out. Where a
 * parameter or a loaded state changes the latency, messages are drained before it is read. In
 * Studio the latency depends on whether the suppressor is in use, while in Live it stays fixed.
 */
#include "tests/plugin/ProcessorFixture.h"
#include "tests/support/Plans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int liveLatency = shape::LiveSuppressor::latencySamples;

/** The suppressor alone, acting wherever the spectrum pokes out. */
corvanel::Plan actingSuppressor()
{
    corvanel::Plan plan;
    plan.supOn = true;
    plan.supDepth = 1.0f;
    plan.supSensitivityDb.fill (0.0f);
    return plan;
}

// Since this plan reduces nothing, output can be compared with delayed input sample by sample;
// actingSuppressor would change the samples themselves.
corvanel::Plan suppressorOnly()
{
    corvanel::Plan plan;
    plan.supOn = true;
    return plan; // every sensitivity at -24: the layer runs and reduces nothing
}

// The largest jump between neighbouring samples, used to detect clicks. The start is raised to at
// least 1 so that v[i - 1] exists: {0, 0.5, 0.2} from 0 gives 0.5. An empty vector, or a start
// past the end, gives 0.
float largestStep (const std::vector<float>& v, size_t from)
{
    float step = 0.0f;
    for (size_t i = std::max<size_t> (from, 1); i < v.size(); ++i)
        step = std::max (step, std::abs (v[i] - v[i - 1]));
    return step;
}
} // namespace

TEST (Live, OffByDefaultAndStudioKeepsItsLatencyRule)
{
    CorvanelProcessor p;
    EXPECT_FALSE (p.liveMode());
    p.prepareToPlay (rate, 512);
    EXPECT_EQ (p.getLatencySamples(), 0);
    applyPlan (p, suppressorOnly());
    EXPECT_EQ (p.getLatencySamples(), shape::Suppressor::latencySamples);
    setParameter (p, parameterIds::useSup, 0.0f);
    drainMessages (p);
    EXPECT_EQ (p.getLatencySamples(), 0);
}

TEST (Live, TheLatencyStaysWhileSwitchesBypassDeltaAndPlansMove)
{
    CorvanelProcessor p;
    setParameter (p, parameterIds::live, 1.0f);
    p.prepareToPlay (rate, 512);
    // Live reports its latency before any plan is applied, where Studio would still report 0.
    ASSERT_EQ (p.getLatencySamples(), liveLatency);
    EXPECT_LE (liveLatency, 256);

    // The moves build on each other, so their order matters: clearPlan runs with delta still on,
    // and undoPlan follows it directly. By the end the suppressor is switched on and in the plan,
    // with bypass off, which is why Studio reports the suppressor's latency afterwards and not 0.
    const std::function<void()> moves[] = {
        [&] { applyPlan (p, testing_support::everyLayerPlan()); },
        [&] { setParameter (p, parameterIds::useSup, 0.0f); },
        [&] { setParameter (p, parameterIds::bypass, 1.0f); },
        [&] { setParameter (p, parameterIds::delta, 1.0f); },
        [&] { setParameter (p, parameterIds::useSup, 1.0f); },
        [&] { setParameter (p, parameterIds::bypass, 0.0f); },
        [&] { p.clearPlan(); },
        [&] { p.undoPlan(); },
        [&] { applyPlan (p, suppressorOnly()); },
        [&] { setParameter (p, parameterIds::delta, 0.0f); },
    };
    for (const auto& move : moves)
    {
        move();
        drainMessages (p);
        p.pickUpSwitchChange();
        EXPECT_EQ (p.getLatencySamples(), liveLatency);
    }

    setParameter (p, parameterIds::live, 0.0f);
    drainMessages (p);
    EXPECT_EQ (p.getLatencySamples(), shape::Suppressor::latencySamples) << "Studio's rule again";
}

TEST (Live, TheChainIsLateByExactlyTheReportedLatencyAtEveryBlockSize)
{
    // With the suppressor on and off, bypassed by the switch or by the host (processBlockBypassed, as the LV2
    // host's bypass comes) or not: each sample of the input comes out the reported latency later (the suppressor
    // reduces nothing here, so the chain is a plain delay).
    enum class Bypass
    {
        none,
        bySwitch,
        byHost
    };
    // Noise does not repeat the way a tone does, so a delay wrong by even one sample shows as a
    // mismatch.
    const auto in = uniformNoise (20000, 0.3f, 11);
    for (const int blockSize : testing_support::awkwardBlockSizes)
        for (const bool useSup : { true, false })
            for (const auto bypass : { Bypass::none, Bypass::bySwitch, Bypass::byHost })
            {
                CorvanelProcessor p;
                setParameter (p, parameterIds::live, 1.0f);
                setParameter (p, parameterIds::useSup, useSup ? 1.0f : 0.0f);
                setParameter (p, parameterIds::bypass, bypass == Bypass::bySwitch ? 1.0f : 0.0f);
                p.prepareToPlay (rate, blockSize);
                applyPlan (p, suppressorOnly());
                ASSERT_EQ (p.getLatencySamples(), liveLatency);
                std::vector<std::vector<float>> out{ in, in };
                juce::AudioBuffer<float> buffer (2, blockSize);
                juce::MidiBuffer midi;
                for (size_t start = 0; start < in.size(); start += (size_t) blockSize)
                {
                    // The last block may be shorter: at a block size of 512, 39 full blocks cover
                    // 19968 samples and 32 remain. The buffer is shrunk within its existing
                    // allocation, as n never exceeds blockSize.
                    const auto n = std::min ((size_t) blockSize, in.size() - start);
                    buffer.setSize (2, (int) n, false, false, true);
                    for (int c = 0; c < 2; ++c)
                        buffer.copyFrom (c, 0, in.data() + start, (int) n);
                    if (bypass == Bypass::byHost)
                        p.processBlockBypassed (buffer, midi);
                    else
                        p.processBlock (buffer, midi);
                    for (int c = 0; c < 2; ++c)
                        std::copy_n (buffer.getReadPointer (c), n, out[(size_t) c].data() + start);
                }
                // The comparison skips the opening samples, which also keeps the index i -
                // liveLatency from going below zero.
                for (size_t c = 0; c < 2; ++c)
                    for (size_t i = 5000; i < in.size(); ++i)
                        ASSERT_NEAR (out[c][i], in[i - liveLatency], 1e-6f)
                            << "block " << blockSize << (useSup ? " sup" : "") << " bypass " << (int) bypass << " at "
                            << i;
            }
}

TEST (Live, TheLatencyIsOneBlockAtEveryRate)
{
    for (const double r : { 22050.0, 44100.0, 96000.0 })
    {
        CorvanelProcessor p;
        setParameter (p, parameterIds::live, 1.0f);
        p.prepareToPlay (r, 100);
        applyPlan (p, suppressorOnly());
        const int expected = shape::LiveSuppressor::latencyAt (r);
        ASSERT_EQ (p.getLatencySamples(), expected) << r;
        // The limit is a duration, about 5.33 ms, not a sample count: it allows 512 samples at 96
        // kHz but only 117 at 22050 Hz.
        EXPECT_LE (expected / r, 256.0 / 48000.0) << r;
        const auto in = uniformNoise (6000, 0.3f, 4);
        const auto out = runThrough (p, { in, in }, 100);
        for (size_t i = 3000; i < in.size(); ++i)
            ASSERT_NEAR (out[0][i], in[i - (size_t) expected], 1e-6f) << r << " at " << i;
    }
}

TEST (Live, TheLayerActsAndShowsItsActivity)
{
    CorvanelProcessor p;
    setParameter (p, parameterIds::live, 1.0f);
    p.prepareToPlay (rate, 128);
    applyPlan (p, actingSuppressor());
    // Noise with a resonance of Q 4 at 1 kHz standing out of it.
    auto in = uniformNoise (48000, 0.05f, 3);
    // The band-pass has alpha = sin(w) / (2 Q), hence the 8 for Q 4. Its gain at the centre is 1,
    // so adding four times its output makes 1 kHz five times as strong, about 14 dB up.
    const double w = 2.0 * M_PI * 1000.0 / rate, alpha = std::sin (w) / 8.0, a0 = 1.0 + alpha;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (auto& v : in)
    {
        const double x = v, y = (alpha * (x - x2) + 2.0 * std::cos (w) * y1 - (1.0 - alpha) * y2) / a0;
        // The older sample is saved before the newer one overwrites it; swapping these lines would
        // lose the two-sample delay the filter needs.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        v = (float) (x + 4.0 * y);
    }
    runThrough (p, { in, in }, 128);
    const auto activity = p.liveActivity();
    EXPECT_GT (*std::max_element (activity.suppressorDb.begin(), activity.suppressorDb.end()), 0.5f)
        << "the graph shows the live suppressor at work";
}

TEST (Live, ChangingTheModeWhilePlayingFadesInsteadOfClicking)
{
    const auto in = testing_support::sine (300.0, rate, 96000, 0.5);
    // A sine's steepest step is about amplitude times angular frequency per sample, here 0.0196.
    // The 10 % margin below leaves little room for a jump between the two modes' different delays.
    const float ownStep = (float) (0.5 * 2.0 * M_PI * 300.0 / rate);
    for (const int blockSize : testing_support::awkwardBlockSizes)
    {
        CorvanelProcessor p;
        p.prepareToPlay (rate, blockSize);
        applyPlan (p, suppressorOnly());
        const auto out = runThrough (p, { in, in }, blockSize,
                                     [&] (int block)
                                     {
                                         const int start = block * blockSize;
                                         // Block starts are multiples of blockSize, so exactly one
                                         // falls in this window and the switch moves once. With
                                         // 512 that is block 47, starting at 24064.
                                         if (start >= 24000 && start < 24000 + blockSize)
                                             setParameter (p, parameterIds::live, 1.0f);
                                         if (start >= 60000 && start < 60000 + blockSize)
                                             setParameter (p, parameterIds::live, 0.0f);
                                     });
        EXPECT_LT (largestStep (out[0], 4096), 1.1f * ownStep) << "block " << blockSize;
        // A mode that faded to silence would pass the step check, so the level is checked too. A
        // sine of amplitude 0.5 has an RMS of 0.354, and both windows begin well after their
        // switch.
        EXPECT_GT (rmsOf (out[0], 40000, 58000), 0.3) << "Live plays";
        EXPECT_GT (rmsOf (out[0], 80000, 96000), 0.3) << "Studio plays again";
    }
}

TEST (Live, AStateWithoutTheSwitchOpensInStudio)
{
    CorvanelProcessor old;
    applyPlan (old, suppressorOnly());
    juce::MemoryBlock chunk;
    old.getStateInformation (chunk);
    auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
    ASSERT_NE (xml, nullptr);
    // This relies on the parameter being stored as a direct child of the root with its name in the
    // "id" attribute.
    xml->removeChildElement (xml->getChildByAttribute ("id", parameterIds::live), true);
    juce::MemoryBlock withoutLive;
    juce::AudioProcessor::copyXmlToBinary (*xml, withoutLive);

    CorvanelProcessor p;
    // Live is turned on first, so that finding it off later proves the loaded state reset it, not
    // that it was never on.
    setParameter (p, parameterIds::live, 1.0f);
    p.prepareToPlay (rate, 512);
    ASSERT_EQ (p.getLatencySamples(), liveLatency);
    p.setStateInformation (withoutLive.getData(), (int) withoutLive.getSize());
    drainMessages (p);
    EXPECT_FALSE (p.liveMode());
    EXPECT_EQ (p.getLatencySamples(), shape::Suppressor::latencySamples);

    // And one with it keeps Live.
    setParameter (old, parameterIds::live, 1.0f);
    old.getStateInformation (chunk);
    CorvanelProcessor q;
    q.setStateInformation (chunk.getData(), (int) chunk.getSize());
    drainMessages (q);
    EXPECT_TRUE (q.liveMode());
    // No prepareToPlay was called on q, so loading the state must be enough to report Live's
    // latency.
    EXPECT_EQ (q.getLatencySamples(), liveLatency);
}
