/*
 * Lets the user pick, save, delete and reveal target curves kept as files in one folder. showMenu
 * lists the folder and hands the answer to choose, which applies an entry or starts another
 * action. Saving takes two steps: startSave opens the name field, and the field's own callbacks
 * end it through finishSave. The folder is read anew for each menu, and the processor's reference
 * name ties the curve in use to its file.
 */
#include "editor/SavedTargets.h"

#include "family/ui/FamilyFont.h"
#include "picture/WindowLayout.h"
#include "plugin/PluginProcessor.h"

#include <filesystem>

SavedTargets::SavedTargets (CorvanelProcessor& processorIn, Window& windowIn, juce::Component& parentIn)
    : processor (processorIn), window (windowIn), parent (parentIn)
{
    nameEditor.onReturnKey = [this] { finishSave (true); };
    nameEditor.onEscapeKey = [this] { finishSave (false); };
    nameEditor.onFocusLost = [this] { finishSave (false); };
    revealFolder = [this] (const juce::File& folder) { openInFileManager (folder); };
}

SavedTargets::~SavedTargets()
{
    // Collects a file manager launcher that has already finished.
    if (fileManager != nullptr)
        fileManager->isRunning();
}

std::vector<corvanel::SavedTarget> SavedTargets::entries() const
{
    const auto folder = corvanel::TargetLibrary::folder();
    if (folder.empty())
        return {};
    return corvanel::TargetLibrary::listForMode (folder, window.isSpeech());
}

// Falls back to mineName when the processor holds no name; startSave compares against the same
// constant to spot an unnamed curve.
juce::String SavedTargets::referenceName() const
{
    const auto name = processor.referenceName();
    return name.empty() ? juce::String (corvanel::mineName) : juce::String::fromUTF8 (name.c_str());
}

bool SavedTargets::referenceIsSaved() const
{
    namespace fs = std::filesystem;
    const auto folder = corvanel::TargetLibrary::folder();
    if (folder.empty())
        return false;
    const auto name = referenceName().toStdString();
    std::error_code error;
    const auto file = corvanel::TargetLibrary::fileFor (folder, corvanel::TargetLibrary::cleanName (name));
    // A target made outside the window may carry a name that cleaning changes; it is found by its listed name.
    return fs::is_regular_file (file, error) || corvanel::TargetLibrary::find (folder, name).has_value();
}

juce::PopupMenu SavedTargets::menu (const std::vector<corvanel::SavedTarget>& listed) const
{
    const bool onMine = window.usesOwnTarget();
    const auto inUse = processor.referenceName();

    juce::PopupMenu m;
    // Ids are the position plus one, since JUCE reports 0 for a menu closed without a choice. The
    // fixed items need ids above the number of entries, because choose tests that range first.
    for (size_t i = 0; i < listed.size(); ++i)
        m.addItem ((int) i + 1, juce::String::fromUTF8 (listed[i].name.c_str()), true,
                   onMine && listed[i].name == inUse);
    if (listed.empty())
        m.addItem (noTargetsItem, "No saved targets yet", false, false);
    m.addSeparator();
    m.addItem (learnMineItem, "Learn a target from the mix that is playing now", window.hearsSignal(), false);
    m.addItem (saveItem, "Save this target under a name...", true, false);
    m.addItem (deleteItem, "Delete \"" + referenceName() + "\"", onMine && referenceIsSaved(), false);
    m.addItem (showFolderItem, showFolderText, true, false);
    return m;
}

void SavedTargets::showMenu (juce::Component& button)
{
    // The answer comes later: it keeps the entries shown, whatever happens in the folder meanwhile. The menu
    // belongs to the window, so it answers only while the window is there.
    auto listed = entries();
    // The menu is built before the capture moves the list away, as C++17 evaluates the object of a
    // call ahead of its arguments. The ids then index the very list they were made from.
    menu (listed).showMenuAsync (
        juce::PopupMenu::Options().withTargetComponent (&button),
        [safe = juce::Component::SafePointer<juce::Component> (&parent), this, listed = std::move (listed)] (int itemId)
        {
            if (safe != nullptr)
                choose (itemId, listed);
        });
}

void SavedTargets::choose (int itemId, const std::vector<corvanel::SavedTarget>& listed)
{
    // With 4 entries, id 3 picks listed[2], while 0 from a dismissed menu goes on to the switch
    // and does nothing.
    if (itemId >= 1 && itemId <= (int) listed.size())
    {
        const auto& entry = listed[(size_t) itemId - 1];
        window.leaveShaping();
        window.useOwnTarget (entry.curve);
        window.say ("Using your target " + juce::String::fromUTF8 (entry.name.c_str()) + ".");
        parent.repaint();
        return;
    }

    switch (itemId)
    {
        case learnMineItem:
            window.learnMine();
            break;
        case saveItem:
            startSave();
            break;
        case deleteItem:
            deleteReference();
            break;
        case showFolderItem:
            showFolder();
            break;
        default:
            break;
    }
}

void SavedTargets::startSave()
{
    // A learned or edited curve has no name worth keeping; a saved one is offered again, to replace it.
    const auto current = referenceName();
    // A curve named "Warm (edited)" opens an empty field, "Warm" a field holding that name.
    const bool unnamed = current == corvanel::mineName || current.endsWithIgnoreCase ("(edited)");
    nameEditor.setText (unnamed ? juce::String() : current, juce::dontSendNotification);
    nameEditor.setBounds (layoutAt (parent.getWidth(), parent.getHeight()).nameField);
    nameEditor.setVisible (true);
    nameEditor.toFront (true);
    // JUCE gives focus only to a component that is showing, so this follows setVisible. Losing it
    // later cancels the save.
    nameEditor.grabKeyboardFocus();
    window.say (namePromptMessage);
    parent.repaint();
}

void SavedTargets::finishSave (bool commit)
{
    if (!nameEditor.isVisible())
        return;
    const auto name = corvanel::TargetLibrary::cleanName (nameEditor.getText().toStdString());
    // Hiding takes the focus away, which calls here again: the field is hidden by then, so that call does nothing.
    nameEditor.setVisible (false);
    parent.repaint();
    if (!commit)
        return;
    // The test is on the cleaned name, so text that cleaning reduces to nothing is refused as
    // well.
    if (name.empty())
    {
        window.say (needsNameMessage);
        return;
    }

    // The curve is taken at commit time, not when the field opened. It gets the name before both
    // save and useOwnTarget, so the file and the curve in use agree on it.
    auto curve = window.curveInUse();
    curve.name = name;
    const auto folder = corvanel::TargetLibrary::folder();
    // Failure returns before useOwnTarget, so the curve in use stays as it was.
    if (folder.empty() || !corvanel::TargetLibrary::save (folder, name, curve, window.isSpeech()))
    {
        window.say (saveFailedMessage);
        return;
    }
    window.useOwnTarget (curve);
    window.say ("Saved as " + juce::String::fromUTF8 (name.c_str()) + ". It is in My targets, in every project.");
}

void SavedTargets::deleteReference()
{
    namespace fs = std::filesystem;
    const auto folder = corvanel::TargetLibrary::folder();
    if (!folder.empty())
    {
        const auto name = referenceName().toStdString();
        std::error_code error;
        const auto file = corvanel::TargetLibrary::fileFor (folder, corvanel::TargetLibrary::cleanName (name));
        // remove gives false both on an error and when no such file exists, so a target whose file
        // name differs from its cleaned name is then looked up by its listed name.
        if (!fs::remove (file, error))
            corvanel::TargetLibrary::remove (folder, name);
    }
    // The curve stays in use; only the file goes.
    window.say (deletedMessage);
    parent.repaint();
}

void SavedTargets::showFolder()
{
    const auto folder = corvanel::TargetLibrary::folder();
    if (folder.empty())
        return;
    std::error_code error;
    // The folder may not exist before the first save, so it is made before being shown; one
    // already there is no error.
    std::filesystem::create_directories (folder, error);
    if (revealFolder)
        revealFolder (juce::File (juce::String::fromUTF8 (folder.string().c_str())));
}

void SavedTargets::openInFileManager (const juce::File& folder)
{
#if JUCE_LINUX || JUCE_BSD
    // The desktop's opener with the path as one argument, never through a shell; when there is none, nothing opens
    // and nothing is said.
    auto launcher = std::make_unique<juce::ChildProcess>();
    // Flags of 0 leave the child's output uncaptured. The launcher is kept after a successful
    // start so that its end can be collected later.
    if (launcher->start (juce::StringArray{ "xdg-open", folder.getFullPathName() }, 0))
        fileManager = std::move (launcher);
#else
    folder.startAsProcess();
#endif
}

void SavedTargets::collectFileManager()
{
    // isRunning only polls, so this call does not wait; a launcher still running is left for a
    // later call.
    if (fileManager != nullptr && !fileManager->isRunning())
        fileManager.reset();
}

void SavedTargets::styleNameField (const family::FamilyPalette& p)
{
    nameEditor.setTextToShowWhenEmpty ("Name this target", p.textDim);
    nameEditor.setFont (family::familyFont (14.0f, true));
    nameEditor.setIndents (10, 5);
    nameEditor.setColour (juce::TextEditor::backgroundColourId, p.panel);
    nameEditor.setColour (juce::TextEditor::outlineColourId, p.accent);
    nameEditor.setColour (juce::TextEditor::focusedOutlineColourId, p.accent);
    nameEditor.setColour (juce::CaretComponent::caretColourId, p.accent);
    nameEditor.setColour (juce::TextEditor::textColourId, p.text);
    // The text colour set above applies to text entered from then on; text already in the field
    // needs this call to follow a new palette.
    nameEditor.applyColourToAllText (p.text);
}
