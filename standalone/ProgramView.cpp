#include "standalone/ProgramView.h"

#include "analysis/Verdict.h"
#include "editor/CorvanelEditor.h"
#include "family/IoStage.h"
#include "family/ui/FamilyFont.h"
#include "offline/FileLearn.h"
#include "offline/Messages.h"
#include "offline/Playback.h"
#include "offline/Processing.h"
#include "plugin/ParameterIds.h"

#include <cmath>
#include <limits>
#include <sstream>

namespace qmz::standalone
{
namespace
{
    constexpr const char* noFileMessage =
        "Open a recording first: Open..., drop a file on the window, or name one on the command line.";

    juce::String fromStd (const std::string& text)
    {
        return juce::String::fromUTF8 (text.c_str());
    }

    std::filesystem::path toPath (const juce::File& file)
    {
        return std::filesystem::path (file.getFullPathName().toStdString());
    }

    // The offline reader's notes about a file (a header that disagreed with the file), as one line.
    juce::String notesOf (const std::ostringstream& notes)
    {
        return fromStd (notes.str()).trim().replaceCharacters ("\r\n", "  ");
    }

    float rawValue (CorvanelProcessor& p, const char* id)
    {
        return p.parameters.getRawParameterValue (id)->load();
    }

    int choice (CorvanelProcessor& p, const char* id, int count)
    {
        return family::choiceIndex (p.parameters.getRawParameterValue (id), count);
    }

    // The product's editor inside whatever shell the processor wraps it in.
    CorvanelEditor* findProductEditor (juce::Component& c)
    {
        if (auto* e = dynamic_cast<CorvanelEditor*> (&c))
            return e;
        for (auto* child : c.getChildren())
            if (auto* e = findProductEditor (*child))
                return e;
        return nullptr;
    }
} // namespace

//==============================================================================
/** One export on a thread of its own: the whole recording through the
    offline tool's render, written beside its place and moved there only
    when complete. */
class ExportJob : public juce::Thread
{
public:
    ExportJob (juce::File inputIn, juce::File targetIn, const corvanel::Plan& planIn,
               const offline::ProcessSettings& settingsIn, corvanel::Mode modeIn)
        : juce::Thread ("QM Zuvavu export")
        , input (std::move (inputIn))
        , target (std::move (targetIn))
        , plan (planIn)
        , settings (settingsIn)
        , mode (modeIn)
    {
    }

    ~ExportJob() override
    {
        cancelRequested = true;
        stopThread (10000);
    }

    void run() override
    {
        try
        {
            std::ostringstream notes;
            auto in = offline::openInput (toPath (input), notes);
            offline::OutputSet outputs;
            offline::AudioOutput output (outputs.add (toPath (target)), in->sampleRate, in->channels,
                                         in->bitsPerSample);
            // The verdicts the tool prints need no analysis here: only the samples are wanted.
            offline::process (*in, plan, settings, mode, std::numeric_limits<std::int64_t>::max(), &output, 1.0f, notes,
                              false, "Exporting",
                              [this] (double done)
                              {
                                  fraction = done;
                                  return !cancelRequested.load() && !threadShouldExit();
                              });
            output.finish();
            outputs.commit();
            result = "Exported " + target.getFileName() + " (" + fromStd (output.summary()) + ").";
            succeeded = true;
        }
        catch (const offline::Cancelled&)
        {
            result = "Export cancelled: nothing was written.";
        }
        catch (const offline::ToolError& e)
        {
            result = fromStd (e.message);
        }
        finished = true;
    }

    std::atomic<double> fraction{ 0.0 };
    std::atomic<bool> cancelRequested{ false }, finished{ false };
    // Read once finished is set.
    juce::String result;
    bool succeeded = false;

private:
    const juce::File input, target;
    const corvanel::Plan plan;
    const offline::ProcessSettings settings;
    const corvanel::Mode mode;
};

//==============================================================================
ProgramView::ProgramView (CorvanelProcessor& p, FilePlayer& playerIn, ProgramSettings& settingsIn)
    : processor (p), player (playerIn), settings (settingsIn)
{
    setLookAndFeel (&look);
    setWantsKeyboardFocus (true);

    for (auto* b : { &openButton, &playButton, &learnButton, &exportButton, &settingsButton, &cancelButton })
    {
        b->setWantsKeyboardFocus (false);
        addAndMakeVisible (b);
    }
    cancelButton.setVisible (false);
    loopButton.setWantsKeyboardFocus (false);
    loopButton.setToggleState (player.isLooping(), juce::dontSendNotification);
    addAndMakeVisible (loopButton);
    liveInputButton.setWantsKeyboardFocus (false);
    liveInputButton.setToggleState (player.isLiveInput(), juce::dontSendNotification);
    addAndMakeVisible (liveInputButton);

    positionBar.setSliderStyle (juce::Slider::LinearHorizontal);
    positionBar.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    positionBar.setWantsKeyboardFocus (false);
    positionBar.setRange (0.0, 1.0);
    positionBar.onValueChange = [this] { player.seek (positionBar.getValue()); };
    addAndMakeVisible (positionBar);

    timeLabel.setJustificationType (juce::Justification::centred);
    timeLabel.setFont (family::familyFont (15.0f, false));
    messageLabel.setFont (family::familyFont (14.0f, false));
    addAndMakeVisible (timeLabel);
    messageLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (messageLabel);
    addChildComponent (progressBar);

    openButton.setTooltip ("Open a recording: WAV, AIFF, FLAC, Ogg Vorbis or MP3 (or drop one on the window).");
    playButton.setTooltip ("Play or pause the recording through the plug-in (space bar).");
    loopButton.setTooltip ("Start again from the beginning at the end of the recording.");
    liveInputButton.setTooltip ("Live input: the microphone through the plug-in to the output, instead of the "
                                "recording, with the total latency in the line below. Learn in the window learns "
                                "from what it hears. Choose Live under Options for the shortest latency.");
    learnButton.setTooltip ("Make the plan at once from ten seconds of the recording, starting at the play position.");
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
        if (showAudioSettings)
            showAudioSettings();
    };
    cancelButton.onClick = [this] { cancelExport(); };

    chooseOpenFile = [this] (const juce::File& start, std::function<void (const juce::File&)> done)
    {
        chooser =
            std::make_unique<juce::FileChooser> ("Open a recording", start, "*.wav;*.aif;*.aiff;*.flac;*.ogg;*.mp3");
        chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [done] (const juce::FileChooser& c) { done (c.getResult()); });
    };
    chooseExportFile = [this] (const juce::File& suggested, std::function<void (const juce::File&)> done)
    {
        chooser = std::make_unique<juce::FileChooser> ("Export the corrected recording", suggested,
                                                       "*.wav;*.aif;*.aiff;*.flac;*.ogg");
        chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                              [done] (const juce::FileChooser& c) { done (c.getResult()); });
    };
    confirmReplace = [] (const juce::File& existing, std::function<void (bool)> done)
    {
        auto options = juce::MessageBoxOptions::makeOptionsOkCancel (
            juce::MessageBoxIconType::QuestionIcon, "Replace " + existing.getFileName() + "?",
            existing.getFullPathName() + " already exists. Replace it with the export?", "Replace", "Cancel");
        juce::AlertWindow::showAsync (options, [done] (int button) { done (button == 1); });
    };

    editor.reset (processor.createEditorIfNeeded());
    if (editor != nullptr)
        addAndMakeVisible (*editor);
    fitToEditor();

    followTheme();
    // Live input started from the last run: the line gives its latency (the timer keeps it up to date).
    say (player.isLiveInput() ? liveInputText() : juce::String (noFileMessage));
    refreshControls();
    startTimerHz (30);
}

ProgramView::~ProgramView()
{
    // An export still running is cancelled: its temporary file goes with it.
    job = nullptr;
    editor = nullptr;
    setLookAndFeel (nullptr);
}

void ProgramView::followTheme()
{
    dark = processor.theme.isDark();
    look.setDark (dark);
    // The time and the answers read as text, not as the dimmed captions of the look.
    for (auto* label : { &timeLabel, &messageLabel })
        label->setColour (juce::Label::textColourId, look.palette.text);
    progressBar.setColour (juce::ProgressBar::backgroundColourId, look.palette.line);
    progressBar.setColour (juce::ProgressBar::foregroundColourId, look.palette.accent);
    sendLookAndFeelChange();
    repaint();
}

void ProgramView::fitToEditor()
{
    const int width = editor != nullptr ? editor->getWidth() : 1000;
    const int height = editor != nullptr ? editor->getHeight() : 0;
    setSize (juce::jmax (width, 900), barHeight + height);
}

void ProgramView::childBoundsChanged (juce::Component* child)
{
    if (child == editor.get())
        fitToEditor();
}

void ProgramView::resized()
{
    auto area = getLocalBounds();
    auto bar = area.removeFromTop (barHeight);
    if (editor != nullptr)
        editor->setTopLeftPosition (area.getTopLeft());

    auto controls = bar.removeFromTop (controlsHeight).reduced (8, 6);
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
    timeLabel.setBounds (controls.removeFromRight (112));
    positionBar.setBounds (controls);

    auto line = bar.reduced (8, 2);
    cancelButton.setBounds (line.removeFromRight (80));
    line.removeFromRight (gap);
    progressBar.setBounds (line.removeFromRight (juce::jmin (320, line.getWidth() / 2)).reduced (0, 2));
    messageLabel.setBounds (line);
}

void ProgramView::paint (juce::Graphics& g)
{
    g.fillAll (look.palette.backgroundBottom);
    g.setColour (look.palette.line);
    g.fillRect (0, barHeight - 1, getWidth(), 1);
}

bool ProgramView::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::spaceKey)
    {
        togglePlay();
        return true;
    }
    return false;
}

void ProgramView::say (const juce::String& text)
{
    messageLabel.setText (text, juce::dontSendNotification);
    messageLabel.setTooltip (text);
}

//==============================================================================
bool ProgramView::openFile (const juce::File& file)
{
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
    const juce::String description = file.getFileName() + ": " + (audio->channels == 1 ? "mono" : "stereo") + ", " +
                                     juce::String ((int) audio->sampleRate) + " Hz, " +
                                     fromStd (offline::clockTime (length)) + ".";
    loadedRate = audio->sampleRate;
    player.load (std::move (audio));
    loaded = file;
    positionBar.setRange (0.0, juce::jmax (length, 0.001), 0.0);
    positionBar.setValue (0.0, juce::dontSendNotification);
    settings.rememberOpened (file);
    const auto note = notesOf (notes);
    say (note.isEmpty() ? description : description + " " + note);
    if (auto* top = getTopLevelComponent(); top != nullptr && top != this)
        top->setName ("QM Zuvavu - " + file.getFileName());
    refreshControls();
    return true;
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
    if (recent.isEmpty())
    {
        open();
        return;
    }
    juce::PopupMenu menu;
    menu.addItem ("Open a recording...", open);
    menu.addSeparator();
    menu.addSectionHeader ("Recent recordings");
    for (const auto& path : recent)
        menu.addItem (juce::File (path).getFileName(), juce::File (path).existsAsFile(), false,
                      [this, path] { openFile (juce::File (path)); });
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (openButton));
}

void ProgramView::togglePlay()
{
    if (!player.hasFile())
    {
        // Live input started from the last run: the line gives its latency (the timer keeps it up to date).
        say (player.isLiveInput() ? liveInputText() : juce::String (noFileMessage));
        return;
    }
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
    liveInputButton.setToggleState (live, juce::dontSendNotification);
    if (live)
        player.setPlaying (false);
    player.setLiveInput (live);
    settings.setLiveInput (live);
    settings.save();
    if (liveInputChanged)
        liveInputChanged (live);
    say (live ? liveInputText() : juce::String ("The recording plays again: Play starts it."));
    refreshControls();
}

juce::String ProgramView::liveInputText() const
{
    const auto route = liveRoute ? liveRoute() : LiveRoute{};
    if (!route.running || !(route.rate > 0.0))
        return "Live input: no sound device runs; choose one with inputs under Audio settings.";
    const int plugin = processor.getLatencySamples();
    const auto ms = [&] (int samples) { return juce::String (1000.0 * samples / route.rate, 1) + " ms"; };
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
    try
    {
        std::ostringstream notes;
        auto in = offline::openInput (toPath (loaded), notes);
        corvanel::MeterSettings meter;
        meter.mode = processor.mode();
        meter.toleranceIndex = choice (processor, parameterIds::tol, 4);
        meter.averageIndex = choice (processor, parameterIds::avg, 4);
        meter.target = processor.currentCurve ((int) std::lround (rawValue (processor, parameterIds::target)));

        auto start = offline::blockStartAt (*in, player.position());
        if (start < 0)
            start = 0;
        const auto session = offline::learnFromFile (*in, start, meter, notes, false);
        processor.learnFinished (session.plan);

        const auto text = "Listened from " + fromStd (offline::clockTime ((double) start / in->sampleRate)) + " to " +
                          fromStd (offline::clockTime ((double) session.heard.listenedTo / in->sampleRate)) + ". " +
                          fromStd (session.message);
        say (text);
        if (editor != nullptr)
            if (auto* e = findProductEditor (*editor))
            {
                e->say (fromStd (session.message));
                e->repaint();
            }
    }
    catch (const offline::ToolError& e)
    {
        say (fromStd (e.message));
    }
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
    if (!player.hasFile() || isExporting())
        return;
    try
    {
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
        const auto plan = processor.plans().applied();
        progress = 0.0;
        job = std::make_unique<ExportJob> (loaded, target, plan, processor.renderSettings(), processor.mode());
        job->startThread();
        say ("Exporting " + loaded.getFileName() + " to " + target.getFileName() + "...");
        refreshControls();
    };

    if (!target.exists())
    {
        start();
        return;
    }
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
    if (job != nullptr)
        job->cancelRequested = true;
}

void ProgramView::finishExport()
{
    job->waitForThreadToExit (-1);
    say (job->result);
    job = nullptr;
    refreshControls();
}

//==============================================================================
void ProgramView::refreshControls()
{
    const bool exporting = isExporting();
    playButton.setButtonText (player.isPlaying() ? "Pause" : "Play");
    progressBar.setVisible (exporting);
    cancelButton.setVisible (exporting);
    exportButton.setEnabled (!exporting);
    openButton.setEnabled (!exporting);
    positionBar.setEnabled (player.hasFile());
    // Audio settings can switch live input too; the line keeps its latency up to date.
    liveInputButton.setToggleState (player.isLiveInput(), juce::dontSendNotification);
    if (player.isLiveInput() && message().startsWith ("Live input:"))
        if (const auto text = liveInputText(); text != message())
            say (text);

    const double length = player.length();
    const double position = player.position();
    if (!positionBar.isMouseButtonDown())
        positionBar.setValue (position, juce::dontSendNotification);
    timeLabel.setText (player.hasFile()
                           ? fromStd (offline::clockTime (position)) + " / " + fromStd (offline::clockTime (length))
                           : juce::String ("-:-- / -:--"),
                       juce::dontSendNotification);
}

void ProgramView::timerCallback()
{
    if (processor.theme.isDark() != dark)
        followTheme();
    if (job != nullptr)
    {
        progress = job->fraction.load();
        if (job->finished.load())
            finishExport();
    }
    refreshControls();
}

//==============================================================================
bool ProgramView::isInterestedInFileDrag (const juce::StringArray& files)
{
    return files.size() == 1 && !isExporting();
}

void ProgramView::filesDropped (const juce::StringArray& files, int, int)
{
    if (!files.isEmpty())
        openFile (juce::File (files[0]));
}
} // namespace qmz::standalone
