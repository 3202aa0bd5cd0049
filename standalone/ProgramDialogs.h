#pragma once

#include "family/ui/FamilyLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// The program's own dialogs: at the window's scale and in its theme, where JUCE's stock ones would be at scale 1 and
// in its dark look.
namespace qmz::standalone
{
/** A dialog's content at the window's scale and in its theme: the content inside, transformed, on the
    palette's background. */
class ScaledContent : public juce::Component
{
public:
    ScaledContent (std::unique_ptr<juce::Component> contentIn, family::FamilyLookAndFeel& lookIn, float scaleIn)
        : content (std::move (contentIn)), look (lookIn)
    {
        setLookAndFeel (&look);
        addAndMakeVisible (*content);
        content->setTransform (juce::AffineTransform::scale (scaleIn));
        setSize (juce::roundToInt ((float) content->getWidth() * scaleIn),
                 juce::roundToInt ((float) content->getHeight() * scaleIn));
    }

    ~ScaledContent() override { setLookAndFeel (nullptr); }

    void paint (juce::Graphics& g) override { g.fillAll (look.palette.backgroundBottom); }

private:
    std::unique_ptr<juce::Component> content;
    family::FamilyLookAndFeel& look;
};

/** Replace an existing file? Two buttons, no icon, the answer given once. */
class ReplaceQuestion : public juce::Component
{
public:
    ReplaceQuestion (const juce::File& existing, std::function<void (bool)> doneIn) : done (std::move (doneIn))
    {
        message.setText (existing.getFullPathName() + " already exists. Replace it with the export?",
                         juce::dontSendNotification);
        message.setFont (family::familyFont (14.0f, false));
        message.setJustificationType (juce::Justification::topLeft);
        addAndMakeVisible (message);
        for (auto* b : { &replaceButton, &cancelButton })
            addAndMakeVisible (b);
        replaceButton.onClick = [this] { answer (true); };
        cancelButton.onClick = [this] { answer (false); };
        setSize (460, 130);
    }

    ~ReplaceQuestion() override
    {
        // Closed by its window's button: the answer is no.
        if (done)
            done (false);
    }

    void resized() override
    {
        auto area = getLocalBounds().reduced (16);
        auto buttons = area.removeFromBottom (30);
        cancelButton.setBounds (buttons.removeFromRight (96));
        buttons.removeFromRight (8);
        replaceButton.setBounds (buttons.removeFromRight (96));
        message.setBounds (area);
    }

    juce::Label message;
    juce::TextButton replaceButton{ "Replace" }, cancelButton{ "Cancel" };

private:
    void answer (bool replace)
    {
        auto callback = std::exchange (done, nullptr);
        if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
            window->exitModalState (replace ? 1 : 0);
        if (callback)
            callback (replace);
    }

    std::function<void (bool)> done;
};

/** A file to open or to write, where the system has no file dialog of its own: JUCE's file browser inside the
    program's own dialog, so that it takes the window's scale and theme. Replacing a file is asked afterwards,
    by the export itself. */
class FileChoice : public juce::Component, private juce::FileBrowserListener
{
public:
    FileChoice (bool saving, const juce::File& start, const juce::String& patterns,
                std::function<void (const juce::File&)> doneIn)
        : filter (patterns, "*", "Audio files")
        , browser ((saving ? juce::FileBrowserComponent::saveMode : juce::FileBrowserComponent::openMode) |
                       juce::FileBrowserComponent::canSelectFiles,
                   start, &filter, nullptr)
        , chooseButton (saving ? "Export" : "Open")
        , done (std::move (doneIn))
    {
        addAndMakeVisible (browser);
        addAndMakeVisible (chooseButton);
        addAndMakeVisible (cancelButton);
        browser.addListener (this);
        chooseButton.onClick = [this] { answer (browser.getSelectedFile (0)); };
        cancelButton.onClick = [this] { answer ({}); };
        setSize (620, 440);
    }

    ~FileChoice() override
    {
        browser.removeListener (this);
        if (done)
            done ({});
    }

    void resized() override
    {
        auto area = getLocalBounds().reduced (12);
        auto buttons = area.removeFromBottom (30);
        area.removeFromBottom (8);
        cancelButton.setBounds (buttons.removeFromRight (96));
        buttons.removeFromRight (8);
        chooseButton.setBounds (buttons.removeFromRight (96));
        browser.setBounds (area);
    }

private:
    void selectionChanged() override {}
    void fileClicked (const juce::File&, const juce::MouseEvent&) override {}
    void fileDoubleClicked (const juce::File& f) override { answer (f); }
    void browserRootChanged (const juce::File&) override {}

    void answer (const juce::File& chosen)
    {
        auto callback = std::exchange (done, nullptr);
        if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
            window->exitModalState (0);
        if (callback)
            callback (chosen);
    }

    juce::WildcardFileFilter filter;
    juce::FileBrowserComponent browser;
    juce::TextButton chooseButton, cancelButton{ "Cancel" };
    std::function<void (const juce::File&)> done;
};
} // namespace qmz::standalone
