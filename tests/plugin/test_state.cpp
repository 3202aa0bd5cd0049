/*
 * Checks how the processor saves and restores its state, and how plans reach the audio thread. The
 * State tests save a processor to a chunk or build one from XML, damage it where needed, load it
 * and compare parameters, plans, curves and latency. The HandOver tests drive learning, undo,
 * clearing and the reference curve directly; two of them do so, or restore whole chunks, while an
 * AudioThread keeps calling processBlock. Those two call finish() before they read livePlan,
 * because blocks keep running until it has joined the thread.
 */
#include "tests/plugin/ProcessorFixture.h"
#include "tests/support/StateChunk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
juce::MemoryBlock saveState (CorvanelProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// A chunk is 4 bytes of magic, 4 of text length, the text and a closing zero. The text therefore
// starts at byte 8 and is 9 bytes shorter than the chunk: 109 bytes hold 100 of text. A chunk of
// fewer than 9 bytes must not be passed, as the unsigned subtraction would wrap.
juce::String xmlTextOf (const juce::MemoryBlock& chunk)
{
    const auto* bytes = static_cast<const char*> (chunk.getData());
    const auto length = (size_t) chunk.getSize() - 9;
    return juce::String::fromUTF8 (bytes + 8, (int) length);
}

// Fills scattered entries, eq 0 and 3 but not 1 and 2, so that a save and load which shifted
// entries to other positions would show up in the comparison.
corvanel::Plan somePlan()
{
    corvanel::Plan plan;
    plan.eq[0] = { true, 312.5f, -3.25f, 1.7f };
    plan.eq[3] = { true, 4100.0f, 2.0f, 0.8f };
    plan.supOn = true;
    plan.supSensitivityDb[4] = -8.0f;
    plan.mb[2] = { true, -2.5f, true, -31.0f, 3.0f };
    plan.deEssOn = true;
    plan.deEssFreqHz = 7200.0f;
    plan.lowCutHz = 80.0f;
    return plan;
}

// A host's audio thread: 128-sample blocks through processBlock until
// finish(), which lets a few more blocks run first so that whatever the
// message thread handed over last has been taken up.
class AudioThread
{
public:
    // The thread starts during construction, so p must be prepared before this and must outlive
    // the call to finish().
    explicit AudioThread (CorvanelProcessor& p)
        : thread (
              [this, &p]
              {
                  juce::AudioBuffer<float> buffer (2, 128);
                  juce::MidiBuffer midi;
                  while (!stop)
                  {
                      buffer.clear();
                      buffer.setSample (0, 0, 0.1f);
                      p.processBlock (buffer, midi);
                      ++blocks;
                  }
              })
    {
    }

    // Has to be called before the object goes away, since destroying a std::thread that was not
    // joined ends the program. With 40 blocks counted it waits for 43: block 41 may have begun
    // before the last hand-over, but 42 and 43 begin after it.
    void finish()
    {
        const int reached = blocks.load();
        while (blocks.load() < reached + 3)
            std::this_thread::yield();
        stop = true;
        thread.join();
    }

private:
    std::atomic<bool> stop{ false };
    std::atomic<int> blocks{ 0 };
    // Declared last so that it is constructed last: its function reads stop and blocks as soon as
    // it runs, and both must exist by then.
    std::thread thread;
};

// Everything a restore may change, to prove that a refused chunk changed nothing.
juce::String snapshot (CorvanelProcessor& p)
{
    juce::String s;
    for (auto* param : p.getParameters())
        s << param->getValue() << ";";
    // The tree's XML closes the text, so a changed property that none of the getters before it
    // exposes still makes two snapshots differ.
    s << corvanel::planToString (p.plans().snapshot().suggested) << corvanel::planToString (p.plans().applied())
      << (int) p.plans().snapshot().undoAvailable << p.getLatencySamples()
      << corvanel::curveToString (p.currentCurve (5)) << (p.parameters.state.toXmlString());
    return s;
}
} // namespace

TEST (State, FreshChunkHasFourteenParamsInIdOrderAndNoAttributes)
{
    CorvanelProcessor p;
    const auto chunk = saveState (p);
    ASSERT_GT (chunk.getSize(), 9u);
    const auto* bytes = static_cast<const juce::uint8*> (chunk.getData());
    // These four bytes are 0x21324356 in little-endian order, the magic number that JUCE puts
    // before XML stored as binary.
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    // Puts the little-endian length together byte by byte, so the result does not depend on the
    // machine: 300 is stored as 44, 1, 0, 0. The top byte is made unsigned first, since as an int
    // it could be shifted into the sign bit.
    const juce::uint32 length = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | ((juce::uint32) bytes[7] << 24);
    EXPECT_EQ (length, chunk.getSize() - 9);
    EXPECT_EQ (bytes[chunk.getSize() - 1], 0);

    const auto text = xmlTextOf (chunk);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <STATE>"));
    EXPECT_FALSE (text.containsChar ('\n'));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    // Plans and the reference are kept as properties of the root, so an attribute here would mean
    // that an untouched processor already stores one.
    EXPECT_EQ (xml->getNumAttributes(), 0);
    juce::StringArray ids;
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        ids.add (child->getStringAttribute ("id"));
    }
    // The children are sorted by id and do not follow the host's order, in which "target" comes
    // first.
    EXPECT_EQ (ids, (juce::StringArray{ "avg", "bypass", "delta", "gainMatch", "inGain", "live", "match", "mode",
                                        "outGain", "target", "tol", "useEq", "useMb", "useSup", "view" }));

    CorvanelProcessor q;
    // Moves one value off its default. Otherwise q would equal p even if the chunk had not been
    // loaded at all.
    setParameter (q, parameterIds::match, 30.0f);
    q.setStateInformation (chunk.getData(), (int) chunk.getSize());
    for (int i = 0; i < q.getParameters().size(); ++i)
        EXPECT_EQ (q.getParameters()[i]->getValue(), p.getParameters()[i]->getValue()) << i;
}

TEST (State, AppliedPlanRoundTripsWithoutUndo)
{
    CorvanelProcessor p;
    p.learnFinished (somePlan());
    setParameter (p, parameterIds::inGain, -3.5f);
    setParameter (p, parameterIds::mode, 1.0f);
    corvanel::Curve mine{ "My Ref", { { 100.0f, 2.0f }, { 1000.0f, 0.0f }, { 8000.0f, -3.5f } } };
    p.setReference (mine);
    const auto chunk = saveState (p);

    CorvanelProcessor q;
    q.prepareToPlay (48000.0, 512);
    q.setStateInformation (chunk.getData(), (int) chunk.getSize());
    {
        EXPECT_TRUE (corvanel::plansEqual (q.plans().applied(), somePlan()));
        EXPECT_TRUE (corvanel::plansEqual (q.plans().snapshot().suggested, somePlan()));
        EXPECT_FALSE (q.plans().snapshot().undoAvailable);
    }
    // Undo is not part of the saved state: p could still take back its learned plan, but q has
    // nothing to return to.
    EXPECT_FALSE (q.undoPlan());
    EXPECT_FLOAT_EQ (q.parameters.getRawParameterValue (parameterIds::inGain)->load(), -3.5f);
    const auto ref = q.currentCurve (5);
    EXPECT_EQ (ref.name, "My Ref");
    EXPECT_EQ (corvanel::curveToString (ref), corvanel::curveToString (mine));
    // The restore leaves both requests for the audio thread. No block has run on q, so they are
    // still set here; during playback processBlock takes them up.
    EXPECT_TRUE (q.planDirty.load());
    EXPECT_TRUE (q.snapFilters);
    // Suppressor on in the plan and "useSup" on: the host hears of the delay at once.
    EXPECT_EQ (q.getLatencySamples(), 2048);

    // Saving again writes the same tree.
    EXPECT_EQ (xmlTextOf (saveState (q)), xmlTextOf (chunk));
}

TEST (State, ParamChildrenMissingOrUnknown)
{
    CorvanelProcessor p;
    setParameter (p, parameterIds::match, 40.0f);
    auto text = xmlTextOf (saveState (p));
    text = text.replace ("<PARAM id=\"match\" value=\"40.0\"/>", "");
    text = text.replace ("</STATE>", "<PARAM id=\"future\" value=\"7.0\"/></STATE>");
    // replace() leaves the text alone when it finds no match, so this makes sure that the child
    // was really cut out.
    ASSERT_FALSE (text.contains ("\"match\""));
    const auto chunk = testing_support::chunkFromXml (text);

    CorvanelProcessor q;
    // 10 differs from the saved 40 and from the default 100, so the result shows which of the
    // three a missing child leads to: the default.
    setParameter (q, parameterIds::match, 10.0f);
    q.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_FLOAT_EQ (q.parameters.getRawParameterValue (parameterIds::match)->load(), 100.0f);
    // The unknown child stays in the tree and is written out again, so a project does not lose it
    // by being opened and saved here.
    EXPECT_TRUE (xmlTextOf (saveState (q)).contains ("<PARAM id=\"future\" value=\"7.0\"/>"));
}

TEST (State, RefusedChunksChangeNothing)
{
    CorvanelProcessor p;
    p.learnFinished (somePlan());
    setParameter (p, parameterIds::outGain, 5.0f);
    // Saving flushes the parameter values into the tree, so snapshot after it.
    const auto good = saveState (p);
    const auto before = snapshot (p);
    auto wrongMagic = good;
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    auto zeroLength = good;
    // Clears only the length in bytes 4 to 7. The magic and the text stay valid, so the refusal
    // can come only from the zero length.
    std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);
    const auto notXml = testing_support::chunkFromXml ("this is not XML <<<");
    // Well-formed XML with a real parameter id: if the root's name were not checked, outGain would
    // move from 5 to -9.
    const auto otherRoot = testing_support::chunkFromXml ("<OTHER><PARAM id=\"outGain\" value=\"-9\"/></OTHER>");
    juce::MemoryBlock eightBytes (good.getData(), 8);

    struct Row
    {
        const char* what;
        const void* data;
        int size;
    };
    // The null row claims 100 bytes and the negative size comes with good data, so the pointer and
    // the size each have to be checked for themselves.
    for (const auto& row : { Row{ "8 bytes", eightBytes.getData(), 8 },
                             Row{ "zero length", zeroLength.getData(), (int) zeroLength.getSize() },
                             Row{ "wrong magic", wrongMagic.getData(), (int) wrongMagic.getSize() },
                             Row{ "not XML", notXml.getData(), (int) notXml.getSize() },
                             Row{ "other root", otherRoot.getData(), (int) otherRoot.getSize() },
                             Row{ "null", nullptr, 100 }, Row{ "negative size", good.getData(), -5 } })
    {
        p.setStateInformation (row.data, row.size);
        EXPECT_EQ (snapshot (p), before) << row.what;
    }
}

TEST (State, LowerCaseRootAndOversizedLengthAreAccepted)
{
    auto chunk = testing_support::chunkFromXml ("<state><PARAM id=\"outGain\" value=\"-9\"/></state>");
    // A length field larger than the data is cut to the data.
    const juce::uint32 huge = 1u << 30;
    std::memcpy (static_cast<char*> (chunk.getData()) + 4, &huge, 4);
    CorvanelProcessor p;
    p.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue (parameterIds::outGain)->load(), -9.0f);
}

TEST (State, OutOfRangeValuesAreClamped)
{
    const auto chunk =
        testing_support::chunkFromXml ("<STATE planApplied=\"garbage\"><PARAM id=\"inGain\" value=\"99\"/>"
                                       "<PARAM id=\"tol\" value=\"7\"/><PARAM id=\"match\" value=\"nan\"/></STATE>");
    CorvanelProcessor p;
    p.setStateInformation (chunk.getData(), (int) chunk.getSize());
    // inGain 99 is cut to its upper end of 24 and tol 7 to the last index, 3. "nan" has no nearest
    // end, and match stands at its default of 100.
    EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue (parameterIds::inGain)->load(), 24.0f);
    EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue (parameterIds::tol)->load(), 3.0f);
    EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue (parameterIds::match)->load(), 100.0f);
    // A plan text that cannot be read gives an empty plan and does not keep the parameters beside
    // it from loading.
    EXPECT_TRUE (corvanel::isEmptyPlan (p.plans().applied()));
}

//==============================================================================
TEST (HandOver, LearnUndoUndoAlternates)
{
    CorvanelProcessor p;
    EXPECT_FALSE (p.undoPlan());
    EXPECT_TRUE (p.learnFinished (somePlan()));
    EXPECT_TRUE (p.parameters.state.getProperty (stateKeys::planApplied).toString().isNotEmpty());
    EXPECT_EQ (p.parameters.state.getProperty (stateKeys::planApplied).toString(),
               juce::String (corvanel::planToString (somePlan())));

    // Undo goes back one step and can itself be undone: the first call brings the empty plan from
    // before learning, the second brings the learned plan back.
    EXPECT_TRUE (p.undoPlan());
    {
        EXPECT_TRUE (corvanel::isEmptyPlan (p.plans().applied()));
    }
    EXPECT_TRUE (p.undoPlan());
    EXPECT_TRUE (corvanel::plansEqual (p.plans().applied(), somePlan()));
}

TEST (HandOver, EmptyLearnOnlySuggests)
{
    CorvanelProcessor p;
    p.learnFinished (somePlan());
    // The result tells whether the plan was applied. An empty one replaces the suggestion and
    // returns false, and the plan in use stays.
    EXPECT_FALSE (p.learnFinished (corvanel::Plan{}));
    EXPECT_TRUE (corvanel::isEmptyPlan (p.plans().snapshot().suggested));
    EXPECT_TRUE (corvanel::plansEqual (p.plans().applied(), somePlan()));
}

TEST (HandOver, ClearThenUndo)
{
    CorvanelProcessor fresh;
    fresh.clearPlan();
    // Clearing counts as a step even when there was no plan, so undo succeeds and again ends on an
    // empty plan.
    EXPECT_TRUE (fresh.undoPlan());
    {
        EXPECT_TRUE (corvanel::isEmptyPlan (fresh.plans().applied()));
    }

    CorvanelProcessor p;
    p.learnFinished (somePlan());
    p.clearPlan();
    {
        EXPECT_TRUE (corvanel::isEmptyPlan (p.plans().applied()));
    }
    EXPECT_TRUE (p.undoPlan());
    EXPECT_TRUE (corvanel::plansEqual (p.plans().applied(), somePlan()));
}

TEST (HandOver, CurrentCurveAndReference)
{
    CorvanelProcessor p;
    struct Row
    {
        float mode;
        int index;
        const corvanel::Curve& expected;
    };
    const auto& music = corvanel::builtinCurves();
    const auto& speech = corvanel::speechCurves();
    // A negative index takes the first curve of the current mode: -3 gives music[0] in mode 0 and
    // speech[0] in mode 1.
    for (const auto& row : { Row{ 0, 0, music[0] }, Row{ 0, 4, music[4] }, Row{ 1, 2, speech[2] },
                             Row{ 0, -3, music[0] }, Row{ 1, -3, speech[0] } })
    {
        setParameter (p, parameterIds::mode, row.mode);
        EXPECT_EQ (corvanel::curveToString (p.currentCurve (row.index)), corvanel::curveToString (row.expected));
        EXPECT_EQ (p.currentCurve (row.index).name, row.expected.name);
    }

    // "Mine" without a usable reference falls back to the mode's first curve.
    setParameter (p, parameterIds::mode, 1.0f);
    auto mine = p.currentCurve (5);
    EXPECT_EQ (mine.name, "Mine");
    // curveToString() writes only the points, so the texts match although this curve is named
    // "Mine" and the other is not.
    EXPECT_EQ (corvanel::curveToString (mine), corvanel::curveToString (speech[0]));

    p.setReference ({ "", { { 50.0f, 1.0f }, { 5000.0f, -1.0f } } });
    // An empty name is stored as "Mine", and the points as frequency and gain with two decimals
    // each.
    EXPECT_EQ (p.parameters.state.getProperty (stateKeys::referenceName).toString(), "Mine");
    EXPECT_EQ (p.parameters.state.getProperty (stateKeys::referenceCurve).toString(), "50.00,1.00;5000.00,-1.00;");
    mine = p.currentCurve (5);
    EXPECT_EQ (mine.name, "Mine");
    ASSERT_EQ (mine.points.size(), 2u);
    EXPECT_FLOAT_EQ (mine.points[1].second, -1.0f);

    // Passing back the stored reference changes nothing.
    p.setReference (p.reference());
    EXPECT_EQ (p.currentCurve (5).points.size(), 2u);
    EXPECT_EQ (p.currentCurve (5).name, "Mine");
}

TEST (HandOver, AudioThreadNeverWaitsAndEndsOnLastPlan)
{
    CorvanelProcessor p;
    p.prepareToPlay (48000.0, 128);
    AudioThread audio (p);

    corvanel::Plan last;
    for (int i = 0; i < 400; ++i)
    {
        corvanel::Plan plan;
        // The frequency runs from 200 to 599, so no two plans are equal and an audio thread left
        // on an older one would be noticed.
        plan.eq[0] = { true, 200.0f + (float) i, -2.0f, 1.0f };
        plan.mb[1] = { true, (float) (i % 7) - 3.0f, false, -24.0f, 2.0f };
        p.learnFinished (plan);
        last = plan;
    }
    audio.finish();
    // livePlan is read directly here, which is possible only because finish() has ended the thread
    // that runs the blocks.
    EXPECT_TRUE (corvanel::plansEqual (p.livePlan, last));
}

// Hosts restore state while audio runs (a preset recalled, settings pasted
// from another instance). What the restore asks of the audio thread - snap the
// EQ, take the new plan, follow the new latency - crosses over without a data
// race (ThreadSanitizer checks this test), and the audio thread ends on the
// last restored state.
TEST (HandOver, StateRestoredDuringPlaybackReachesTheAudioThread)
{
    corvanel::Plan withSuppressor = somePlan();
    corvanel::Plan without = somePlan();
    without.supOn = false;
    without.eq[0].gain = 2.0f;
    juce::MemoryBlock chunks[2];
    for (int i = 0; i < 2; ++i)
    {
        CorvanelProcessor source;
        source.learnFinished (i == 0 ? withSuppressor : without);
        chunks[i] = saveState (source);
    }

    CorvanelProcessor p;
    p.prepareToPlay (48000.0, 128);
    AudioThread audio (p);

    // The odd count matters: the last pass is i = 200, which picks chunks[0], the plan with the
    // suppressor on. That is why the checks expect this plan and a latency of 2048.
    for (int i = 0; i < 201; ++i)
    {
        const auto& chunk = chunks[i % 2];
        p.setStateInformation (chunk.getData(), (int) chunk.getSize());
        std::this_thread::yield();
    }
    audio.finish();

    EXPECT_TRUE (corvanel::plansEqual (p.livePlan, withSuppressor));
    // Each restore sets this flag, so finding it cleared shows that a block ran after the last
    // restore and took the request.
    EXPECT_FALSE (p.snapFilters.load());
    EXPECT_EQ (p.getLatencySamples(), 2048);
}
