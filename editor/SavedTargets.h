#pragma once

#include "analysis/Curves.h"
#include "family/ui/FamilyPalette.h"
#include "library/TargetLibrary.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

class CorvanelProcessor;

/** "My targets": the menu of the user's saved targets for the current mode, naming and saving the target in use,
    deleting the saved file of the one in use, and showing the folder. It reads and sets the processor's own target
    ("Mine") and answers on the window's message line.

    Message thread only. The name field is a child of the window, which adds it among its controls and lays it out
    where naming opens it. */
class SavedTargets
{
public:
    // What the menu needs of the window around it.
    struct Window
    {
        virtual ~Window() = default;
        virtual bool isSpeech() const = 0;
        // Whether the target in use is the user's own (the "Mine" choice).
        virtual bool usesOwnTarget() const = 0;
        // Whether the analysis hears something, which learning a target needs.
        virtual bool hearsSignal() const = 0;
        // The curve of the target in use.
        virtual corvanel::Curve curveInUse() const = 0;
        // The curve becomes the user's own target and the target choice moves to it.
        virtual void useOwnTarget (const corvanel::Curve& curve) = 0;
        virtual void learnMine() = 0;
        virtual void leaveShaping() = 0;
        virtual void say (const juce::String& text) = 0;
    };

    static constexpr int noTargetsItem = 1000, learnMineItem = 500, saveItem = 501, deleteItem = 502,
                         showFolderItem = 503;

    static constexpr const char* namePromptMessage = "Type a name and press Return.";
    static constexpr const char* needsNameMessage = "A target needs a name.";
    static constexpr const char* saveFailedMessage = "Could not save it. Is the folder writable?";
    static constexpr const char* deletedMessage = "Deleted. The target in use stays until you pick another.";
#if JUCE_MAC
    static constexpr const char* showFolderText = "Show the saved targets in the Finder";
#else
    static constexpr const char* showFolderText = "Show the saved targets in the file manager";
#endif

    SavedTargets (CorvanelProcessor& processor, Window& window, juce::Component& parent);
    ~SavedTargets();

    /** Lists the saved targets of the current mode and shows the menu below the given button; its answer arrives
        later, with the entries it listed. */
    void showMenu (juce::Component& button);

    // The saved targets of the current mode, read from the folder now.
    std::vector<corvanel::SavedTarget> entries() const;

    // The menu for those entries, in the current state of the window.
    juce::PopupMenu menu (const std::vector<corvanel::SavedTarget>& entries) const;

    /** Does what the menu's item itemId says; entries are those the menu listed. JUCE's menus answer
        asynchronously, so tests call this. */
    void choose (int itemId, const std::vector<corvanel::SavedTarget>& entries);

    /** Ends the naming of a target: Return saves, Escape and a lost focus cancel. Only the first of several calls
        does anything. */
    void finishSave (bool commit);

    // The name field's colours come from the palette, so they follow the theme.
    void styleNameField (const family::FamilyPalette& palette);

    // Collects a file manager that has finished; the window's tick calls it.
    void collectFileManager();

    // The target in use's name, or "Mine" when it has none.
    juce::String referenceName() const;

    juce::TextEditor nameEditor;

    /** Opens a folder in the desktop's file manager. Tests replace it, so that no file manager starts. */
    std::function<void (const juce::File&)> revealFolder;

private:
    // Whether the target in use has a saved file that Delete would remove.
    bool referenceIsSaved() const;
    void startSave();
    void deleteReference();
    void showFolder();
    void openInFileManager (const juce::File& folder);

    CorvanelProcessor& processor;
    Window& window;
    juce::Component& parent;

    // The file manager last started; kept so that its exit is collected.
    std::unique_ptr<juce::ChildProcess> fileManager;
};
