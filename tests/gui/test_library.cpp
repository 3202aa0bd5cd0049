// The saved targets through the window: the "My targets" menu as it is built
// from the folder, its items run as the menu's answer would run them, the name
// field typed into and closed with Return or Escape, and the files on disk.

#include "analysis/Curves.h"
#include "editor/CorvanelEditor.h"
#include "library/TargetLibrary.h"
#include "tests/gui/EditorFixture.h"

#include <filesystem>
#include <fstream>
#include <map>

using namespace guitest;
namespace fs = std::filesystem;

namespace
{
class Library : public Editor
{
protected:
    fs::path folder() const { return corvanel::TargetLibrary::folder(); }

    static std::string readAll (const fs::path& file)
    {
        std::ifstream in (file, std::ios::binary);
        return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
    }

    static void writeAll (const fs::path& file, const std::string& text)
    {
        fs::create_directories (file.parent_path());
        std::ofstream (file, std::ios::binary) << text;
    }

    // Save as the user does it: the menu's item, a name typed, Return.
    void save (CorvanelEditor& e, const juce::String& typed)
    {
        e.targets.choose (SavedTargets::saveItem, {});
        ASSERT_TRUE (e.targets.nameEditor.isVisible());
        e.targets.nameEditor.setText (typed);
        press (e, juce::KeyPress::returnKey);
    }

    // A key in the name field; the field answers Return and Escape with a message of its own, so it is pumped.
    static void press (CorvanelEditor& e, int key)
    {
        ASSERT_TRUE (e.targets.nameEditor.keyPressed (juce::KeyPress (key)));
        pumpMessages (20);
    }

    std::vector<std::string> names (CorvanelEditor& e)
    {
        std::vector<std::string> out;
        for (const auto& entry : e.targets.entries())
            out.push_back (entry.name);
        return out;
    }

    std::string referenceName() { return processor.reference().name; }

    struct Item
    {
        juce::String text;
        bool enabled = false, ticked = false;
    };

    static std::map<int, Item> items (const juce::PopupMenu& menu)
    {
        std::map<int, Item> out;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            if (!item.isSeparator)
                out[item.itemID] = { item.text, item.isEnabled, item.isTicked };
        }
        return out;
    }
};

const corvanel::Curve flat{ "Flat", { { 20.0f, 0.0f }, { 20000.0f, 0.0f } } };

//==============================================================================
TEST_F (Library, SavingNamingListingAndSorting)
{
    auto& e = open();
    holdClock();
    const auto music = [&] { setChoiceDirect ("mode", 0.0f); };
    const auto speech = [&] { setChoiceDirect ("mode", 1.0f); };

    // A voice target: its file says so, and only Speech lists it.
    speech();
    setChoiceDirect ("target", 1.0f);
    save (e, "Booth");
    EXPECT_FALSE (e.targets.nameEditor.isVisible());
    EXPECT_EQ (e.statusText, "Saved as Booth. It is in My targets, in every project.");
    EXPECT_EQ (choice ("target"), 5.0f) << "the saved curve becomes Mine";
    EXPECT_EQ (referenceName(), "Booth");
    const auto booth = readAll (folder() / "Booth.target");
    EXPECT_EQ (booth, "speech\r\n" + corvanel::curveToString (processor.currentCurve (5)) + "\r\n");
    EXPECT_EQ (names (e), std::vector<std::string> ({ "Booth" }));
    music();
    EXPECT_TRUE (names (e).empty());

    // Names are cleaned and cut.
    save (e, "My/Voice!");
    EXPECT_EQ (e.statusText, "Saved as MyVoice. It is in My targets, in every project.");
    EXPECT_TRUE (fs::is_regular_file (folder() / "MyVoice.target"));
    const juce::String sixty = juce::String::repeatedString ("abcdef", 10);
    save (e, sixty);
    EXPECT_TRUE (fs::is_regular_file (folder() / (sixty.substring (0, 40).toStdString() + ".target")));

    // Files written by hand: the first line trimmed decides the mode, short or broken files are left out, and
    // the list is sorted by path ignoring case.
    writeAll (folder() / "b.target", "music\n20,1;20000,-1;\n");
    writeAll (folder() / "A.target", "\xEF\xBB\xBFmusic\r20,1;20000,-1;");
    writeAll (folder() / "Spaced.target", " speech \r\n20,0;20000,0;\r\n");
    writeAll (folder() / "Capital.target", "Speech\r\n20,0;20000,0;\r\n");
    writeAll (folder() / "One line.target", "music\r\n");
    writeAll (folder() / "Abc.target", "music\r\nabc\r\n");
    EXPECT_EQ (names (e),
               std::vector<std::string> ({ "A", sixty.substring (0, 40).toStdString(), "b", "Capital", "MyVoice" }));
    speech();
    EXPECT_EQ (names (e), std::vector<std::string> ({ "Booth", "Spaced" }));

    // A picked target is offered under its name; saving again replaces the file.
    const auto listed = e.targets.entries();
    e.targets.choose (2, listed);
    EXPECT_EQ (e.statusText, "Using your target Spaced.");
    EXPECT_EQ (referenceName(), "Spaced");
    e.targets.choose (SavedTargets::saveItem, {});
    EXPECT_EQ (e.targets.nameEditor.getText(), "Spaced");
    press (e, juce::KeyPress::returnKey);
    EXPECT_EQ (readAll (folder() / "Spaced.target").substr (0, 8), "speech\r\n");

    // The learned and the edited curves offer an empty field; Escape closes it without a word; Return on an
    // empty field asks for a name.
    for (const char* unnamed : { "Mine", "Warm (edited)" })
    {
        SCOPED_TRACE (unnamed);
        processor.setReference ({ unnamed, flat.points });
        e.targets.choose (SavedTargets::saveItem, {});
        EXPECT_EQ (e.targets.nameEditor.getText(), "");
        EXPECT_EQ (e.statusText, "Type a name and press Return.");
        show ("naming");
        press (e, juce::KeyPress::escapeKey);
        EXPECT_FALSE (e.targets.nameEditor.isVisible());
        EXPECT_EQ (e.statusText, "Type a name and press Return.");

        e.targets.choose (SavedTargets::saveItem, {});
        press (e, juce::KeyPress::returnKey);
        EXPECT_FALSE (e.targets.nameEditor.isVisible());
        EXPECT_EQ (e.statusText, "A target needs a name.");
        EXPECT_EQ (referenceName(), unnamed);
    }
}

TEST_F (Library, AnUnwritableFolderChangesNothing)
{
    auto& e = open();
    holdClock();
    setChoiceDirect ("target", 2.0f);
    processor.setReference ({ "Kept", flat.points });
    // The folder cannot be made: a file stands where it would go (a read-only folder would not stop root).
    writeAll (folder().parent_path(), "");
    ASSERT_TRUE (fs::is_regular_file (folder().parent_path()));

    save (e, "Anything");
    EXPECT_EQ (e.statusText, "Could not save it. Is the folder writable?");
    EXPECT_EQ (choice ("target"), 2.0f);
    EXPECT_EQ (referenceName(), "Kept");
}

TEST_F (Library, TheMenuListsTheModesTargetsAndItsFourCommands)
{
    auto& e = open();
    holdClock();
    setChoiceDirect ("target", 1.0f);
    processor.setReference ({ "", flat.points });

    auto menu = items (e.targets.menu (e.targets.entries()));
    EXPECT_EQ (menu[1000].text, "No saved targets yet");
    EXPECT_FALSE (menu[1000].enabled);
    EXPECT_EQ (menu[500].text, "Learn a target from the mix that is playing now");
    EXPECT_FALSE (menu[500].enabled) << "nothing plays";
    EXPECT_EQ (menu[501].text, "Save this target under a name...");
    EXPECT_EQ (menu[502].text, "Delete \"Mine\"");
    EXPECT_FALSE (menu[502].enabled);
    EXPECT_EQ (menu[503].text, "Show the saved targets in the file manager");
    EXPECT_TRUE (menu[503].enabled);

    save (e, "Bright");
    writeAll (folder() / "Dark.target", "music\r\n20,3;20000,-3;\r\n");
    menu = items (e.targets.menu (e.targets.entries()));
    EXPECT_EQ (menu.count (1000), 0u);
    EXPECT_EQ (menu[1].text, "Bright");
    EXPECT_TRUE (menu[1].ticked) << "the target in use";
    EXPECT_EQ (menu[2].text, "Dark");
    EXPECT_FALSE (menu[2].ticked);
    EXPECT_EQ (menu[502].text, "Delete \"Bright\"");
    EXPECT_TRUE (menu[502].enabled);

    // On a built-in target, Delete is off, whatever the reference.
    setChoiceDirect ("target", 0.0f);
    EXPECT_FALSE (items (e.targets.menu (e.targets.entries()))[502].enabled);

    // The entry chosen is the one shown, even when its file has gone since.
    setChoiceDirect ("target", 5.0f);
    const auto shown = e.targets.entries();
    fs::remove (folder() / "Dark.target");
    e.targets.choose (2, shown);
    EXPECT_EQ (referenceName(), "Dark");
    EXPECT_EQ (e.statusText, "Using your target Dark.");

    // Delete removes the file and keeps the curve in use.
    e.targets.choose (1, shown);
    e.targets.choose (SavedTargets::deleteItem, shown);
    EXPECT_FALSE (fs::exists (folder() / "Bright.target"));
    EXPECT_EQ (e.statusText, "Deleted. The target in use stays until you pick another.");
    EXPECT_EQ (referenceName(), "Bright");
    EXPECT_EQ (choice ("target"), 5.0f);

    // Show: the folder is made first and handed to the file manager.
    fs::remove_all (folder());
    juce::File revealed;
    e.targets.revealFolder = [&] (const juce::File& f) { revealed = f; };
    e.targets.choose (SavedTargets::showFolderItem, {});
    EXPECT_TRUE (fs::is_directory (folder()));
    EXPECT_EQ (revealed.getFullPathName().toStdString(), folder().string());
}

// A real click opens the menu (JUCE shows it asynchronously; what it answers is tested above).
TEST_F (Library, AClickOnMyTargetsOpensTheMenu)
{
    for (const float scale : scales)
    {
        SCOPED_TRACE (scaleName (scale).toStdString());
        auto& e = open (scale);
        holdClock();
        clickCentre (e.libraryButton);
        EXPECT_TRUE (pumpUntil ([] { return juce::PopupMenu::dismissAllActiveMenus(); }, 2000));
        pumpMessages (30);
    }
}

// The name field opens over the graph's top-left corner and stays there while
// the user types, even when the window lays itself out again: the Options
// toggle takes no keyboard focus, so a click on it comes while the field is
// open. At both scales and in both themes, by its bounds and on the screen.
TEST_F (Library, TheNameFieldStaysWhereItOpensWhileNaming)
{
    const juce::Rectangle<int> place (44, 68, 250, 30);
    for (const float scale : scales)
        for (const bool dark : { false, true })
        {
            const auto label = scaleName (scale) + (dark ? "-dark" : "-light");
            SCOPED_TRACE (label.toStdString());
            if (processor.theme.isDark() != dark)
                processor.theme.flip();
            auto& e = open (scale);
            holdClock();
            ASSERT_EQ (e.look.dark, dark);

            e.targets.choose (SavedTargets::saveItem, {});
            ASSERT_TRUE (e.targets.nameEditor.isVisible());
            EXPECT_EQ (e.targets.nameEditor.getBounds().toString(), place.toString());

            clickCentre (e.optionsToggle);
            ASSERT_TRUE (e.optionsOpen);
            ASSERT_TRUE (e.targets.nameEditor.isVisible()) << "the click leaves the field open";
            EXPECT_TRUE (e.targets.nameEditor.hasKeyboardFocus (true));
            EXPECT_EQ (e.targets.nameEditor.getBounds().toString(), place.toString())
                << "laying out again leaves the field where it is";

            // On the screen: the focused outline along the field's top edge, the panel colour inside.
            const auto image = show ("naming-" + label);
            const auto& palette = e.look.palette;
            EXPECT_TRUE (near (at (image, 160.5f, (float) place.getY() + 0.5f), palette.accent, 8));
            EXPECT_TRUE (
                near (at (image, (float) place.getRight() - 12.0f, (float) place.getCentreY()), palette.panel));

            press (e, juce::KeyPress::escapeKey);
            EXPECT_FALSE (e.targets.nameEditor.isVisible());
        }
}

// Two windows on the same folder: each sees what the other saved when its menu opens.
TEST_F (Library, TwoInstancesShareTheFolder)
{
    auto& e = open();
    holdClock();
    CorvanelProcessor other;
    CorvanelEditor otherEditor (other);
    otherEditor.stopTimer();
    save (e, "First");
    otherEditor.targets.choose (SavedTargets::saveItem, {});
    otherEditor.targets.nameEditor.setText ("Second");
    otherEditor.targets.finishSave (true);
    EXPECT_EQ (names (e), std::vector<std::string> ({ "First", "Second" }));
    EXPECT_EQ (names (otherEditor), std::vector<std::string> ({ "First", "Second" }));
}
} // namespace
