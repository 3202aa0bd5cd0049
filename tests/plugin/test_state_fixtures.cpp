// Projects that users saved must keep opening as they were saved. The chunks
// under tests/golden/state were written by the plug-in as released (version
// 0.9.6) and are kept as they are: a later change of the state format has to
// load them, with every parameter, plan, target and theme in place, and save
// them again unchanged.
//
// They are written once, with QMZ_WRITE_STATE_FIXTURES=1 in the environment,
// and never rewritten after that: a newer format adds its own chunks beside
// them.

#include "tests/plugin/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string_view>

namespace
{
const juce::File folder = juce::File (QMZ_GOLDEN_DIR).getChildFile ("state");

// These values are tied to the stored learned-every-layer.chunk. Changing one here makes that
// fixture fail, because the file keeps the plan it was written with.
corvanel::Plan everyLayer()
{
    corvanel::Plan plan;
    plan.eq[0] = { true, 312.5f, -3.25f, 1.7f };
    plan.eq[2] = { true, 2500.0f, -1.5f, 2.2f };
    plan.eq[3] = { true, 4100.0f, 2.0f, 0.8f };
    plan.supOn = true;
    plan.supSensitivityDb[4] = -8.0f;
    plan.supSensitivityDb[7] = 0.0f;
    plan.mb[1] = { true, -1.5f, true, -30.0f, 2.0f };
    plan.mb[2] = { true, -2.5f, true, -31.0f, 3.0f };
    plan.deEssOn = true;
    plan.deEssFreqHz = 7200.0f;
    plan.lowCutHz = 80.0f;
    return plan;
}

// Sixty points a sixth of an octave apart, from 20 Hz to about 18.2 kHz: j = 6 gives 40 Hz. The
// gain is 0 at 1500 Hz and bends towards -4 below and 4 above, about 3.05 at 3000 Hz. As with
// everyLayer(), the stored chunk depends on these numbers.
corvanel::Curve brightVocal()
{
    corvanel::Curve curve{ "Bright vocal", {} };
    for (int j = 0; j < 60; ++j)
    {
        const float hz = 20.0f * std::exp2 ((float) (2 * j) / 12.0f);
        curve.points.push_back ({ hz, 4.0f * std::tanh (std::log2 (hz / 1500.0f)) });
    }
    return curve;
}

// make runs only when the files are being written, check on every run, so the two must describe
// the same settings.
struct Fixture
{
    const char* file;
    std::function<void (CorvanelProcessor&)> make;  // what the user did before saving
    std::function<void (CorvanelProcessor&)> check; // what a project opened from the chunk must show
};

// Returns the value in the parameter's own units, 40 for a strength of 40 %, not 0.4. The id must
// exist, since JUCE returns a null pointer for an unknown one.
float plain (CorvanelProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

std::string appliedText (CorvanelProcessor& p)
{
    return corvanel::planToString (p.plans().applied());
}

std::string suggestedText (CorvanelProcessor& p)
{
    return corvanel::planToString (p.plans().snapshot().suggested);
}

// Compares every parameter outside except with a fresh processor. A fixture thus names just what
// its user changed, and any other value that moved still fails.
void expectDefaults (CorvanelProcessor& p, std::initializer_list<std::string_view> except = {})
{
    CorvanelProcessor fresh;
    for (const auto* id : parameterIds::all)
    {
        // The ids are compared as string_view, by their characters; comparing the const char*
        // pointers would compare addresses.
        if (std::find (except.begin(), except.end(), std::string_view (id)) == except.end())
        {
            EXPECT_EQ (plain (p, id), plain (fresh, id)) << id;
        }
    }
}

const Fixture fixtures[] = {
    { "default.chunk", [] (CorvanelProcessor&) {},
      [] (CorvanelProcessor& p)
      {
          expectDefaults (p);
          // The text is parsed again, so what counts is that the plan is empty, not how an empty
          // plan is written.
          EXPECT_TRUE (corvanel::isEmptyPlan (corvanel::planFromString (appliedText (p))));
          EXPECT_FALSE (p.theme.isDark());
      } },
    { "learned-every-layer.chunk", [] (CorvanelProcessor& p) { applyPlan (p, everyLayer()); },
      [] (CorvanelProcessor& p)
      {
          expectDefaults (p);
          EXPECT_EQ (appliedText (p), corvanel::planToString (everyLayer()));
          EXPECT_EQ (suggestedText (p), corvanel::planToString (everyLayer()));
          // The expected latency comes from a processor that is given the same plan directly, so
          // opening a project and applying its plan must agree, whatever the number is.
          EXPECT_EQ (p.getLatencySamples(),
                     []
                     {
                         CorvanelProcessor fresh;
                         applyPlan (fresh, everyLayer());
                         return fresh.getLatencySamples();
                     }());
      } },
    { "shaped-mine-named.chunk",
      [] (CorvanelProcessor& p)
      {
          p.setReference (brightVocal());
          setParameter (p, parameterIds::target, 5.0f);
      },
      [] (CorvanelProcessor& p)
      {
          expectDefaults (p, { parameterIds::target });
          EXPECT_EQ (plain (p, parameterIds::target), 5.0f);
          const auto mine = p.currentCurve (5);
          EXPECT_EQ (mine.name, "Bright vocal");
          const auto expected = brightVocal();
          ASSERT_EQ (mine.points.size(), expected.points.size());
          for (size_t j = 0; j < mine.points.size(); ++j)
          {
              // Rounding to two decimals moves a value by up to 0.005; the remaining 0.001 is room
              // for float error.
              EXPECT_NEAR (mine.points[j].first, expected.points[j].first, 0.006f) << j; // kept to two decimals
              EXPECT_NEAR (mine.points[j].second, expected.points[j].second, 0.006f) << j;
          }
      } },
    { "dark-theme.chunk", [] (CorvanelProcessor& p) { p.theme.tree.setProperty ("darkMode", true, nullptr); },
      [] (CorvanelProcessor& p)
      {
          expectDefaults (p);
          EXPECT_TRUE (p.theme.isDark());
      } },
    { "speech-strength-40.chunk",
      [] (CorvanelProcessor& p)
      {
          setParameter (p, parameterIds::mode, 1.0f);
          setParameter (p, parameterIds::match, 40.0f);
      },
      [] (CorvanelProcessor& p)
      {
          expectDefaults (p, { parameterIds::mode, parameterIds::match });
          EXPECT_EQ (plain (p, parameterIds::mode), 1.0f);
          EXPECT_EQ (plain (p, parameterIds::match), 40.0f);
      } },
};
} // namespace

TEST (SavedState, ProjectsOfAnEarlierBuildOpenAsTheyWereSavedAndSaveUnchanged)
{
    // Only the presence of the variable counts: setting it to 0 also rewrites the files.
    const bool write = std::getenv ("QMZ_WRITE_STATE_FIXTURES") != nullptr;
    for (const auto& fixture : fixtures)
    {
        SCOPED_TRACE (fixture.file);
        const auto file = folder.getChildFile (fixture.file);
        if (write)
        {
            CorvanelProcessor maker;
            fixture.make (maker);
            juce::MemoryBlock chunk;
            maker.getStateInformation (chunk);
            folder.createDirectory();
            ASSERT_TRUE (file.replaceWithData (chunk.getData(), chunk.getSize()));
        }

        juce::MemoryBlock saved;
        ASSERT_TRUE (file.loadFileAsData (saved)) << file.getFullPathName() << " is missing";
        CorvanelProcessor opened;
        opened.setStateInformation (saved.getData(), (int) saved.getSize());
        // Lets the work that the restore left to the message thread finish before check reads the
        // latency and the theme.
        drainMessages (opened);
        fixture.check (opened);

        juce::MemoryBlock again;
        opened.getStateInformation (again);
        // These projects were saved before the Live switch existed: saving one again adds the switch, off, and
        // changes nothing else.
        const auto savedXml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        const auto againXml = juce::AudioProcessor::getXmlFromBinary (again.getData(), (int) again.getSize());
        ASSERT_TRUE (savedXml != nullptr && againXml != nullptr);
        // Makes sure that the file really lacks the switch. If it had one, removing it from the
        // new XML alone would make the final comparison fail for the wrong reason.
        ASSERT_EQ (savedXml->getChildByAttribute ("id", parameterIds::live), nullptr);
        auto* live = againXml->getChildByAttribute ("id", parameterIds::live);
        ASSERT_NE (live, nullptr);
        // A missing value attribute would read as -1 and fail, so the switch must be written out
        // as off, not merely be present.
        EXPECT_EQ (live->getDoubleAttribute ("value", -1.0), 0.0);
        // Passing true also deletes the element, so live must not be used after this line.
        againXml->removeChildElement (live, true);
        // Compares the whole XML as text, so a changed order of children or attributes fails as
        // well as a changed value.
        EXPECT_EQ (againXml->toString(), savedXml->toString()) << "saving the opened project changed it";
    }
}
