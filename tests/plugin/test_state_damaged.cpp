// Damaged state chunks that JUCE's XML reader cannot be trusted with: they
// must restore nothing, quickly, and leave the instance as it was.
#include "tests/plugin/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

namespace
{
// The envelope around raw bytes, which need not be UTF-8; length is what the
// header claims.
juce::MemoryBlock rawChunk (const std::string& text, juce::uint32 length)
{
    juce::MemoryBlock chunk;
    const juce::uint32 magic = 0x21324356;
    chunk.append (&magic, 4);
    chunk.append (&length, 4);
    chunk.append (text.data(), text.size());
    chunk.append ("\0", 1);
    return chunk;
}

juce::MemoryBlock rawChunk (const std::string& text)
{
    return rawChunk (text, (juce::uint32) text.size());
}

corvanel::Plan aPlan()
{
    corvanel::Plan plan;
    plan.eq[0] = { true, 250.0f, -3.0f, 1.2f };
    plan.supOn = true;
    return plan;
}
} // namespace

TEST (StateDamaged, UnreadableTextRestoresNothing)
{
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
    const std::string named = "<STATE referenceName=\"Caf\xc3\xa9\"><PARAM id=\"outGain\" value=\"-9\"/></STATE>";

    struct Row
    {
        const char* what;
        juce::MemoryBlock chunk;
    };
    const Row rows[] = {
        // JUCE's reader would run past the end of the text on these two.
        { "lead byte followed by another lead byte",
          rawChunk ("<OTHER><PARAM id=\"outGain\" valu" + std::string (16, '\xc8') + "e=\"-9\"/>~</OTHER>", 47) },
        { "byte that starts no UTF-8 sequence",
          rawChunk (header + "<STATE><PARAM id=\"ou\xff\xff\xff\xff\" value=\"-9\"/></STATE>") },
        { "length ending inside a character",
          rawChunk (header + named, (juce::uint32) (header.size() + named.find ('\xc3') + 1)) },
        // ...and would never return from this one.
        { "processing instruction followed by text",
          rawChunk (header + "<STATE><?pi?>x<PARAM id=\"outGain\" value=\"-9\"/></STATE>") },
    };

    CorvanelProcessor p;
    applyPlan (p, aPlan());
    setParameter (p, parameterIds::outGain, 5.0f);
    for (const auto& row : rows)
    {
        p.setStateInformation (row.chunk.getData(), (int) row.chunk.getSize());
        EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue (parameterIds::outGain)->load(), 5.0f) << row.what;
        EXPECT_TRUE (corvanel::plansEqual (p.plans().applied(), aPlan())) << row.what;
    }
}

TEST (StateDamaged, NonAsciiTextAndTheDeclarationStillRestore)
{
    const auto chunk = rawChunk ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <STATE referenceName=\"Caf\xc3\xa9\" "
                                 "referenceCurve=\"20.00,1.00;20000.00,-2.00;\"><PARAM id=\"outGain\" value=\"-9\"/>"
                                 "</STATE>");
    CorvanelProcessor p;
    p.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue (parameterIds::outGain)->load(), -9.0f);
    const auto reference = p.reference();
    EXPECT_EQ (reference.name, "Caf\xc3\xa9");
    EXPECT_EQ (reference.points.size(), 2u);
}

namespace
{
std::string repeated (const std::string& piece, int times)
{
    std::string out;
    out.reserve (piece.size() * (size_t) times);
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}
} // namespace

// JUCE's reader calls itself once per level of nesting: a chunk nested tens of
// thousands of levels deep overflows the host's stack. Such chunks are refused
// before they reach it - also where the nesting hides from a plain count of
// opening and closing tags, behind markup the reader skips.
TEST (StateDamaged, DeeplyNestedChunksRestoreNothing)
{
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
    const std::string param = "<PARAM id=\"outGain\" value=\"-9\"/>";
    const int depth = 30000;

    struct Row
    {
        const char* what;
        std::string text;
    };
    const Row rows[] = {
        { "nested elements", "<STATE>" + param + repeated ("<a>", depth) + repeated ("</a>", depth) + "</STATE>" },
        { "closing tags inside entity names", "<STATE>" + param + repeated ("<a>&x</a>;", depth) + "</STATE>" },
        { "closing tags inside comments", "<STATE>" + param + repeated ("<a><!--</a>-->", depth) + "</STATE>" },
        { "closing tags inside CDATA", "<STATE>" + param + repeated ("<a><![CDATA[</a>]]>", depth) + "</STATE>" },
        { "closing tags inside attribute values", "<STATE>" + param + repeated ("<a v=\"</a>\">", depth) + "</STATE>" },
        { "elements inside an unknown entity's name", "<STATE>" + param + "&" + repeated ("<a>", depth) + ";</STATE>" },
        { "elements inside a declared entity",
          "<!DOCTYPE STATE [<!ENTITY e \"" + repeated ("<a>", depth) + "\">]><STATE>" + param + "&e;</STATE>" },
    };

    CorvanelProcessor p;
    applyPlan (p, aPlan());
    setParameter (p, parameterIds::outGain, 5.0f);
    for (const auto& row : rows)
    {
        const auto chunk = rawChunk (header + row.text);
        const auto started = std::chrono::steady_clock::now();
        p.setStateInformation (chunk.getData(), (int) chunk.getSize());
        EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (1)) << row.what;
        EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue (parameterIds::outGain)->load(), 5.0f) << row.what;
        EXPECT_TRUE (corvanel::plansEqual (p.plans().applied(), aPlan())) << row.what;
    }
}

// The limit leaves room: elements a few levels deep, and markup characters
// inside attribute values, comments and CDATA, still restore.
TEST (StateDamaged, ModestNestingAndMarkupInValuesStillRestore)
{
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
    const std::string param = "<PARAM id=\"outGain\" value=\"-9\"/>";
    const std::string rows[] = {
        "<STATE><x><y><z><w/></z></y></x>" + param + "</STATE>",
        "<STATE referenceName=\"a/>b<c>&amp;d\">" + param + "</STATE>",
        "<STATE><!-- <a><a><a> -->" + param + "<![CDATA[<b><b>]]></STATE>",
        "<STATE>" + repeated ("<x/>", 500) + param + "</STATE>",
    };
    for (const auto& text : rows)
    {
        CorvanelProcessor p;
        const auto chunk = rawChunk (header + text);
        p.setStateInformation (chunk.getData(), (int) chunk.getSize());
        EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue (parameterIds::outGain)->load(), -9.0f)
            << text.substr (0, 80);
    }
}
