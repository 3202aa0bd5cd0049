/*
 * Checks what a host sees of the processor: its parameters, programs, buses, bypass and latency.
 * Each test builds its own CorvanelProcessor, so no setting carries over from one test to the
 * next. The parameter test compares the processor with one expected table, index by index. The
 * latency tests first give the processor a plan that wants the suppressor, then flip the "useSup"
 * switch, and let the message thread's work happen before they read the latency again, either by
 * draining messages or by running the real message loop for a while.
 */
#include "plugin/PluginProcessor.h"
#include "tests/plugin/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#if JUCE_LINUX || JUCE_WINDOWS
namespace juce::detail
{
// JUCE's own step of its message loop (what runDispatchLoop repeats), declared
// in its sources only; it lets a test be the host's UI thread for a while.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail
#endif

namespace
{
struct ParameterRow
{
    const char* id;
    const char* name;
    float defaultValue; // plain value
    const char* defaultText;
    const char* label;
    int numSteps; // choices and switches; 0 for the continuous floats
};

// The order is part of the expectation: row i is compared with getParameters()[i] and with
// parameterIds::all[i], so a new parameter needs its row at the same place here. For a choice the
// default is the index of its text: 1.0 for "tol" is the second text, "3 dB".
const ParameterRow parameterTable[] = {
    { "target", "Zuvavu", 0.0f, "Balanced", "", 6 },
    { "mode", "Mode", 0.0f, "Music", "", 2 },
    { "tol", "Forgiveness", 1.0f, "3 dB", "", 4 },
    { "avg", "Average", 2.0f, "5 s", "", 4 },
    { "view", "Show", 1.0f, "After", "", 2 },
    { "useEq", "EQ", 1.0f, "On", "", 2 },
    { "useSup", "Suppressor", 1.0f, "On", "", 2 },
    { "useMb", "Multiband", 1.0f, "On", "", 2 },
    { "match", "Strength", 100.0f, "100 %", "%", 0 },
    { "inGain", "Input Gain", 0.0f, "0.0 dB", "dB", 0 },
    { "outGain", "Output Gain", 0.0f, "0.0 dB", "dB", 0 },
    { "gainMatch", "Gain Match", 0.0f, "Off", "", 2 },
    { "bypass", "Bypass", 0.0f, "Off", "", 2 },
    { "delta", "Delta", 0.0f, "Off", "", 2 },
    { "live", "Live", 0.0f, "Off", "", 2 },
};
#if JUCE_LINUX || JUCE_WINDOWS
// Runs the message loop until done() holds or two seconds have passed.
bool runMessageLoopUntil (const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (2);
    // The condition is tested before the deadline, so one that already holds returns true without
    // dispatching a message.
    while (!done())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        // With true the call returns at once when the queue is empty; the short sleep then keeps
        // the loop from spinning while a timer has yet to fire.
        if (!juce::detail::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}
#endif
} // namespace

TEST (Processor, ParameterTableInHostOrder)
{
    CorvanelProcessor p;
    const auto& params = p.getParameters();
    // Ends the test on a mismatch, because the loop below runs over the processor's count and
    // would read past the end of a shorter table.
    ASSERT_EQ (params.size(), (int) std::size (parameterTable));

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& row = parameterTable[i];
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (param, nullptr);
        SCOPED_TRACE (row.id);
        EXPECT_EQ (param->getParameterID(), row.id);
        EXPECT_STREQ (parameterIds::all[i], row.id); // the names the tool and the tests use are the host's ids
        EXPECT_EQ (param->getName (100), row.name);
        EXPECT_EQ (param->getLabel(), row.label);
        // getDefaultValue() is normalised to 0..1 while the table holds plain values: the default
        // of "match" comes back as 1.0, and its range of 0 to 100 turns that into 100.
        EXPECT_FLOAT_EQ (param->convertFrom0to1 (param->getDefaultValue()), row.defaultValue);
        // Nothing has been changed since construction, so the current text is also the default's
        // text.
        EXPECT_EQ (param->getCurrentValueAsText(), row.defaultText);
        EXPECT_EQ (param->getVersionHint(), 1);
        EXPECT_TRUE (param->isAutomatable());
        if (row.numSteps > 0)
        {
            EXPECT_EQ (param->getNumSteps(), row.numSteps);
        }
    }
}

TEST (Processor, ChoiceTextsAndRanges)
{
    CorvanelProcessor p;
    auto* target = dynamic_cast<juce::AudioParameterChoice*> (p.parameters.getParameter (parameterIds::target));
    ASSERT_NE (target, nullptr);
    EXPECT_EQ (target->choices, (juce::StringArray{ "Balanced", "Warm", "Bright", "Open", "Pink", "Mine" }));

    auto* tol = dynamic_cast<juce::AudioParameterChoice*> (p.parameters.getParameter (parameterIds::tol));
    EXPECT_EQ (tol->choices, (juce::StringArray{ "1.5 dB", "3 dB", "4.5 dB", "6 dB" }));
    auto* avg = dynamic_cast<juce::AudioParameterChoice*> (p.parameters.getParameter (parameterIds::avg));
    EXPECT_EQ (avg->choices, (juce::StringArray{ "Off", "3 s", "5 s", "10 s" }));

    struct RangeRow
    {
        const char* id;
        float low, high, step;
    };
    for (const auto& row :
         { RangeRow{ "match", 0, 100, 1 }, RangeRow{ "inGain", -24, 24, 0.1f }, RangeRow{ "outGain", -24, 24, 0.1f } })
    {
        const auto& range = p.parameters.getParameterRange (row.id);
        EXPECT_FLOAT_EQ (range.start, row.low) << row.id;
        EXPECT_FLOAT_EQ (range.end, row.high) << row.id;
        EXPECT_FLOAT_EQ (range.interval, row.step) << row.id;
        // A skew of 1 keeps the mapping linear: the middle of the "inGain" slider is 0 dB.
        EXPECT_FLOAT_EQ (range.skew, 1.0f) << row.id;
    }

    // Speech mode keeps the music names as the parameter's texts.
    setParameter (p, parameterIds::mode, 1.0f);
    EXPECT_EQ (target->getCurrentValueAsText(), "Balanced");
    // The mode changes the curve behind an index, not the index's text: 0 still reads "Balanced"
    // but now yields the first speech curve.
    EXPECT_EQ (p.currentCurve (0).name, corvanel::speechCurves().front().name);
}

TEST (Processor, IdentityAndPrograms)
{
    CorvanelProcessor p;
    EXPECT_EQ (p.getName(), "QM Zuvavu");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (p.hasEditor());
    // Compares pointers: the host must get the very parameter held by the tree, so that its own
    // bypass control and "bypass" cannot differ.
    EXPECT_EQ (p.getBypassParameter(), p.parameters.getParameter (parameterIds::bypass));
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_TRUE (p.getProgramName (0).isEmpty());
    p.setCurrentProgram (3);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_STREQ (p.ioOutputId(), "outGain");
    EXPECT_TRUE (p.ioHasMatch());
    EXPECT_EQ (&p.ioState(), &p.parameters);
    EXPECT_EQ (&p.ioStage(), &p.io);
    EXPECT_EQ (JucePlugin_VersionString, juce::String ("0.9.6"));
    EXPECT_EQ (juce::String (JucePlugin_Manufacturer), "Quenmoor Audio");
}

TEST (Processor, BusesAndLayouts)
{
    CorvanelProcessor p;
    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getMainBusNumInputChannels(), 2);

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    struct Row
    {
        juce::AudioChannelSet in, out;
        bool accepted;
    };
    // Only mono to mono and stereo to stereo pass. The 5.1 row has equal sides and is still
    // refused, so matching input and output is not enough.
    for (const auto& row :
         { Row{ mono, mono, true }, Row{ stereo, stereo, true }, Row{ mono, stereo, false }, Row{ stereo, mono, false },
           Row{ juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1(), false } })
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (row.in);
        layout.outputBuses.add (row.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), row.accepted)
            << row.in.getDescription() << " -> " << row.out.getDescription();
    }
}

TEST (Processor, LatencyFollowsSwitchAndPlan)
{
    CorvanelProcessor p;
    EXPECT_EQ (p.getLatencySamples(), 0);
    p.prepareToPlay (48000.0, 512);
    // Preparing adds no delay by itself: "useSup" is on by default, but no plan has asked for the
    // suppressor yet.
    EXPECT_EQ (p.getLatencySamples(), 0);

    corvanel::Plan plan;
    plan.supOn = true;
    p.learnFinished (plan);
    drainMessages (p);
    EXPECT_EQ (p.getLatencySamples(), 2048);

    // The delay needs both the plan's supOn and the switch. The plan stays as it is here, so
    // turning the switch back on brings 2048 back without a new plan.
    setParameter (p, parameterIds::useSup, 0.0f);
    drainMessages (p);
    EXPECT_EQ (p.getLatencySamples(), 0);

    setParameter (p, parameterIds::useSup, 1.0f);
    drainMessages (p);
    EXPECT_EQ (p.getLatencySamples(), 2048);

    // The rule does not depend on the rate.
    p.prepareToPlay (96000.0, 64);
    EXPECT_EQ (p.getLatencySamples(), 2048);
}

TEST (Processor, ToleranceTable)
{
    // An index outside 0 to 3 takes the nearest end of the table: -1 gives 1.5 and 9 gives 6.
    EXPECT_FLOAT_EQ (CorvanelProcessor::toleranceDb (-1), 1.5f);
    EXPECT_FLOAT_EQ (CorvanelProcessor::toleranceDb (0), 1.5f);
    EXPECT_FLOAT_EQ (CorvanelProcessor::toleranceDb (1), 3.0f);
    EXPECT_FLOAT_EQ (CorvanelProcessor::toleranceDb (2), 4.5f);
    EXPECT_FLOAT_EQ (CorvanelProcessor::toleranceDb (3), 6.0f);
    EXPECT_FLOAT_EQ (CorvanelProcessor::toleranceDb (9), 6.0f);
}

// Hosts deliver automation on the audio thread, where posting a message would
// take a lock, may allocate and writes to a socket. A change of "useSup" from
// there posts nothing; the processor's own timer reports the new latency from
// the message thread.
TEST (Processor, SwitchAutomatedOffTheMessageThreadPostsNothingThere)
{
    CorvanelProcessor p;
    p.prepareToPlay (48000.0, 512);
    corvanel::Plan plan;
    plan.supOn = true;
    applyPlan (p, plan);
    ASSERT_EQ (p.getLatencySamples(), 2048);

    // This thread stands in for the host's audio thread. Joining it at once means that the switch
    // has changed before the checks below run.
    std::thread automation ([&] { setParameter (p, parameterIds::useSup, 0.0f); });
    automation.join();
    // No update was posted, and the old latency still stands because the message thread has not
    // run since the change.
    EXPECT_FALSE (p.isUpdatePending());
    EXPECT_EQ (p.getLatencySamples(), 2048);

#if JUCE_LINUX || JUCE_WINDOWS
    // The test makes no call that would update the latency, so it can reach 0 only through the
    // processor's timer, which needs the loop to run.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return p.getLatencySamples() == 0; }));

    std::thread again ([&] { setParameter (p, parameterIds::useSup, 1.0f); });
    again.join();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return p.getLatencySamples() == 2048; }));
#else
    // Without the loop no timer fires here, so the test makes the pick-up call itself and expects
    // the new latency as soon as it returns.
    p.pickUpSwitchChange();
    EXPECT_EQ (p.getLatencySamples(), 0);
#endif
}
