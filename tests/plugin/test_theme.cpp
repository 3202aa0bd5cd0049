// The processor's theme: the project's own choice when its state holds one,
// else the one last chosen in any window, read from the settings files when
// the instance is made.

#include "plugin/PluginProcessor.h"
#include "tests/support/PrivateHome.h"
#include "tests/support/StateChunk.h"

#include <gtest/gtest.h>

using testing_support::PrivateHome;

namespace
{
TEST (ProcessorTheme, ANewInstanceStartsInTheThemeLastChosenAnywhere)
{
    struct Case
    {
        const char* shared; // "darkMode" in the family file, nullptr for no file
        const char* older;  // the same in the older "Vorn" file
        bool dark;
    };
    const Case cases[] = {
        { nullptr, nullptr, false },
        { nullptr, "1", true },
        { "0", "1", false },
        { "1", nullptr, true },
    };
    for (const auto& c : cases)
    {
        const PrivateHome home;
        if (c.shared != nullptr)
        {
            ASSERT_TRUE (PrivateHome::writeFile (home.sharedSettingsFile(),
                                                 PrivateHome::settingsXml ({ { "darkMode", c.shared } })));
        }
        if (c.older != nullptr)
        {
            ASSERT_TRUE (PrivateHome::writeFile (home.settingsFile ("Vorn", "Vorn"),
                                                 PrivateHome::settingsXml ({ { "darkMode", c.older } })));
        }
        CorvanelProcessor p;
        EXPECT_EQ (p.ioDark(), c.dark) << (c.shared ? c.shared : "-") << " / " << (c.older ? c.older : "-");
        EXPECT_FALSE (p.parameters.state.hasProperty ("darkMode")) << "nothing is stored in the project by reading";
    }
}

TEST (ProcessorTheme, ARestoredProjectBringsItsOwnThemeOrNone)
{
    const PrivateHome home;
    ASSERT_TRUE (
        PrivateHome::writeFile (home.sharedSettingsFile(), PrivateHome::settingsXml ({ { "darkMode", "1" } })));
    CorvanelProcessor p;
    ASSERT_TRUE (p.ioDark());

    const auto light =
        testing_support::chunkFromXml ("<STATE darkMode=\"0\"><PARAM id=\"outGain\" value=\"-3\"/></STATE>");
    p.setStateInformation (light.getData(), (int) light.getSize());
    EXPECT_FALSE (p.ioDark()) << "the restored project's choice";

    const auto none = testing_support::chunkFromXml ("<STATE><PARAM id=\"outGain\" value=\"-3\"/></STATE>");
    p.setStateInformation (none.getData(), (int) none.getSize());
    EXPECT_TRUE (p.ioDark()) << "a project without a choice falls back";

    // The theme button's action reaches the state the host saves.
    EXPECT_FALSE (p.theme.flip());
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    CorvanelProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_FALSE (restored.ioDark());
}
} // namespace
