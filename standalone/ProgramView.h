#pragma once

#include "analysis/LoudnessTarget.h"
#include "family/ui/FamilyLookAndFeel.h"
#include "plugin/PluginProcessor.h"
#include "standalone/FilePlayer.h"
#include "standalone/ProgramSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qmz::standalone
{
class ExportJob;
class LearnJob;

/** The standalone program's window content: a bar for the recording above
    the plug-in's own window, which is shown as a host shows it.

    The bar opens a recording (button, drop on the window, command line),
    plays it through the processor (space bar, loop, a position bar to
    seek), learns from the whole recording or from ten seconds of it at the
    play position through the offline tool's Learn, and exports the whole file through the
    offline tool's render, on a thread of its own, with progress and
    Cancel. Every answer is one sentence in the bar's message line. Message
    thread only. */
class ProgramView : public juce::Component, public juce::FileDragAndDropTarget, private juce::Timer
{
public:
    ProgramView (CorvanelProcessor& processor, FilePlayer& player, ProgramSettings& settings);
    ~ProgramView() override;

    /** Opens a recording with the offline tool's reader. When it cannot be
        read, the message line says why and the recording before stays. */
    bool openFile (const juce::File& file);

    void togglePlay();
    void learnFromFile();
    void chooseAndExport();

    /** Exports to target: refused when it is the recording itself or not a
        format that can be written; an existing file is replaced only after
        confirmReplace agrees. */
    void exportTo (const juce::File& target);
    void cancelExport();
    bool isExporting() const noexcept { return job != nullptr; }
    // Learn from this file reads the recording on a thread of its own; the plan is put on when it is done.
    bool isLearning() const noexcept { return learnJob != nullptr; }

    juce::String message() const { return messageLabel.getText(); }
    juce::File currentFile() const { return loaded; }

    /** The dialogs, as hooks: the program's own open JUCE's file choosers
        and an alert window; the tests answer in their place. */
    std::function<void (const juce::File& start, std::function<void (const juce::File&)>)> chooseOpenFile;
    std::function<void (const juce::File& suggested, std::function<void (const juce::File&)>)> chooseExportFile;
    std::function<void (const juce::File& existing, std::function<void (bool)>)> confirmReplace;
    std::function<void()> showAudioSettings;
    std::function<void (const juce::File& start, std::function<void (const juce::Array<juce::File>&)>)>
        chooseReferenceFiles;

    // "Make a target from files...": the recordings chosen, combined into a saved target that is then in use.
    void makeTargetFrom (const juce::Array<juce::File>& files);

    /** The sound device as live input meets it: its own latency (input and output, buffers included) at its
        rate, and whether the input and the output are one device, whose speakers can then feed back. */
    struct LiveRoute
    {
        bool running = false;
        int deviceSamples = 0;
        double rate = 0.0;
        bool sameDevice = false;
    };
    std::function<LiveRoute()> liveRoute;
    /** Told when the bar switches live input, so that the device opens its inputs. */
    std::function<void (bool)> liveInputChanged;

    /** Switches the bar's mode: the microphone through the chain to the output, or the recording. */
    void setLiveInput (bool live);

    /** The line live input shows: the total latency and, where it can feed back, the warning. */
    juce::String liveInputText() const;

    static constexpr int controlsHeight = 40, messageHeight = 26, barHeight = controlsHeight + messageHeight;

    /** The scale the bar and the dialogs are drawn at: the plug-in window's, never below 1. */
    float barScale() const noexcept;

    /** Opens a dialog that follows the window: content drawn at barScale() in the window's theme. The dialog
        owns content and shows it at its size times the scale. */
    juce::DialogWindow* launchDialog (std::unique_ptr<juce::Component> content, const juce::String& title);

    // The bar's controls sit in here, drawn at barScale().
    juce::Component bar;

    juce::TextButton openButton{ "Open..." }, playButton{ "Play" }, learnButton{ "Learn from this file" },
        exportButton{ "Export..." }, settingsButton{ "Audio settings..." }, cancelButton{ "Cancel" };
    juce::ToggleButton loopButton{ "Loop" }, liveInputButton{ "Live input" };
    // Learn from this file: off, the whole recording; on, ten seconds from the play position.
    juce::ToggleButton atPositionButton{ "At play position" };
    juce::Slider positionBar;

    /** The export's loudness: "as it is", a named target, or a number of LUFS typed in (ceiling -1 dBTP), with the
        true-peak limiter or the plain gain stopped at the ceiling. */
    juce::ComboBox loudnessBox;
    juce::ToggleButton limiterButton{ "Limiter" };
    // What the box and the switch ask of an export now; empty for the loudness as it is (or text that is no number).
    std::optional<corvanel::LoudnessGoal> exportLoudness() const;
    juce::Label timeLabel, messageLabel;

    // Says text in the message line.
    void say (const juce::String& text);

    // What play says when no device runs the audio.
    static constexpr const char* noOutputMessage =
        "No audio output: choose a device (ALSA or JACK) under Audio settings. Learn from this file and Export "
        "work without one.";

    void resized() override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void childBoundsChanged (juce::Component* child) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

private:
    void timerCallback() override;
    void showOpenMenu();
    void finishExport();
    void finishLearn();
    void refreshControls();
    void fitToEditor();
    void layOutBar (juce::Rectangle<int> area);
    void followTheme();

    /** Without a sound device nothing plays, so the graph would stay empty: it shows the end of the recording
        instead, Before and After through the plan as set, as the tool's --picture does. */
    void showWithoutDevice();
    static constexpr double showSeconds = 11.0;

    CorvanelProcessor& processor;
    FilePlayer& player;
    ProgramSettings& settings;
    family::FamilyLookAndFeel look;
    bool dark = false;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::FileChooser> chooser;

    juce::File loaded;
    double loadedRate = 0.0;

    double progress = 0.0;
    juce::ProgressBar progressBar{ progress };
    std::unique_ptr<ExportJob> job;
    std::unique_ptr<LearnJob> learnJob;

    // The dialogs launched, which draw with this view's look and so must not outlive it.
    std::vector<juce::Component::SafePointer<juce::DialogWindow>> dialogs;
};
} // namespace qmz::standalone
