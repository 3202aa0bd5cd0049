/*
 * Lays a bar of controls over the processor's own editor and ties both to the player, the settings
 * and the two background jobs. Opening a recording hands its reader to the player and keeps the
 * path in loaded; Learn, export and the still picture open the file again from that path. What
 * other threads have to say arrives through a 30 Hz timer, which collects read errors, the
 * export's progress and the finished flags, then joins and deletes a job that is done. The state
 * of the buttons is not tracked by hand: refreshControls derives it from the player and the jobs
 * after an action and on each tick.
 */
#include "standalone/ProgramView.h"

#include "analysis/Verdict.h"
#include "editor/CorvanelEditor.h"
#include "family/IoStage.h"
#include "family/ui/FamilyFont.h"
#include "family/ui/IoStrip.h"
#include "family/ui/ScalingEditor.h"
#include "offline/FileLearn.h"
#include "offline/Messages.h"
#include "offline/Playback.h"
#include "offline/Processing.h"
#include "plugin/ParameterIds.h"
#include "standalone/ProgramDialogs.h"
#include "standalone/ProgramJobs.h"
#include "standalone/ReferenceTarget.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <sstream>

namespace qmz::standalone
{
namespace
{
    constexpr const char* noFileMessage =
        "Open a recording first: Open..., drop a file on the window, or name one on the command line.";

    // The offline reader's notes about a file (a header that disagreed with the file), as one line.
    juce::String notesOf (const std::ostringstream& notes)
    {
        // Trimming comes first so that a closing line break leaves nothing behind; the breaks in
        // between become spaces, "a\nb" giving "a b".
        return fromStd (notes.str()).trim().replaceCharacters ("\r\n", "  ");
    }

    float rawValue (CorvanelProcessor& p, const char* id)
    {
        // The value is in the parameter's own units, not 0 to 1. JUCE returns null for an id it
        // does not know, so the id has to be one of the processor's parameters.
        return p.parameters.getRawParameterValue (id)->load();
    }

    int choice (CorvanelProcessor& p, const char* id, int count)
    {
        // count is the number of choices the parameter offers, 4 for both tol and avg in this
        // file; it has to follow if a choice is added.
        return family::choiceIndex (p.parameters.getRawParameterValue (id), count);
    }

    void copyAnalysis (corvanel::MixSpectrum& to, const corvanel::MixSpectrum& from)
    {
        // These four members are all that is carried over. Anything else in the target keeps its
        // value, so a new member that the display draws from has to be added here too.
        to.sampleRate = from.sampleRate;
        to.smoothed = from.smoothed;
        to.history = from.history;
        to.bandHistory = from.bandHistory;
    }

    // A component of type T inside c (c itself included), as the shell nests them.
    template <typename T>
    T* findInside (juce::Component& c)
    {
        // Searches depth first, the component itself before its children, so the first match in
        // child order wins. The result is null when there is none, and the callers test for that.
        if (auto* found = dynamic_cast<T*> (&c))
            return found;
        for (auto* child : c.getChildren())
            if (auto* found = findInside<T> (*child))
                return found;
        return nullptr;
    }

    constexpr const char* asItIs = "Loudness as it is";
    // In the order of corvanel::loudnessGoalNames().
    constexpr const char* namedTargetItems[] = { "Podcast: -16 LUFS, -1 dBTP", "Streaming: -14 LUFS, -1 dBTP",
                                                 "Broadcast: -23 LUFS, -1 dBTP", "ATSC: -24 LUFS, -2 dBTP" };

    // The product's editor inside whatever shell the processor wraps it in.
    CorvanelEditor* findProductEditor (juce::Component& c)
    {
        return findInside<CorvanelEditor> (c);
    }

    // What differs in the program from a host: no other tracks and no host's own bypass, and the program, not a
    // host, keeps everything in time with the suppressor's delay. The plug-in's own texts stay as they are.
    constexpr const char* programBypassHelp =
        "Bypass: plays the recording as it is, without QM Zuvavu, in time with the processed sound: switch it on "
        "and off to hear what the plan does (A/B). Export always writes the processed sound.";
    constexpr const char* programSuppressorHelp =
        "The suppressor layer: build-ups, ringing and anything that pokes out of the mix is turned down, only "
        "while it sticks out. It delays the sound by a little; the program keeps Bypass and the export in time "
        "with it.";
} // namespace

//==============================================================================
ProgramView::ProgramView (CorvanelProcessor& p, FilePlayer& playerIn, ProgramSettings& settingsIn)
    : processor (p), player (playerIn), settings (settingsIn)
{
    setLookAndFeel (&look);
    setWantsKeyboardFocus (true);

    addAndMakeVisible (bar);
    // Clicks on the bar's empty parts go through to the view, while its buttons and boxes still
    // receive theirs.
    bar.setInterceptsMouseClicks (false, true);
    for (auto* b : { &openButton, &playButton, &learnButton, &exportButton, &settingsButton, &cancelButton })
    {
        // A click on a control of the bar leaves the keyboard focus where it was, so the space bar
        // and Escape keep their meaning afterwards.
        b->setWantsKeyboardFocus (false);
        bar.addAndMakeVisible (b);
    }
    cancelButton.setVisible (false);
    loopButton.setWantsKeyboardFocus (false);
    loopButton.setToggleState (player.isLooping(), juce::dontSendNotification);
    bar.addAndMakeVisible (loopButton);
    atPositionButton.setWantsKeyboardFocus (false);
    bar.addAndMakeVisible (atPositionButton);
    liveInputButton.setWantsKeyboardFocus (false);
    liveInputButton.setToggleState (player.isLiveInput(), juce::dontSendNotification);
    bar.addAndMakeVisible (liveInputButton);

    positionBar.setSliderStyle (juce::Slider::LinearHorizontal);
    positionBar.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    positionBar.setWantsKeyboardFocus (false);
    positionBar.setRange (0.0, 1.0);
    // This seeks when the user moves the bar. The timer moves it too, but with
    // dontSendNotification, otherwise each tick would seek the player to where it already is.
    positionBar.onValueChange = [this] { player.seek (positionBar.getValue()); };
    bar.addAndMakeVisible (positionBar);

    timeLabel.setJustificationType (juce::Justification::centred);
    timeLabel.setFont (family::familyFont (15.0f, false));
    messageLabel.setFont (family::familyFont (14.0f, false));
    bar.addAndMakeVisible (timeLabel);
    messageLabel.setJustificationType (juce::Justification::centredLeft);
    bar.addAndMakeVisible (messageLabel);
    bar.addChildComponent (progressBar);

    loudnessBox.addItem (asItIs, 1);
    // Item ids are the goal's index plus 2, since 1 is taken by the item that changes nothing;
    // exportLoudness subtracts the 2 again. The loop runs over the goal names but reads
    // namedTargetItems, so a goal added to the names needs its text in that array, at the same
    // place.
    for (int i = 0; i < (int) corvanel::loudnessGoalNames().size(); ++i)
        loudnessBox.addItem (namedTargetItems[i], i + 2);
    loudnessBox.setSelectedId (1, juce::dontSendNotification);
    // A number typed in is a target in LUFS too.
    loudnessBox.setEditableText (true);
    loudnessBox.setWantsKeyboardFocus (false);
    loudnessBox.setTooltip ("The loudness of the export: as it is, a delivery's target, or a number of LUFS typed in "
                            "(true peak at most -1 dBTP).");
    // Whether the limiter button is enabled depends on the choice here, so it is worked out again
    // at once.
    loudnessBox.onChange = [this] { refreshControls(); };
    bar.addAndMakeVisible (loudnessBox);
    limiterButton.setToggleState (true, juce::dontSendNotification);
    limiterButton.setWantsKeyboardFocus (false);
    limiterButton.setTooltip ("Hold the true-peak ceiling with a limiter (5 ms look-ahead), so that the target is "
                              "met; off, the gain stops where the true peak reaches the ceiling.");
    bar.addAndMakeVisible (limiterButton);

    openButton.setTooltip ("Open a recording: WAV, AIFF, FLAC, Ogg Vorbis or MP3 (or drop one on the window).");
    playButton.setTooltip ("Play or pause the recording through the plug-in (space bar).");
    loopButton.setTooltip ("Start again from the beginning at the end of the recording.");
    learnButton.setTooltip ("Make the plan at once from the whole recording (or, with At play position, from ten "
                            "seconds of it from there).");
    atPositionButton.setTooltip ("Learn from ten seconds of the recording from the play position, as Learn in the "
                                 "window does, instead of from the whole recording.");
    liveInputButton.setTooltip ("Live input: the microphone through the plug-in to the output, instead of the "
                                "recording, with the total latency in the line below. Learn in the window learns "
                                "from what it hears. Choose Live under Options for the shortest latency.");
    exportButton.setTooltip ("Write the whole recording through the plug-in, as set now, to a new file.");
    settingsButton.setTooltip ("Choose the sound device (ALSA or JACK), or play live input instead of the file.");

    openButton.onClick = [this] { showOpenMenu(); };
    playButton.onClick = [this] { togglePlay(); };
    loopButton.onClick = [this] { player.setLooping (loopButton.getToggleState()); };
    liveInputButton.onClick = [this] { setLiveInput (liveInputButton.getToggleState()); };
    learnButton.onClick = [this] { learnFromFile(); };
    exportButton.onClick = [this] { chooseAndExport(); };
    settingsButton.onClick = [this]
    {
        // The settings dialog belongs to whoever sets this callback; until it is set the button
        // does nothing.
        if (showAudioSettings)
            showAudioSettings();
    };
    cancelButton.onClick = [this] { cancelExport(); };

    // The system's own file dialog where there is one; else the program's, at the window's scale and theme.
    chooseOpenFile = [this] (const juce::File& start, std::function<void (const juce::File&)> done)
    {
        const juce::String patterns ("*.wav;*.aif;*.aiff;*.flac;*.ogg;*.mp3");
        if (!juce::FileChooser::isPlatformDialogAvailable())
        {
            // A cancelled choice still calls done, with an empty File, on this way as on the
            // system dialog's. The callers compare with juce::File() before they act.
            launchDialog (std::make_unique<FileChoice> (false, start, patterns, std::move (done)), "Open a recording");
            return;
        }
        // The chooser is a member because an asynchronous juce::FileChooser has to live until its
        // callback has run; a local one would be gone when this function returns.
        chooser = std::make_unique<juce::FileChooser> ("Open a recording", start, patterns);
        chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [done] (const juce::FileChooser& c) { done (c.getResult()); });
    };
    chooseExportFile = [this] (const juce::File& suggested, std::function<void (const juce::File&)> done)
    {
        // The list is the one for opening without mp3, which can be read here but is not among the
        // names exportTo accepts.
        const juce::String patterns ("*.wav;*.aif;*.aiff;*.flac;*.ogg");
        if (!juce::FileChooser::isPlatformDialogAvailable())
        {
            launchDialog (std::make_unique<FileChoice> (true, suggested, patterns, std::move (done)),
                          "Export the corrected recording");
            return;
        }
        chooser = std::make_unique<juce::FileChooser> ("Export the corrected recording", suggested, patterns);
        chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                              [done] (const juce::FileChooser& c) { done (c.getResult()); });
    };
    chooseReferenceFiles = [this] (const juce::File& start, std::function<void (const juce::Array<juce::File>&)> done)
    {
        // Several files can be picked here, which FileChoice does not offer, so this goes through
        // juce::FileChooser whether or not the system has a dialog of its own.
        chooser = std::make_unique<juce::FileChooser> ("Make a target from these recordings", start,
                                                       "*.wav;*.aif;*.aiff;*.flac;*.ogg;*.mp3");
        chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles |
                                  juce::FileBrowserComponent::canSelectMultipleItems,
                              [done] (const juce::FileChooser& c) { done (c.getResults()); });
    };
    confirmReplace = [this] (const juce::File& existing, std::function<void (bool)> done)
    {
        // The answer comes later, and also when the window is merely closed: the question's
        // destructor then calls done with false.
        launchDialog (std::make_unique<ReplaceQuestion> (existing, std::move (done)),
                      "Replace " + existing.getFileName() + "?");
    };

    // The view owns the editor from here on. It can be null when the processor offers none, which
    // is why later uses test it first.
    editor.reset (processor.createEditorIfNeeded());
    if (editor != nullptr)
    {
        addAndMakeVisible (*editor);
        if (auto* strip = findInside<family::IoStrip> (*editor))
            strip->bypassButton.setTooltip (programBypassHelp);
        if (auto* e = findProductEditor (*editor))
            e->supToggle.setTooltip (programSuppressorHelp);
    }
    // Sets the window's first size, which also runs resized and places the bar and the editor.
    fitToEditor();

    followTheme();
    // Live input started from the last run: the line gives its latency (the timer keeps it up to date).
    say (player.isLiveInput() ? liveInputText() : juce::String (noFileMessage));
    refreshControls();
    // Started at the end, when the editor, the theme and the callbacks are in place for the first
    // tick.
    startTimerHz (30);
}

ProgramView::~ProgramView()
{
    // An export still running is cancelled: its temporary file goes with it. A Learn is waited for.
    job = nullptr;
    // Deleting the job runs its destructor, which stops the thread. Both jobs go first, before the
    // parts of the window they report to.
    learnJob = nullptr;
    // The entries are safe pointers, null for a dialog that has closed, and deleting null does
    // nothing. Open ones must go while this view is whole: their content refers to look, and from
    // its destructor it may still call back into the view with a "no".
    for (auto& dialog : dialogs)
        delete dialog.getComponent();
    editor = nullptr;
    setLookAndFeel (nullptr);
}

float ProgramView::barScale() const noexcept
{
    // The scale is held at 1 or above, so an editor at 0.75 keeps a bar at full size while one at
    // 1.5 gets a bar at 1.5. Without an editor, or with one that is not a ScalingEditor, it is 1.
    if (const auto* shell = dynamic_cast<const family::ScalingEditor*> (editor.get()))
        return juce::jmax (1.0f, shell->currentScale());
    return 1.0f;
}

juce::DialogWindow* ProgramView::launchDialog (std::unique_ptr<juce::Component> content, const juce::String& title)
{
    juce::DialogWindow::LaunchOptions o;
    o.dialogTitle = title;
    // The dialog window owns the content, wrapped so that it is drawn at the bar's present scale.
    // The scale is taken once, so a dialog already open does not follow a later change.
    o.content.setOwned (new ScaledContent (std::move (content), look, barScale()));
    o.componentToCentreAround = this;
    o.dialogBackgroundColour = look.palette.backgroundBottom;
    o.escapeKeyTriggersCloseButton = true;
    o.useNativeTitleBar = true;
    o.resizable = false;
    auto* dialog = o.launchAsync();
    // Entries of dialogs closed since the last launch are dropped here, which keeps the list from
    // growing over a long session.
    dialogs.erase (std::remove_if (dialogs.begin(), dialogs.end(), [] (const auto& d) { return d == nullptr; }),
                   dialogs.end());
    dialogs.emplace_back (dialog);
    // The pointer is for use, not ownership: a window launched this way deletes itself when it is
    // dismissed.
    return dialog;
}

void ProgramView::followTheme()
{
    // dark remembers the theme that was applied; the timer compares it with the processor's and
    // calls this again when they differ.
    dark = processor.theme.isDark();
    look.setDark (dark);
    // What the dialogs and the device chooser in them draw with JUCE's own code, in the palette's colours
    // rather than JUCE's dark scheme.
    const auto& p = look.palette;
    look.setColour (juce::ResizableWindow::backgroundColourId, p.backgroundBottom);
    look.setColour (juce::ComboBox::backgroundColourId, p.panel);
    look.setColour (juce::ComboBox::textColourId, p.text);
    look.setColour (juce::ComboBox::outlineColourId, p.textDim);
    look.setColour (juce::ComboBox::arrowColourId, p.textDim);
    look.setColour (juce::PopupMenu::backgroundColourId, p.panel);
    look.setColour (juce::PopupMenu::textColourId, p.text);
    look.setColour (juce::PopupMenu::highlightedBackgroundColourId, p.accent);
    look.setColour (juce::PopupMenu::highlightedTextColourId, p.onAccent);
    look.setColour (juce::ListBox::backgroundColourId, p.panel);
    look.setColour (juce::ListBox::textColourId, p.text);
    look.setColour (juce::ListBox::outlineColourId, p.line);
    look.setColour (juce::ToggleButton::textColourId, p.text);
    look.setColour (juce::ToggleButton::tickColourId, p.accent);
    look.setColour (juce::ToggleButton::tickDisabledColourId, p.textDim);
    look.setColour (juce::Label::textColourId, p.text);
    look.setColour (juce::FileBrowserComponent::currentPathBoxBackgroundColourId, p.panel);
    look.setColour (juce::FileBrowserComponent::currentPathBoxTextColourId, p.text);
    look.setColour (juce::FileBrowserComponent::currentPathBoxArrowColourId, p.textDim);
    look.setColour (juce::FileBrowserComponent::filenameBoxBackgroundColourId, p.panel);
    look.setColour (juce::FileBrowserComponent::filenameBoxTextColourId, p.text);
    look.setColour (juce::DirectoryContentsDisplayComponent::highlightColourId, p.accent);
    look.setColour (juce::DirectoryContentsDisplayComponent::textColourId, p.text);
    look.setColour (juce::DirectoryContentsDisplayComponent::highlightedTextColourId, p.onAccent);
    // The time and the answers read as text, not as the dimmed captions of the look.
    for (auto* label : { &timeLabel, &messageLabel })
        label->setColour (juce::Label::textColourId, look.palette.text);
    progressBar.setColour (juce::ProgressBar::backgroundColourId, look.palette.line);
    progressBar.setColour (juce::ProgressBar::foregroundColourId, look.palette.accent);
    // The loudness box takes its text like the answers beside it, on the panel's fill.
    loudnessBox.setColour (juce::ComboBox::backgroundColourId, look.palette.panel);
    loudnessBox.setColour (juce::ComboBox::textColourId, look.palette.text);
    loudnessBox.setColour (juce::ComboBox::outlineColourId, look.palette.line);
    loudnessBox.setColour (juce::ComboBox::arrowColourId, look.palette.textDim);
    loudnessBox.setColour (juce::ComboBox::focusedOutlineColourId, look.palette.accent);
    // Setting colours on a look and feel tells no component about it. This call passes the change
    // down to the children, so that those which keep colours of their own take them up.
    sendLookAndFeelChange();
    repaint();
}

void ProgramView::fitToEditor()
{
    // The width is the larger of the editor's and the bar's need. At scale 1.5 an editor 1500 wide
    // gives 1680, because 1120 * 1.5 is more. Without an editor the window is 1120 wide and just
    // the bar high.
    const float scale = barScale();
    const int width = editor != nullptr ? editor->getWidth() : 1000;
    const int height = editor != nullptr ? editor->getHeight() : 0;
    // The bar keeps room for every control and a position bar when the editor is scaled down.
    setSize (juce::jmax (width, juce::roundToInt (1120.0f * scale)),
             juce::roundToInt ((float) barHeight * scale) + height);
}

void ProgramView::childBoundsChanged (juce::Component* child)
{
    // resized moves the bar as well as the editor, and both moves arrive here. Reacting to the
    // editor alone, and setting a size that is then already right, lets the chain of resized and
    // fitToEditor come to rest.
    if (child == editor.get())
        fitToEditor();
}

void ProgramView::resized()
{
    // The bar is laid out at its own size and drawn at the window's scale, so that its text and buttons are as
    // large as the plug-in window's under them.
    const float scale = barScale();
    bar.setTransform (juce::AffineTransform::scale (scale));
    // The width is divided by the scale since the transform multiplies it again: a window 1680
    // wide at 1.5 gives the bar 1120 units, the least that fitToEditor allows for.
    bar.setBounds (0, 0, juce::roundToInt ((float) getWidth() / scale), barHeight);
    if (editor != nullptr)
        editor->setTopLeftPosition (0, juce::roundToInt ((float) barHeight * scale));
    layOutBar (bar.getLocalBounds());
}

void ProgramView::layOutBar (juce::Rectangle<int> area)
{
    // Fixed widths are cut from the left and from the right, and the position bar takes what
    // remains. At 1120 units the margins leave 1104, the left group takes 334 and the right one
    // 644, so 126 remain. A wider button or a new one comes out of that, unless the minimum width
    // in fitToEditor grows with it.
    auto controls = area.removeFromTop (controlsHeight).reduced (8, 6);
    const int gap = 6;
    openButton.setBounds (controls.removeFromLeft (86));
    controls.removeFromLeft (gap);
    playButton.setBounds (controls.removeFromLeft (72));
    controls.removeFromLeft (gap);
    loopButton.setBounds (controls.removeFromLeft (66));
    controls.removeFromLeft (gap);
    liveInputButton.setBounds (controls.removeFromLeft (92));
    settingsButton.setBounds (controls.removeFromRight (122));
    controls.removeFromRight (gap);
    exportButton.setBounds (controls.removeFromRight (90));
    controls.removeFromRight (gap);
    learnButton.setBounds (controls.removeFromRight (160));
    controls.removeFromRight (gap);
    atPositionButton.setBounds (controls.removeFromRight (136));
    controls.removeFromRight (gap);
    timeLabel.setBounds (controls.removeFromRight (112));
    positionBar.setBounds (controls);

    auto line = area.reduced (8, 2);
    limiterButton.setBounds (line.removeFromRight (80));
    loudnessBox.setBounds (line.removeFromRight (210).reduced (0, 1));
    line.removeFromRight (gap);
    cancelButton.setBounds (line.removeFromRight (80));
    line.removeFromRight (gap);
    // The progress bar gets half of what is left, but at most 320; at 1120 units that is 320 of
    // 722, leaving 402 for the message. The space stays reserved while the progress bar is hidden,
    // so the message does not jump when an export starts.
    progressBar.setBounds (line.removeFromRight (juce::jmin (320, line.getWidth() / 2)).reduced (0, 2));
    messageLabel.setBounds (line);
}

void ProgramView::paint (juce::Graphics& g)
{
    g.fillAll (look.palette.backgroundBottom);
    g.setColour (look.palette.line);
    // One pixel high whatever the scale, on the last row of the bar, just above the editor's top
    // edge.
    g.fillRect (0, juce::roundToInt ((float) barHeight * barScale()) - 1, getWidth(), 1);
}

bool ProgramView::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::spaceKey)
    {
        // Returning true ends the key's way here, so the editor does not also receive the space
        // bar from this method.
        togglePlay();
        return true;
    }
    // Keys that reach the program's window while nothing has the focus: Escape still leaves a Learn.
    if (editor != nullptr)
        if (auto* e = findProductEditor (*editor))
            return e->keyPressed (key);
    return false;
}

void ProgramView::say (const juce::String& text)
{
    messageLabel.setText (text, juce::dontSendNotification);
    // The line may be too short for the text, so the tooltip holds it in full.
    messageLabel.setTooltip (text);
}

//==============================================================================
bool ProgramView::openFile (const juce::File& file)
{
    // A file that cannot be opened returns false before anything but the message line has changed:
    // the recording, its plan, the mode and the display all stay.
    std::ostringstream notes;
    std::unique_ptr<offline::InputAudio> audio;
    try
    {
        audio = offline::openInput (toPath (file), notes);
    }
    catch (const offline::ToolError& e)
    {
        say (fromStd (e.message));
        return false;
    }

    const double length = (double) audio->length / audio->sampleRate;
    // The recording says whether it is speech or music, and the mode follows, as the tool's --mode auto does. A
    // recording that cannot be read through still opens (the player says where it fails) with the mode as it is.
    std::optional<corvanel::ModeGuess> guess;
    juce::String detected;
    try
    {
        guess = offline::detectMode (*audio);
        auto grounds = fromStd (guess->reason());
        // Keeps what follows the first ": " of the reason, since the mode is already named in the
        // sentence built below. JUCE gives an empty string when there is no such mark.
        grounds = grounds.fromFirstOccurrenceOf (": ", false, false);
        detected = guess->heardEnough
                       ? juce::String (guess->mode == corvanel::Mode::Speech ? " Speech" : " Music") + " detected (" +
                             grounds + "): the mode is set to it."
                       : juce::String (" Too little sound to tell speech from music: the mode is Music.");
    }
    catch (const offline::ToolError&)
    {
        // guess stays empty on this way, and that is what leaves the mode parameter alone further
        // down.
        detected = " The mode stays as it is: the recording could not be read through to tell speech from music.";
    }
    const juce::String description = file.getFileName() + ": " + (audio->channels == 1 ? "mono" : "stereo") + ", " +
                                     juce::String ((int) audio->sampleRate) + " Hz, " +
                                     fromStd (offline::clockTime (length)) + ".";
    // A plan belongs to the recording it was made for: another one starts without it, and Undo brings it back.
    const auto recent = settings.recentFiles();
    // The recording the present plan belongs to: the one open now or, just after a start, the head
    // of the recent list, as the plug-in's state is kept between runs. It has to be read before
    // rememberOpened puts the new file at that head, or the new file would be compared with
    // itself.
    const juce::File previous =
        loaded != juce::File() ? loaded : juce::File (recent.isEmpty() ? juce::String() : recent[0]);
    const bool another = previous != juce::File() && previous != file;
    juce::String planNote;
    // A plan is taken off when the recording differs, or when nothing tells which recording it
    // came from. Opening the same file again keeps it.
    if (!corvanel::isEmptyPlan (processor.plans().applied()) && (another || previous == juce::File()))
    {
        processor.clearPlanForNewMaterial();
        planNote = another ? " The plan made for " + previous.getFileName() + " is off: Undo brings it back."
                           : juce::String (" The last plan is off: Undo brings it back.");
    }
    // The mode follows the recording once the plan made for another one is off.
    if (guess)
    {
        auto* modeParameter = processor.parameters.getParameter (parameterIds::mode);
        // The host call expects 0 to 1, so the choice's index, 1 for speech and 0 for music, is
        // converted first.
        modeParameter->setValueNotifyingHost (
            modeParameter->convertTo0to1 (guess->mode == corvanel::Mode::Speech ? 1.0f : 0.0f));
    }
    if (auto* e = editor != nullptr ? findProductEditor (*editor) : nullptr; e != nullptr && another)
    {
        e->resetDisplay();
        e->say (planNote.isEmpty() ? juce::String (graph::firstStepText) : planNote.trim());
    }

    // Taken before the next line moves the reader into the player, after which audio is null. The
    // length and the description were worked out earlier for the same reason.
    loadedRate = audio->sampleRate;
    player.load (std::move (audio));
    loaded = file;
    // A slider needs an end above its start, so a recording with no samples gets a range of a
    // millisecond.
    positionBar.setRange (0.0, juce::jmax (length, 0.001), 0.0);
    positionBar.setValue (0.0, juce::dontSendNotification);
    settings.rememberOpened (file);
    const auto note = notesOf (notes);
    // The note on the last plan comes before the detected mode: the window's switch shows the mode, and a line cut
    // short keeps its start.
    say ((note.isEmpty() ? description : description + " " + note) + planNote + detected);
    // Has to follow the load and the new value of loaded: it asks the player for a file and reads
    // the recording from that path.
    showWithoutDevice();
    // The title goes to the window around the view. Without a parent the top-level component is
    // the view itself, and its name is left alone.
    if (auto* top = getTopLevelComponent(); top != nullptr && top != this)
        top->setName ("QM Zuvavu - " + file.getFileName());
    refreshControls();
    return true;
}

void ProgramView::showWithoutDevice()
{
    auto* e = editor != nullptr ? findProductEditor (*editor) : nullptr;
    // With a device running, the display is left to the playing sound. This way is for a window
    // that has a file and an editor but nothing to play through.
    if (e == nullptr || player.isRunning() || !player.hasFile())
        return;
    try
    {
        // The end of the recording, as the tool's --picture shows it, through a processor of its own with this
        // one's settings and plan, so that After and the plan's curve are there too.
        std::ostringstream notes;
        auto in = offline::openInput (toPath (loaded), notes);
        // Rendering through a second processor leaves the state of the one in use undisturbed. It
        // takes the settings and the plan as a block of state, before it is prepared for the
        // file's rate.
        CorvanelProcessor chain;
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        chain.setStateInformation (state.getData(), (int) state.getSize());
        chain.setPlayConfigDetails (2, 2, in->sampleRate, offline::blockSize);
        chain.prepareToPlay (in->sampleRate, offline::blockSize);

        const auto tail = (std::int64_t) (showSeconds * in->sampleRate);
        // Dividing and multiplying in whole numbers moves the start down to a block's edge, so
        // slightly more than the wanted tail may be run. A recording shorter than the tail starts
        // at 0.
        const auto start = std::max<std::int64_t> (0, in->length - tail) / offline::blockSize * offline::blockSize;
        AudioTimeClock clock (in->sampleRate, true);
        juce::AudioBuffer<float> buffer (2, offline::blockSize);
        juce::MidiBuffer midi;
        for (auto pos = start; pos < in->length; pos += offline::blockSize)
        {
            const int n = (int) std::min<std::int64_t> (offline::blockSize, in->length - pos);
            // The last block is usually shorter, so the buffer's length follows n; the final true
            // keeps the memory it has instead of allocating again.
            buffer.setSize (2, n, false, false, true);
            buffer.clear();
            in->read (buffer, pos, n);
            // The chain was set up with two channels, so a mono recording is put on both.
            if (in->channels == 1)
                buffer.copyFrom (1, 0, buffer, 0, 0, n);
            chain.processBlock (buffer, midi);
            // The clock is told how many samples have gone through by the end of this block,
            // counted from start and not from the beginning of the file.
            clock.advance (pos - start + n, chain.beforeTap, &chain.afterTap);
        }
        // The reset comes before the copies, as it would otherwise wipe what they bring. The tick
        // called after them lets the editor work with the new spectra.
        e->resetDisplay();
        copyAnalysis (e->clock.beforeSpectrum, clock.before);
        copyAnalysis (e->clock.afterSpectrum, *clock.after);
        e->timerCallback();
        // That tick held (nothing new played): the marks are chosen here, as an analysed tick would.
        e->clock.picture.markProblems (juce::Time::getMillisecondCounterHiRes() / 1000.0, true,
                                       CorvanelProcessor::toleranceDb (choice (processor, parameterIds::tol, 4)));
        e->repaint();
    }
    catch (const offline::ToolError&)
    {
        // The bar has already said what is wrong with the file; the graph stays empty.
    }
}

void ProgramView::showOpenMenu()
{
    const auto open = [this]
    {
        chooseOpenFile (settings.lastFolder(),
                        [this] (const juce::File& f)
                        {
                            if (f != juce::File())
                                openFile (f);
                        });
    };
    const auto recent = settings.recentFiles();
    juce::PopupMenu menu;
    menu.addItem ("Open a recording...", open);
    menu.addItem ("Make a target from files...",
                  [this]
                  {
                      chooseReferenceFiles (settings.lastFolder(),
                                            [this] (const juce::Array<juce::File>& files)
                                            {
                                                // An empty list means that the choice was cancelled.
                                                if (!files.isEmpty())
                                                    makeTargetFrom (files);
                                            });
                  });
    if (!recent.isEmpty())
    {
        menu.addSeparator();
        menu.addSectionHeader ("Recent recordings");
    }
    // A recording that has been moved or deleted stays in the list but cannot be chosen. The path
    // is captured by value because the menu answers later, when recent no longer exists.
    for (const auto& path : recent)
        menu.addItem (juce::File (path).getFileName(), juce::File (path).existsAsFile(), false,
                      [this, path] { openFile (juce::File (path)); });
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (openButton));
}

void ProgramView::makeTargetFrom (const juce::Array<juce::File>& files)
{
    std::vector<std::filesystem::path> paths;
    for (const auto& f : files)
        paths.push_back (toPath (f));
    // The returned line is shown whatever the outcome, so success and failure take the same way to
    // the user.
    say (fromStd (makeTargetFromFiles (processor, paths)));
    if (editor != nullptr)
        if (auto* e = findProductEditor (*editor))
            e->repaint();
}

void ProgramView::togglePlay()
{
    if (!player.hasFile())
    {
        // Live input started from the last run: the line gives its latency (the timer keeps it up to date).
        say (player.isLiveInput() ? liveInputText() : juce::String (noFileMessage));
        return;
    }
    // Pausing is tested before live input and the device, so a player that is playing can be
    // paused whatever those two say.
    if (player.isPlaying())
    {
        player.setPlaying (false);
        refreshControls();
        return;
    }
    if (player.isLiveInput())
    {
        say ("Live input is playing: switch it off in the bar to hear the file.");
        return;
    }
    if (!player.isRunning())
    {
        say (noOutputMessage);
        return;
    }
    player.setPlaying (true);
    refreshControls();
}

void ProgramView::setLiveInput (bool live)
{
    // Sets the button as well, since the change need not come from a click on it; no notification
    // is sent, so its handler does not run again.
    liveInputButton.setToggleState (live, juce::dontSendNotification);
    // The file is stopped before the inputs take its place, so switching live input off later does
    // not let it run on by itself.
    if (live)
        player.setPlaying (false);
    player.setLiveInput (live);
    settings.setLiveInput (live);
    settings.save();
    if (liveInputChanged)
        liveInputChanged (live);
    // Worded after the callback above, so that a sound device it may have started or changed is
    // the one described.
    say (live ? liveInputText() : juce::String ("The recording plays again: Play starts it."));
    refreshControls();
}

juce::String ProgramView::liveInputText() const
{
    const auto route = liveRoute ? liveRoute() : LiveRoute{};
    // Written as "not above 0" so that a rate that is not a number is refused too; the rate is the
    // divisor below.
    if (!route.running || !(route.rate > 0.0))
        return "Live input: no sound device runs; choose one with inputs under Audio settings.";
    const int plugin = processor.getLatencySamples();
    const auto ms = [&] (int samples) { return juce::String (1000.0 * samples / route.rate, 1) + " ms"; };
    // At 48000 Hz, 480 samples of the device and 240 of the plug-in read "15.0 ms in all (the
    // device 10.0 ms, the plug-in 5.0 ms)". refreshControls knows this line by its opening "Live
    // input:", so both texts returned here have to keep it.
    auto text = "Live input: " + ms (route.deviceSamples + plugin) + " in all (the device " + ms (route.deviceSamples) +
                ", the plug-in " + ms (plugin) + (processor.liveMode() ? " in Live)." : ").");
    if (route.sameDevice)
        text << " The output is the microphone's own device: use headphones, or it feeds back.";
    return text;
}

void ProgramView::learnFromFile()
{
    if (!player.hasFile())
    {
        // Live input started from the last run: the line gives its latency (the timer keeps it up to date).
        say (player.isLiveInput() ? liveInputText() : juce::String (noFileMessage));
        return;
    }
    if (isLearning())
        return;
    // The settings are gathered here, on the message thread, and the job keeps its own copy, so
    // turning a control while it listens does not change the Learn under way.
    corvanel::MeterSettings meter;
    meter.mode = processor.mode();
    meter.toleranceIndex = choice (processor, parameterIds::tol, 4);
    meter.averageIndex = choice (processor, parameterIds::avg, 4);
    meter.target = processor.currentCurve ((int) std::lround (rawValue (processor, parameterIds::target)));
    const bool atPosition = atPositionButton.getToggleState();
    // The play position is passed either way; the job looks at it only when atPosition is true.
    learnJob = std::make_unique<LearnJob> (loaded, meter, atPosition, player.position());
    learnJob->startThread();
    // A Learn the window was listening for ends here: the file gives the plan.
    if (editor != nullptr)
        if (auto* e = findProductEditor (*editor))
            e->stopLearn ({});
    say (atPosition ? "Learning from the play position..." : "Learning from the whole recording...");
    refreshControls();
}

void ProgramView::finishLearn()
{
    // The job sets finished as the last step of its run, so this wait is short. It is needed
    // because a thread has to have ended before its object is deleted.
    learnJob->waitForThreadToExit (-1);
    if (learnJob->succeeded)
    {
        // Reached only on success. After a failure the plan in use stays and the line below says
        // why.
        processor.learnFinished (learnJob->plan);
        // Draws the picture again with the new plan when no device runs. It resets the editor's
        // display, so the editor's message is set after it.
        showWithoutDevice();
        if (editor != nullptr)
            if (auto* e = findProductEditor (*editor))
            {
                e->say (fromStd (learnJob->message));
                e->repaint();
            }
    }
    // Shown before the job is deleted, since the text is a member of it.
    say (learnJob->result);
    learnJob = nullptr;
    refreshControls();
}

//==============================================================================
void ProgramView::chooseAndExport()
{
    if (!player.hasFile())
    {
        // Live input started from the last run: the line gives its latency (the timer keeps it up to date).
        say (player.isLiveInput() ? liveInputText() : juce::String (noFileMessage));
        return;
    }
    if (isExporting())
        return;
    const auto extension = loaded.getFileExtension().toLowerCase();
    const bool writable = offline::isWritableAudioName (toPath (loaded));
    // "take.mp3" is suggested as "take-fixed.wav" and "take.flac" as "take-fixed.flac", in the
    // recording's own folder.
    const auto suggested = loaded.getSiblingFile (loaded.getFileNameWithoutExtension() + "-fixed" +
                                                  (writable ? extension : juce::String (".wav")));
    chooseExportFile (suggested,
                      [this] (const juce::File& f)
                      {
                          if (f != juce::File())
                              exportTo (f);
                      });
}

void ProgramView::exportTo (const juce::File& target)
{
    // Tested again although chooseAndExport did so: the file dialog answers later, and an export
    // may have begun in the meantime.
    if (!player.hasFile() || isExporting())
        return;
    try
    {
        // Both checks report by an exception, so a bad name or place is told before the replace
        // question is asked and before a thread is started.
        if (!offline::isWritableAudioName (toPath (target)))
            offline::fail (2, "Cannot write " + offline::quoted (toPath (target)) +
                                  ": name the export .wav, .aiff, .flac or .ogg.");
        offline::checkOutputPath (toPath (target), toPath (loaded), "Export");
    }
    catch (const offline::ToolError& e)
    {
        say (fromStd (e.message));
        return;
    }

    const auto start = [this, target]
    {
        // Plan, settings, mode and loudness are read when the export starts, which may be well
        // after the question was put. The job copies them, so later changes in the window do not
        // reach an export that is running.
        const auto plan = processor.plans().applied();
        progress = 0.0;
        job = std::make_unique<ExportJob> (loaded, target, plan, processor.renderSettings(), processor.mode(),
                                           exportLoudness());
        job->startThread();
        say ("Exporting " + loaded.getFileName() + " to " + target.getFileName() + "...");
        refreshControls();
    };

    if (!target.exists())
    {
        start();
        return;
    }
    // The answer may come when the view has gone. start holds a plain this, so the safe pointer
    // has to be tested before start is called.
    const juce::Component::SafePointer<ProgramView> self (this);
    confirmReplace (target,
                    [self, start] (bool replace)
                    {
                        if (self == nullptr)
                            return;
                        if (replace)
                            start();
                        else
                            self->say ("Nothing exported: the file there stays as it is.");
                    });
}

void ProgramView::cancelExport()
{
    // Only asks for the end. The job sees the flag at its next progress report, and the timer then
    // clears it away through finishExport, so the window shows it as running until that tick.
    if (job != nullptr)
        job->cancelRequested = true;
}

void ProgramView::finishExport()
{
    // Joins the thread before its object goes, and takes the result first; for a cancelled export
    // that text says that nothing was written.
    job->waitForThreadToExit (-1);
    say (job->result);
    job = nullptr;
    refreshControls();
}

//==============================================================================
std::optional<corvanel::LoudnessGoal> ProgramView::exportLoudness() const
{
    // Id 1 leaves the goal empty, so the level stays as it is. Ids from 2 are the named goals: 3
    // is the name at index 1. JUCE gives 0 when the text matches no item, which is the typed case.
    const int id = loudnessBox.getSelectedId();
    std::optional<corvanel::LoudnessGoal> goal;
    if (id >= 2 && id - 2 < (int) corvanel::loudnessGoalNames().size())
        goal = corvanel::namedLoudnessGoal (corvanel::loudnessGoalNames()[(std::size_t) (id - 2)]);
    else if (id == 0)
    {
        // Typed in: "-18" or "-18 LUFS".
        const auto text = loudnessBox.getText().trim().upToFirstOccurrenceOf (" ", false, false);
        // "-18 LUFS" is cut at the space and gives -18. "16" is refused for lying above 0, and
        // "-18LUFS" for its letters, because getDoubleValue alone would accept it as -18. Refused
        // text gives no goal, so the export keeps its level.
        const double lufs = text.getDoubleValue();
        if (text.containsAnyOf ("0123456789") && text.containsOnly ("+-.0123456789") && lufs >= -70.0 && lufs <= 0.0)
            goal = corvanel::LoudnessGoal{ lufs, -1.0, true };
    }
    // The button decides for named goals too, in place of whatever limiter setting the goal came
    // with.
    if (goal)
        goal->limiter = limiterButton.getToggleState();
    return goal;
}

void ProgramView::refreshControls()
{
    // Runs on each timer tick as well as after an action, so it should stay cheap and send no
    // notifications that would start an action.
    const bool exporting = isExporting();
    playButton.setButtonText (player.isPlaying() ? "Pause" : "Play");
    progressBar.setVisible (exporting);
    cancelButton.setVisible (exporting);
    exportButton.setEnabled (!exporting);
    openButton.setEnabled (!exporting && !isLearning());
    atPositionButton.setEnabled (player.hasFile() && !isLearning());
    learnButton.setEnabled (!isLearning());
    loudnessBox.setEnabled (!exporting);
    // The limiter has a meaning only with a target, so it is greyed out for "as it is" and for
    // typed text that gives no goal.
    limiterButton.setEnabled (!exporting && exportLoudness().has_value());
    positionBar.setEnabled (player.hasFile());
    // Audio settings can switch live input too; the line keeps its latency up to date.
    liveInputButton.setToggleState (player.isLiveInput(), juce::dontSendNotification);
    // Replaces the line only while it still shows the live input text, and only when that text has
    // changed; any other message is left for the user to read.
    if (player.isLiveInput() && message().startsWith ("Live input:"))
        if (const auto text = liveInputText(); text != message())
            say (text);

    const double length = player.length();
    const double position = player.position();
    // While the user holds the bar its thumb is left alone, or the player's position would pull it
    // away under the mouse.
    if (!positionBar.isMouseButtonDown())
        positionBar.setValue (position, juce::dontSendNotification);
    timeLabel.setText (player.hasFile()
                           ? fromStd (offline::clockTime (position)) + " / " + fromStd (offline::clockTime (length))
                           : juce::String ("-:-- / -:--"),
                       juce::dontSendNotification);
}

void ProgramView::timerCallback()
{
    // The theme can be switched inside the editor, which does not tell this view; comparing on
    // each tick finds the change.
    if (processor.theme.isDark() != dark)
        followTheme();
    // Taking the error also clears it, so one failure is told once. The player would go on in
    // silence, hence the stop here.
    if (const auto error = player.takeReadError(); error.isNotEmpty())
    {
        player.setPlaying (false);
        say (error + " Playback stopped there; Play goes on from where you seek.");
    }
    if (job != nullptr)
    {
        // The worker writes the atomic fraction, and the copy into progress is made here, so the
        // progress bar's value changes on the message thread alone.
        progress = job->fraction.load();
        // finished is the sign that the job's plain members may be read. finishExport deletes the
        // job, so nothing may use it after this call.
        if (job->finished.load())
            finishExport();
    }
    if (learnJob != nullptr && learnJob->finished.load())
        finishLearn();
    refreshControls();
}

//==============================================================================
bool ProgramView::isInterestedInFileDrag (const juce::StringArray& files)
{
    // A drop of several files is refused as a whole rather than opened in part, and none is taken
    // while an export runs.
    return files.size() == 1 && !isExporting();
}

void ProgramView::filesDropped (const juce::StringArray& files, int, int)
{
    if (!files.isEmpty())
        openFile (juce::File (files[0]));
}
} // namespace qmz::standalone
