// The shared settings file: where it lies, its options, and what its readers
// and writers do with missing, damaged and unwritable files.

#include "family/ui/HelpSetting.h"
#include "family/ui/SharedSettings.h"
#include "family/ui/ThemeState.h"
#include "tests/gui/GuiTest.h"

using testing_support::PrivateHome;
using testing_support::ScopedEnv;

namespace
{
// These tests write a settings file by hand or through writeSetting, then look at what the readers
// make of it. Most of them go through readAll, which gathers four settings in one Reading, and
// expectDefaults, which compares it with the fallback values. They all share one path, given by
// file(), inside the fixture's private home folder. A test that writes several files in turn has
// to replace or delete the last one first, because the readers take whatever lies at that path.
class SharedSettings : public guitest::GuiTest
{
protected:
    // Everything the kit reads from the file, with the defaults it falls back on.
    struct Reading
    {
        bool help;
        bool dark;
        bool truePeak;
        double scale;
    };

    static Reading readAll()
    {
        // The remembered help value is cleared first, so that each call reports what the file says
        // now and not what an earlier reading in the same test found.
        family::helpCache() = {};
        // The values are matched to the fields by position. The first three are all bools, so a
        // changed order in Reading would still compile and mix them up.
        return { family::helpOn(), family::ThemeState::fallbackFromSettings ("Vorn", "Vorn"),
                 family::truePeakPreferred(),
                 family::readNumberSetting (family::sharedSettingsOptions(), family::settings::scaleKey, 1.0) };
    }

    static void expectDefaults (const Reading& r, const std::string& what)
    {
        EXPECT_TRUE (r.help) << what;
        EXPECT_FALSE (r.dark) << what;
        EXPECT_FALSE (r.truePeak) << what;
        EXPECT_EQ (r.scale, 1.0) << what;
    }

    juce::File file() const { return home.sharedSettingsFile(); }
};

TEST_F (SharedSettings, LiesInTheConfigHomeNotInAVisibleHomeFolder)
{
    const auto base = home.folder.getFullPathName();
    struct Case
    {
        const char* configHome; // nullptr: unset
        juce::String expected;
    };
    // An empty or relative XDG_CONFIG_HOME counts as unset: "relative/config" gives the same path
    // under .config as no variable at all.
    const Case cases[] = {
        { "/somewhere/config", "/somewhere/config/Velmarsh/Plugins.settings" },
        { nullptr, base + "/.config/Velmarsh/Plugins.settings" },
        { "", base + "/.config/Velmarsh/Plugins.settings" },
        { "relative/config", base + "/.config/Velmarsh/Plugins.settings" },
    };
    for (const auto& c : cases)
    {
        // The variable has to be set before the options are built on the next line, since their
        // folder depends on it.
        const ScopedEnv env ("XDG_CONFIG_HOME", c.configHome);
        const juce::PropertiesFile opened (family::sharedSettingsOptions());
        EXPECT_EQ (opened.getFile().getFullPathName(), c.expected) << (c.configHome ? c.configHome : "(unset)");
    }

    // The older single-product file follows the same rule.
    const ScopedEnv env ("XDG_CONFIG_HOME", "/somewhere/config");
    EXPECT_EQ (juce::PropertiesFile (family::ThemeState::options ("Vorn", "Vorn")).getFile().getFullPathName(),
               "/somewhere/config/Vorn/Vorn.settings");
}

TEST_F (SharedSettings, EveryUserBuildsTheSameOptions)
{
    // The theme's options take the folder and file name as arguments, so they match the shared
    // ones only for this pair of names.
    const std::pair<const char*, juce::PropertiesFile::Options> users[] = {
        { "shared", family::sharedSettingsOptions() },
        { "help", family::helpSettingsOptions() },
        { "meters", family::meterSettingsOptions() },
        { "theme", family::ThemeState::options ("Velmarsh", "Plugins") },
    };
    for (const auto& [who, o] : users)
    {
        EXPECT_EQ (o.applicationName, "Plugins") << who;
        EXPECT_EQ (o.filenameSuffix, ".settings") << who;
        // Only the end is compared, because the path before it depends on the private home folder.
        EXPECT_TRUE (o.folderName.endsWith ("/Velmarsh")) << who << ": " << o.folderName;
        EXPECT_EQ (o.osxLibrarySubFolder, "Application Support") << who;
        EXPECT_FALSE (o.commonToAllUsers) << who;
        EXPECT_FALSE (o.ignoreCaseOfKeyNames) << who;
        EXPECT_FALSE (o.doNotSave) << who;
        EXPECT_EQ (o.millisecondsBeforeSaving, 3000) << who;
        EXPECT_EQ (o.storageFormat, juce::PropertiesFile::storeAsXML) << who;
        EXPECT_EQ (o.processLock, nullptr) << who;
        // This ties file() to the path the options lead to. If they differed, the other tests
        // would prepare a file that no reader opens.
        EXPECT_EQ (o.getDefaultFile(), file()) << who;
    }
}

TEST_F (SharedSettings, NoFileGivesTheDefaultsAndReadingCreatesNothing)
{
    expectDefaults (readAll(), "no file");
    // Checked after the reading, and on the whole config folder, so even an empty folder left
    // behind by a reader would fail here.
    EXPECT_FALSE (home.config().exists());
}

TEST_F (SharedSettings, AnUnreadableFileGivesTheDefaults)
{
    // Where a damaged text names settings, their values are the opposite of the defaults, so a
    // reader that salvaged part of it would be noticed.
    const std::pair<const char*, juce::String> damaged[] = {
        { "empty", "" },
        { "not XML", "help=0 darkMode=1 truePeak=1 scale=2" },
        { "cut short", PrivateHome::settingsXml ({ { "darkMode", "1" }, { "help", "0" } }).substring (0, 80) },
        { "another root", "<SETTINGS><VALUE name=\"darkMode\" val=\"1\"/></SETTINGS>" },
        { "binary", juce::String::fromUTF8 ("\x01\x02\x03\x04PROPERTIES\xff\xfe", 16) },
    };
    for (const auto& [what, text] : damaged)
    {
        ASSERT_TRUE (PrivateHome::writeFile (file(), text));
        expectDefaults (readAll(), what);
    }

    // A folder where the file should be.
    file().deleteFile();
    // A folder cannot be made while a plain file holds its name, so the last damaged file is
    // deleted first.
    ASSERT_TRUE (file().createDirectory());
    expectDefaults (readAll(), "folder");
}

TEST_F (SharedSettings, AValueOfTheWrongTypeGivesTheDefault)
{
    struct Case
    {
        const char* key;
        const char* value;
        double expected; // bools as 0 / 1
    };
    // Bools accept 0, 1, true and false, with case and outer spaces ignored for help; "2" and
    // "0.0" fall back. A number must be valid as a whole and finite: "1.5x" gives 1.0 and not 1.5,
    // and "1e999" overflows to the default too.
    const Case cases[] = {
        { "help", "0", 0 },        { "help", "false", 0 },    { "help", "FALSE", 0 },   { "help", " 0 ", 0 },
        { "help", "maybe", 1 },    { "help", "2", 1 },        { "help", "", 1 },        { "help", "0.0", 1 },
        { "darkMode", "1", 1 },    { "darkMode", "true", 1 }, { "darkMode", "yes", 0 }, { "darkMode", "-1", 0 },
        { "truePeak", "1", 1 },    { "truePeak", "on", 0 },   { "scale", "1.5", 1.5 },  { "scale", " 2 ", 2.0 },
        { "scale", "0.7e0", 0.7 }, { "scale", "abc", 1.0 },   { "scale", "1.5x", 1.0 }, { "scale", "", 1.0 },
        { "scale", "nan", 1.0 },   { "scale", "1e999", 1.0 }, { "scale", "-", 1.0 },
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (PrivateHome::writeFile (file(), PrivateHome::settingsXml ({ { c.key, c.value } })));
        const auto r = readAll();
        // A key not named here is taken as the scale, so a new bool key needs its own branch.
        const double got = juce::String (c.key) == "help"       ? (double) r.help
                           : juce::String (c.key) == "darkMode" ? (double) r.dark
                           : juce::String (c.key) == "truePeak" ? (double) r.truePeak
                                                                : r.scale;
        EXPECT_DOUBLE_EQ (got, c.expected) << c.key << " = \"" << c.value << "\"";
    }

    // A value that JUCE stored as an XML element is no bool either.
    ASSERT_TRUE (PrivateHome::writeFile (
        file(), "<PROPERTIES><VALUE name=\"help\"><OFF/></VALUE><VALUE name=\"darkMode\"><ON/></VALUE></PROPERTIES>"));
    // Both elements are named for the opposite of the default, so taking either name as a value
    // would fail.
    expectDefaults (readAll(), "element values");
}

TEST_F (SharedSettings, AWriteIsImmediateAtomicAndKeepsTheOtherKeys)
{
    ASSERT_TRUE (family::writeSetting (family::sharedSettingsOptions(), "scale", 1.25));
    // Taken between the two writes. The replacement exists beside the old file until the rename,
    // so the two identifiers must differ.
    const auto firstFile = file().getFileIdentifier();
    ASSERT_TRUE (family::writeSetting (family::sharedSettingsOptions(), "help", false));

    // Written at once, not after the 3000 ms save delay.
    const auto xml = juce::parseXML (file());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PROPERTIES");
    // One entry for scale and one for help: the second write kept the first key.
    EXPECT_EQ (xml->getNumChildElements(), 2);

    const auto r = readAll();
    EXPECT_FALSE (r.help);
    EXPECT_EQ (r.scale, 1.25);

    // A new file renamed over the old one: a reader never sees half a file,
    // and no temporary file stays behind.
    EXPECT_NE (file().getFileIdentifier(), firstFile);
    EXPECT_EQ (file().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST_F (SharedSettings, AFileThatCannotBeWrittenLeavesTheSettingUnsaved)
{
    // A plain file where the folder should be, then a folder where the file should be.
    ASSERT_TRUE (PrivateHome::writeFile (home.config().getChildFile ("Velmarsh"), "not a folder"));
    EXPECT_FALSE (family::writeSetting (family::sharedSettingsOptions(), "darkMode", true));
    // The refused value must not linger in memory either, so the reading still gives the default.
    EXPECT_FALSE (readAll().dark);

    home.config().getChildFile ("Velmarsh").deleteFile();
    // This also creates the parent folder, which is possible only now that the plain file of that
    // name is gone.
    ASSERT_TRUE (file().createDirectory());
    EXPECT_FALSE (family::writeSetting (family::sharedSettingsOptions(), "darkMode", true));
    EXPECT_FALSE (readAll().dark);
}

TEST_F (SharedSettings, TheThemeFallbackTakesTheFamilyFileThenTheOlderFile)
{
    const auto older = home.settingsFile ("Vorn", "Vorn");
    const auto darkFile = PrivateHome::settingsXml ({ { "darkMode", "1" } });
    const auto lightFile = PrivateHome::settingsXml ({ { "darkMode", "0" } });
    const auto otherKeys = PrivateHome::settingsXml ({ { "help", "0" }, { "scale", "1.5" } });
    // Each row holds the family file's text, the older file's text, the expected darkness and a
    // label. A stored 0 in the family file is an answer, so light there wins over dark in the
    // older file; only a missing key or an unreadable file passes the question on.
    const std::tuple<juce::String, juce::String, bool, const char*> cases[] = {
        { {}, {}, false, "neither file" },
        { {}, darkFile, true, "only the older file, dark" },
        { {}, lightFile, false, "only the older file, light" },
        { lightFile, darkFile, false, "the family file decides" },
        { darkFile, lightFile, true, "the family file decides" },
        { darkFile, {}, true, "only the family file" },
        { otherKeys, darkFile, true, "family file without the key" },
        { "garbage", darkFile, true, "unreadable family file" },
    };
    for (const auto& [shared, legacy, expected, what] : cases)
    {
        // Both files go before each row, since a row without text writes nothing and would
        // otherwise see the previous row's file.
        file().deleteFile();
        older.deleteFile();
        if (shared.isNotEmpty())
        {
            ASSERT_TRUE (PrivateHome::writeFile (file(), shared));
        }
        if (legacy.isNotEmpty())
        {
            ASSERT_TRUE (PrivateHome::writeFile (older, legacy));
        }
        EXPECT_EQ (family::ThemeState::fallbackFromSettings ("Vorn", "Vorn"), expected) << what;
    }
}
} // namespace
