/*
 * Checks how target curves are stored as small text files in a folder: which names and contents
 * are accepted, what bytes are written, and how entries are listed, found and deleted. The fixture
 * gives a test its own temporary folder. Its raw helpers go around the library, so a test can
 * plant bytes the library did not write or inspect exactly what it did write. Names tie the steps
 * together: saving cleans the given name to form the file name, while finding and removing match
 * the name a listing shows.
 */
#include "library/TargetLibrary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>

using corvanel::Curve;
using corvanel::SavedTarget;
using Lib = corvanel::TargetLibrary;
namespace fs = std::filesystem;

namespace
{
// A private folder per test, removed afterwards.
class TargetLibrary : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::random_device device;
        // The random number keeps test processes running at the same time out of one another's
        // folders.
        dir = fs::temp_directory_path() / ("qmz-library-" + std::to_string (device()));
        fs::create_directories (dir);
    }

    void TearDown() override
    {
        // With an error code the filesystem calls report failure here instead of throwing out of
        // the teardown.
        std::error_code ignored;
        // The read-only folder test takes the write bits away; without them back, the files inside
        // could not be deleted. This must come before the removal.
        fs::permissions (dir, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all (dir, ignored);
    }

    void writeRaw (const std::string& fileName, const std::string& bytes) const
    {
        // Binary mode keeps \r and \n as given, which the line-ending cases rely on. The stream
        // closes on return, so the bytes are on file before the library reads them.
        std::ofstream out (dir / fileName, std::ios::binary);
        out << bytes;
    }

    std::string readRaw (const fs::path& file) const
    {
        // A file that cannot be opened reads as an empty string, so a comparison with expected
        // contents fails rather than throws.
        std::ifstream in (file, std::ios::binary);
        return std::string (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
    }

    // Two points is the smallest curve these tests save with success; a single point is refused.
    static Curve flat (const std::string& name) { return Curve{ name, { { 20.0f, 0.0f }, { 20000.0f, 0.0f } } }; }

    fs::path dir;
};

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv
{
public:
    // Keeps the pointer, not a copy, so the name must outlive the object; string literals do. A
    // null value means the variable is unset for the scope.
    ScopedEnv (const char* nameIn, const char* value) : name (nameIn)
    {
        // Copied before the change below, since setenv or unsetenv may invalidate the pointer
        // getenv returned.
        if (const char* old = std::getenv (name))
            previous = old;
        if (value != nullptr)
            ::setenv (name, value, 1);
        else
            ::unsetenv (name);
    }

    ~ScopedEnv()
    {
        if (previous)
            ::setenv (name, previous->c_str(), 1);
        else
            ::unsetenv (name);
    }

private:
    const char* name;
    // Empty when the variable was not set at all, which differs from being set to an empty string;
    // the destructor unsets it in that case.
    std::optional<std::string> previous;
};
} // namespace

TEST_F (TargetLibrary, CleanNameKeepsOnlySafeCharacters)
{
    struct Case
    {
        std::string in, out;
    };
    // Characters outside the kept set are dropped, not replaced: both bytes of the é vanish, and
    // "../../etc/passwd" loses its slashes but keeps its four dots.
    const Case cases[] = {
        { " Bass/Heavy: take 2 ", "BassHeavy take 2" },
        { "My/Voice!", "MyVoice" },
        { "/\\:*?\"<>|", "" },
        { "Caf\xC3\xA9 (v2) + Mix & Co's", "Caf (v2) + Mix & Co's" },
        { "a.b_c-d", "a.b_c-d" },
        { "\t tabs and spaces \t", "tabs and spaces" },
        { std::string (60, 'x'), std::string (40, 'x') },
        // Trimmed before it is cut, so a leading space does not eat into the 40 characters.
        { "  " + std::string (45, 'y'), std::string (40, 'y') },
        { "../../etc/passwd", "....etcpasswd" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Lib::cleanName (c.in), c.out) << c.in;
}

// Cleaning a clean name changes nothing, so the name printed, the name in the reference and the file name agree.
TEST_F (TargetLibrary, CleanNameIsIdempotent)
{
    struct Case
    {
        std::string in, out;
    };
    // Cutting can expose a new trailing space, so the end is trimmed again: 39 a's, a space and b
    // make 41 characters, the cut leaves 39 a's and the space, and the result is 39 a's. The limit
    // counts what survives cleaning: "Caf " and 36 g's fill the 40, and the h falls off.
    const Case cases[] = {
        { std::string (39, 'a') + " b", std::string (39, 'a') },  // the cut ends on a space
        { std::string (39, 'c') + "/ d", std::string (39, 'c') }, // a dropped character brings the space to the cut
        { " " + std::string (38, 'e') + "  " + std::string (9, 'f'), std::string (38, 'e') },
        { "Take 1" + std::string (34, ' ') + "x", "Take 1" },
        { "Caf\xC3\xA9 " + std::string (36, 'g') + "h", "Caf " + std::string (36, 'g') },
        { std::string (40, 'i'), std::string (40, 'i') },
        { "  ", "" },
        { "Warm (edited)", "Warm (edited)" },
    };
    for (const auto& c : cases)
    {
        const auto once = Lib::cleanName (c.in);
        EXPECT_EQ (once, c.out) << c.in;
        EXPECT_EQ (Lib::cleanName (once), once) << c.in;
        // Saving refuses a name that cleans to nothing, so there is no file to look for.
        if (once.empty())
            continue;

        // Saved under the raw name, listed and found under the clean one, in the file the clean name gives.
        ASSERT_TRUE (Lib::save (dir, c.in, flat (once), false)) << c.in;
        const auto entry = Lib::find (dir, once);
        ASSERT_TRUE (entry.has_value()) << c.in;
        EXPECT_EQ (entry->file, Lib::fileFor (dir, once));
        // Also empties the folder for the next case, which the list check below depends on.
        EXPECT_TRUE (Lib::remove (dir, once));
        EXPECT_TRUE (Lib::list (dir).empty()) << c.in;
    }
}

// A target made outside the product keeps its own name and file: it is found and deleted through that file, never
// through the file its cleaned name would give.
TEST_F (TargetLibrary, ListedTargetsAreUsedAndDeletedThroughTheirOwnFile)
{
    // Cleaning this name would give "Caf", the name of the second file. A lookup or removal that
    // cleaned its argument would therefore hit the wrong target.
    writeRaw ("Caf\xC3\xA9.target", "music\r\n20,3;20000,-3;\r\n");
    writeRaw ("Caf.target", "speech\r\n20,0;20000,0;\r\n");

    const auto cafe = Lib::find (dir, "Caf\xC3\xA9");
    ASSERT_TRUE (cafe.has_value());
    EXPECT_EQ (cafe->name, "Caf\xC3\xA9");
    EXPECT_EQ (cafe->file, dir / "Caf\xC3\xA9.target");
    EXPECT_FALSE (cafe->speech);
    ASSERT_EQ (cafe->curve.points.size(), 2u);
    EXPECT_FLOAT_EQ (cafe->curve.points[0].second, 3.0f);

    EXPECT_FALSE (Lib::find (dir, "Caf\xC3\xA9 ").has_value()) << "names are matched exactly";
    EXPECT_FALSE (Lib::find (dir, "").has_value());

    EXPECT_TRUE (Lib::remove (dir, "Caf\xC3\xA9"));
    EXPECT_FALSE (fs::exists (dir / "Caf\xC3\xA9.target"));
    EXPECT_TRUE (fs::exists (dir / "Caf.target")) << "the other target is untouched";
    EXPECT_FALSE (Lib::remove (dir, "Caf\xC3\xA9"));

    // Each listed entry says which file it came from.
    for (const auto& entry : Lib::list (dir))
        EXPECT_EQ (entry.file, dir / (entry.name + ".target"));
}

// A huge file in the folder is not a target and is not read whole.
TEST_F (TargetLibrary, OversizedFilesAreNotListed)
{
    std::string points;
    // Stops just past the limit, so the points alone exceed it even before the mode line is added.
    while (points.size() <= Lib::maxFileBytes)
        points += "1000.00,0.00;";
    writeRaw ("Huge.target", "music\r\n" + points + "\r\n");
    writeRaw ("Small.target", "music\r\n20,0;20000,0;\r\n");
    const auto entries = Lib::list (dir);
    ASSERT_EQ (entries.size(), 1u);
    EXPECT_EQ (entries[0].name, "Small");
    SavedTarget entry;
    EXPECT_FALSE (Lib::readFile (dir / "Huge.target", entry));
}

TEST_F (TargetLibrary, FolderFollowsTheConfigHome)
{
    {
        const ScopedEnv xdg ("XDG_CONFIG_HOME", "/somewhere/config");
        EXPECT_EQ (Lib::folder(), fs::path ("/somewhere/config/Quenmoor Audio/Targets"));
    }
    {
        const ScopedEnv home ("HOME", "/home/tester");
        // Declared after the HOME override and so restored before it. With the variable unset, the
        // folder falls back to .config under HOME.
        const ScopedEnv xdg ("XDG_CONFIG_HOME", nullptr);
        EXPECT_EQ (Lib::folder(), fs::path ("/home/tester/.config/Quenmoor Audio/Targets"));
    }
    {
        const ScopedEnv home ("HOME", "/home/tester");
        // A relative value is ignored, giving the same result as an unset one.
        const ScopedEnv xdg ("XDG_CONFIG_HOME", "relative/config");
        EXPECT_EQ (Lib::folder(), fs::path ("/home/tester/.config/Quenmoor Audio/Targets"));
    }
    // No usable home: no folder at all, rather than one relative to wherever the program runs.
    for (const char* homeValue : { static_cast<const char*> (nullptr), "", "relative/home" })
    {
        const ScopedEnv home ("HOME", homeValue);
        const ScopedEnv xdg ("XDG_CONFIG_HOME", nullptr);
        // Streaming a null char pointer is undefined, hence the substitute text.
        EXPECT_TRUE (Lib::folder().empty()) << (homeValue != nullptr ? homeValue : "(unset)");
        EXPECT_FALSE (Lib::save (Lib::folder(), "Flat", flat ("Flat"), false));
        EXPECT_TRUE (Lib::list().empty());
    }
}

TEST_F (TargetLibrary, SaveWritesTheExactFileFormat)
{
    // The Targets folder does not exist yet; saving creates it.
    ASSERT_TRUE (Lib::save (dir / "Targets", "Flat", flat ("Flat"), false));
    EXPECT_EQ (readRaw (dir / "Targets" / "Flat.target"), "music\r\n20.00,0.00;20000.00,0.00;\r\n");

    // Points are written in the order given, not sorted, with two decimals: -18.004 becomes
    // -18.00, and -0.001 becomes -0.00 with its sign kept.
    Curve booth{ "Booth", { { 20.0f, -48.0f }, { 16000.0f, -18.004f }, { 1000.0f, -0.001f } } };
    ASSERT_TRUE (Lib::save (dir / "Targets", "Booth", booth, true));
    EXPECT_EQ (readRaw (dir / "Targets" / "Booth.target"), "speech\r\n20.00,-48.00;16000.00,-18.00;1000.00,-0.00;\r\n");

    // Only the two targets: the temporary files are gone.
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator (dir / "Targets"))
        ++count;
    EXPECT_EQ (count, 2);
}

TEST_F (TargetLibrary, SaveReplacesAndRefusesWhatItCannotWrite)
{
    ASSERT_TRUE (Lib::save (dir, "Same", flat ("Same"), false));
    // Differs from the first save in both curve and mode, so the check shows that the whole file
    // is replaced.
    Curve tilted{ "Same", { { 20.0f, 3.0f }, { 20000.0f, -3.0f } } };
    ASSERT_TRUE (Lib::save (dir, "Same", tilted, true));
    EXPECT_EQ (readRaw (dir / "Same.target"), "speech\r\n20.00,3.00;20000.00,-3.00;\r\n");

    EXPECT_FALSE (Lib::save (dir, "!!!", flat ("x"), false)) << "a name that cleans to nothing";
    EXPECT_FALSE (Lib::save (dir, "One", Curve{ "One", { { 20.0f, 0.0f } } }, false)) << "one point";
    EXPECT_FALSE (fs::exists (dir / "One.target"));

    // A name is cleaned before it becomes a path, so it cannot leave the folder.
    ASSERT_TRUE (Lib::save (dir / "sub", "../escape", flat ("x"), false));
    EXPECT_TRUE (fs::exists (dir / "sub" / "..escape.target"));
    EXPECT_FALSE (fs::exists (dir / "escape.target"));

    // A folder that cannot be created: a plain file stands in its way.
    writeRaw ("blocker", "x");
    EXPECT_FALSE (Lib::save (dir / "blocker" / "Targets", "Flat", flat ("Flat"), false));
}

TEST_F (TargetLibrary, SaveIntoReadOnlyFolderFailsAndKeepsTheOldFile)
{
    ASSERT_TRUE (Lib::save (dir, "Keep", flat ("Keep"), false));
    // Keep.target itself stays writable, and only the folder refuses new entries. A save that
    // wrote straight into the old file would succeed here and destroy its contents.
    fs::permissions (dir, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                     fs::perm_options::remove);
    // Root may write anyway; then there is nothing to check.
    if (std::ofstream (dir / "probe").good())
        GTEST_SKIP() << "running with permissions that ignore the folder's mode";
    EXPECT_FALSE (Lib::save (dir, "Keep", Curve{ "Keep", { { 20.0f, 1.0f }, { 200.0f, 2.0f } } }, true));
    EXPECT_EQ (readRaw (dir / "Keep.target"), "music\r\n20.00,0.00;20000.00,0.00;\r\n");
}

TEST_F (TargetLibrary, ListReadsLenientlyAndSkipsUnusableFiles)
{
    // Bare \n line ends are accepted, as are the lone \r, leading byte order mark, padded mode
    // word and missing final line end of the next file.
    writeRaw ("b.target", "music\n20,1;20000,-1;\n");
    writeRaw ("A.target", "\xEF\xBB\xBF speech \r30,0;300,2;3000,-1;");
    writeRaw ("Cr.target", "Speech\r20,0;200,1;\r"); // "Speech" is not "speech": Music
    writeRaw ("Extra.target", "music\r\n20,0;40,1;\r\nthird line\r\n");
    // This file and the next two have no points line, no readable point and one point; all three
    // are left out.
    writeRaw ("OneLine.target", "music\r\n");
    writeRaw ("Abc.target", "music\r\nabc\r\n");
    writeRaw ("OnePoint.target", "music\r\n20,0;\r\n");
    writeRaw ("notes.txt", "music\r\n20,0;200,1;\r\n");
    // The extension is matched with its case, so this file is skipped. The folder created next has
    // the right extension but is not a file.
    writeRaw ("Upper.TARGET", "music\r\n20,0;200,1;\r\n");
    fs::create_directories (dir / "Folder.target");

    const auto entries = Lib::list (dir);
    std::vector<std::string> names;
    for (const auto& e : entries)
        names.push_back (e.name);
    // Sorted without regard to case; plain byte order would put "b" last.
    EXPECT_EQ (names, (std::vector<std::string>{ "A", "b", "Cr", "Extra" }));
    ASSERT_EQ (entries.size(), 4u);

    EXPECT_TRUE (entries[0].speech);
    EXPECT_EQ (entries[0].curve.name, "A");
    ASSERT_EQ (entries[0].curve.points.size(), 3u);
    EXPECT_FLOAT_EQ (entries[0].curve.points[1].first, 300.0f);
    EXPECT_FLOAT_EQ (entries[0].curve.points[1].second, 2.0f);
    EXPECT_FALSE (entries[1].speech);
    EXPECT_FALSE (entries[2].speech);
    EXPECT_EQ (entries[3].curve.points.size(), 2u);

    const auto speech = Lib::listForMode (dir, true);
    ASSERT_EQ (speech.size(), 1u);
    EXPECT_EQ (speech[0].name, "A");
    // The misspelt mode of "Cr" counts as music, so the two modes split the four entries 1 and 3.
    EXPECT_EQ (Lib::listForMode (dir, false).size(), 3u);

    EXPECT_TRUE (Lib::list (dir / "missing").empty());
    EXPECT_FALSE (fs::exists (dir / "missing")) << "listing never creates the folder";
}

TEST_F (TargetLibrary, SavedTargetsComeBackAsSaved)
{
    Curve learned{ "Mine", {} };
    // Every second band gives the 60 points checked below, with gains from -1.00 to 1.22 dB that
    // fit the two decimals of the file.
    for (int m = 0; m < corvanel::numSpectrumBands; m += 2)
        learned.points.push_back ({ corvanel::centres()[(size_t) m], 0.37f * (float) (m % 7) - 1.0f });

    ASSERT_TRUE (Lib::save (dir, "  Voice: Booth 2 ", learned, true));
    SavedTarget entry;
    ASSERT_TRUE (Lib::readFile (dir / "Voice Booth 2.target", entry));
    // The name comes from the file, so the "Mine" the curve was saved with does not return.
    EXPECT_EQ (entry.name, "Voice Booth 2");
    EXPECT_EQ (entry.curve.name, "Voice Booth 2");
    EXPECT_TRUE (entry.speech);
    ASSERT_EQ (entry.curve.points.size(), 60u);
    for (size_t i = 0; i < 60; ++i)
    {
        // Half of the last decimal written is the most that rounding can move a value.
        EXPECT_NEAR (entry.curve.points[i].first, learned.points[i].first, 0.005f);
        EXPECT_NEAR (entry.curve.points[i].second, learned.points[i].second, 0.005f);
    }

    // Deleted by the name the list shows.
    EXPECT_TRUE (Lib::remove (dir, "Voice Booth 2"));
    EXPECT_FALSE (Lib::remove (dir, "Voice Booth 2"));
    EXPECT_TRUE (Lib::list (dir).empty());
}
