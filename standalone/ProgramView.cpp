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
#include <new>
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

    bool switchOn (CorvanelProcessor& p, const char* id)
    {
        return family::switchIsOn (p.parameters.getRawParameterValue (id));
    }

    int choice (CorvanelProcessor& p, const char* id, int count)
    {
        return family::choiceIndex (p.parameters.getRawParameterValue (id), count);
    }

    corvanel::Mode modeOf (CorvanelProcessor& p)
    {
        return switchOn (p, parameterIds::mode) ? corvanel::Mode::Speech : corvanel::Mode::Music;
    }

    constexpr const char* asItIs = "Loudness as it is";
    // In the order of corvanel::loudnessGoalNames().
    constexpr const char* namedTargetItems[] = { "Podcast: -16 LUFS, -1 dBTP", "Streaming: -14 LUFS, -1 dBTP",
                                                 "Broadcast: -23 LUFS, -1 dBTP", "ATSC: -24 LUFS, -2 dBTP" };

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
    // "-16.0 LUFS, true peak -1.1 dBTP, limited up to 3.1 dB", with the target when it was not reached.
    juce::String loudnessSummary (const corvanel::LoudnessReport& out, const corvanel::LoudnessFit& fit) const
    {
        if (!out.integrated)
            return "below the gate, so its level stays as it is";
        juce::String text = juce::String (*out.integrated, 1) + " LUFS";
        if (!fit.reached (*loudness))
            text += " (" + juce::String (loudness->targetLufs, 1) + " not reached)";
        text += ", true peak " + juce::String (out.truePeakDb, 1) + " dBTP";
        if (fit.limited)
            text += ", limited up to " + juce::String (fit.limiting.largestReductionDb, 1) + " dB";
        return text;
    }

public:
    ExportJob (juce::File inputIn, juce::File targetIn, const corvanel::Plan& planIn,
               const offline::ProcessSettings& settingsIn, corvanel::Mode modeIn,
               std::optional<corvanel::LoudnessGoal> loudnessIn)
        : juce::Thread ("QM Zuvavu export")
        , input (std::move (inputIn))
        , target (std::move (targetIn))
        , plan (planIn)
        , settings (settingsIn)
        , mode (modeIn)
        , loudness (loudnessIn)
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
            const auto noAnalysis = std::numeric_limits<std::int64_t>::max();
            const offline::ProgressWatch watch = [this] (double done)
            {
                fraction = done;
                return !cancelRequested.load() && !threadShouldExit();
            };
            if (loudness)
            {
                corvanel::LoudnessFit fit;
                const auto processed = offline::processToLoudness (*in, plan, settings, mode, noAnalysis, &output,
                                                                   *loudness, fit, notes, false, "Exporting", watch);
                output.finish();
                outputs.commit();
                result = "Exported " + target.getFileName() + ": " + loudnessSummary (processed.loudness, fit) + ".";
            }
            else
            {
                offline::process (*in, plan, settings, mode, noAnalysis, &output, 1.0f, notes, false, "Exporting",
                                  watch);
                output.finish();
                outputs.commit();
                result = "Exported " + target.getFileName() + " (" + fromStd (output.summary()) + ").";
            }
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
        catch (const std::bad_alloc&)
        {
            result = "Export ran out of memory: nothing was written.";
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
    const std::optional<corvanel::LoudnessGoal> loudness;
};

//==============================================================================
/** One Learn from the file on a thread of its own: the whole recording, or ten seconds from the play position, read
    through the offline tool's Learn, so that the window stays alive while a long recording is read. */
class LearnJob : public juce::Thread
{
public:
    LearnJob (juce::File inputIn, const corvanel::MeterSettings& meterIn, bool atPositionIn, double positionIn)
        : juce::Thread ("QM Zuvavu learn")
        , input (std::move (inputIn))
        , meter (meterIn)
        , atPosition (atPositionIn)
        , position (positionIn)
    {
    }

    ~LearnJob() override { stopThread (60000); }

    void run() override
    {
        try
        {
            std::ostringstream notes;
            auto in = offline::openInput (toPath (input), notes);
            auto start = atPosition ? offline::blockStartAt (*in, position) : 0;
            if (start < 0)
                start = 0;
            const auto session = atPosition ? offline::learnFromFile (*in, start, meter, notes, false)
                                            : offline::learnFromWholeFile (*in, meter, notes, false);
            plan = session.plan;
            message = session.message;
            result = "Listened from " + fromStd (offline::clockTime ((double) start / in->sampleRate)) + " to " +
                     fromStd (offline::clockTime ((double) session.heard.listenedTo / in->sampleRate)) +
                     (atPosition ? ". " : " (the whole recording). ") + fromStd (session.message);
            succeeded = true;
        }
        catch (const offline::ToolError& e)
        {
            result = fromStd (e.message);
        }
        catch (const std::bad_alloc&)
        {
            result = "Learn ran out of memory: the plan stays as it was.";
        }
        finished = true;
    }

    std::atomic<bool> finished{ false };
    // Read once finished is set.
    corvanel::Plan plan;
    std::string message;
    juce::String result;
    bool succeeded = false;

private:
    const juce::File input;
    const corvanel::MeterSettings meter;
    const bool atPosition;
    const double position;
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
    atPositionButton.setWantsKeyboardFocus (false);
    addAndMakeVisible (atPositionButton);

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

    loudnessBox.addItem (asItIs, 1);
    for (int i = 0; i < (int) corvanel::loudnessGoalNames().size(); ++i)
        loudnessBox.addItem (namedTargetItems[i], i + 2);
    loudnessBox.setSelectedId (1, juce::dontSendNotification);
    // A number typed in is a target in LUFS too.
    loudnessBox.setEditableText (true);
    loudnessBox.setWantsKeyboardFocus (false);
    loudnessBox.setTooltip ("The loudness of the export: as it is, a delivery's target, or a number of LUFS typed in "
                            "(true peak at most -1 dBTP).");
    loudnessBox.onChange = [this] { refreshControls(); };
    addAndMakeVisible (loudnessBox);
    limiterButton.setToggleState (true, juce::dontSendNotification);
    limiterButton.setWantsKeyboardFocus (false);
    limiterButton.setTooltip ("Hold the true-peak ceiling with a limiter (5 ms look-ahead), so that the target is "
                              "met; off, the gain stops where the true peak reaches the ceiling.");
    addAndMakeVisible (limiterButton);

    openButton.setTooltip ("Open a recording: WAV, AIFF, FLAC, Ogg Vorbis or MP3 (or drop one on the window).");
    playButton.setTooltip ("Play or pause the recording through the plug-in (space bar).");
    loopButton.setTooltip ("Start again from the beginning at the end of the recording.");
    learnButton.setTooltip ("Make the plan at once from the whole recording (or, with At play position, from ten "
                            "seconds of it from there).");
    atPositionButton.setTooltip ("Learn from ten seconds of the recording from the play position, as Learn in the "
                                 "window does, instead of from the whole recording.");
    exportButton.setTooltip ("Write the whole recording through the plug-in, as set now, to a new file.");
    settingsButton.setTooltip ("Choose the sound device (ALSA or JACK), or play live input instead of the file.");

    openButton.onClick = [this] { showOpenMenu(); };
    playButton.onClick = [this] { togglePlay(); };
    loopButton.onClick = [this] { player.setLooping (loopButton.getToggleState()); };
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
    say (noFileMessage);
    refreshControls();
    startTimerHz (30);
}

ProgramView::~ProgramView()
{
    // An export still running is cancelled: its temporary file goes with it. A Learn is waited for.
    job = nullptr;
    learnJob = nullptr;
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
    // The loudness box takes its text like the answers beside it, on the panel's fill.
    loudnessBox.setColour (juce::ComboBox::backgroundColourId, look.palette.panel);
    loudnessBox.setColour (juce::ComboBox::textColourId, look.palette.text);
    loudnessBox.setColour (juce::ComboBox::outlineColourId, look.palette.line);
    loudnessBox.setColour (juce::ComboBox::arrowColourId, look.palette.textDim);
    loudnessBox.setColour (juce::ComboBox::focusedOutlineColourId, look.palette.accent);
    sendLookAndFeelChange();
    repaint();
}

void ProgramView::fitToEditor()
{
    const int width = editor != nullptr ? editor->getWidth() : 1000;
    const int height = editor != nullptr ? editor->getHeight() : 0;
    // The bar keeps room for every control and a position bar when the editor is scaled down.
    setSize (juce::jmax (width, 1040), barHeight + height);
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
    settingsButton.setBounds (controls.removeFromRight (140));
    controls.removeFromRight (gap);
    exportButton.setBounds (controls.removeFromRight (90));
    controls.removeFromRight (gap);
    learnButton.setBounds (controls.removeFromRight (160));
    controls.removeFromRight (gap);
    atPositionButton.setBounds (controls.removeFromRight (136));
    controls.removeFromRight (gap);
    timeLabel.setBounds (controls.removeFromRight (130));
    positionBar.setBounds (controls);

    auto line = bar.reduced (8, 2);
    limiterButton.setBounds (line.removeFromRight (80));
    loudnessBox.setBounds (line.removeFromRight (210).reduced (0, 1));
    line.removeFromRight (gap);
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
    // The recording says whether it is speech or music, and the mode follows, as the tool's --mode auto does.
    const auto guess = offline::detectMode (*audio);
    auto* modeParameter = processor.parameters.getParameter (parameterIds::mode);
    modeParameter->setValueNotifyingHost (
        modeParameter->convertTo0to1 (guess.mode == corvanel::Mode::Speech ? 1.0f : 0.0f));
    auto grounds = fromStd (guess.reason());
    grounds = grounds.fromFirstOccurrenceOf (": ", false, false);
    const juce::String detected =
        guess.heardEnough ? juce::String (guess.mode == corvanel::Mode::Speech ? " Speech" : " Music") + " detected (" +
                                grounds + "): the mode is set to it."
                          : juce::String (" Too little sound to tell speech from music: the mode is Music.");
    const juce::String description = file.getFileName() + ": " + (audio->channels == 1 ? "mono" : "stereo") + ", " +
                                     juce::String ((int) audio->sampleRate) + " Hz, " +
                                     fromStd (offline::clockTime (length)) + "." + detected;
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
        say (noFileMessage);
        return;
    }
    if (player.isPlaying())
    {
        player.setPlaying (false);
        refreshControls();
        return;
    }
    if (!player.isRunning())
    {
        say (noOutputMessage);
        return;
    }
    if (player.isLiveInput())
    {
        say ("Live input is playing: switch it off under Audio settings to hear the file.");
        return;
    }
    player.setPlaying (true);
    refreshControls();
}

void ProgramView::learnFromFile()
{
    if (!player.hasFile())
    {
        say (noFileMessage);
        return;
    }
    if (isLearning())
        return;
    corvanel::MeterSettings meter;
    meter.mode = modeOf (processor);
    meter.toleranceIndex = choice (processor, parameterIds::tol, 4);
    meter.averageIndex = choice (processor, parameterIds::avg, 4);
    meter.target = processor.currentCurve ((int) std::lround (rawValue (processor, parameterIds::target)));
    const bool atPosition = atPositionButton.getToggleState();
    learnJob = std::make_unique<LearnJob> (loaded, meter, atPosition, player.position());
    learnJob->startThread();
    say (atPosition ? "Learning from the play position..." : "Learning from the whole recording...");
    refreshControls();
}

void ProgramView::finishLearn()
{
    learnJob->waitForThreadToExit (-1);
    if (learnJob->succeeded)
    {
        processor.learnFinished (learnJob->plan);
        if (editor != nullptr)
            if (auto* e = findProductEditor (*editor))
            {
                e->say (fromStd (learnJob->message));
                e->repaint();
            }
    }
    say (learnJob->result);
    learnJob = nullptr;
    refreshControls();
}

//==============================================================================
void ProgramView::chooseAndExport()
{
    if (!player.hasFile())
    {
        say (noFileMessage);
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
        offline::ProcessSettings s;
        s.strength = rawValue (processor, parameterIds::match);
        s.useEq = switchOn (processor, parameterIds::useEq);
        s.useSup = switchOn (processor, parameterIds::useSup);
        s.useMb = switchOn (processor, parameterIds::useMb);
        s.inGainDb = rawValue (processor, parameterIds::inGain);
        s.outGainDb = rawValue (processor, parameterIds::outGain);
        s.gainMatch = switchOn (processor, parameterIds::gainMatch);

        progress = 0.0;
        job = std::make_unique<ExportJob> (loaded, target, plan, s, modeOf (processor), exportLoudness());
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
std::optional<corvanel::LoudnessGoal> ProgramView::exportLoudness() const
{
    const int id = loudnessBox.getSelectedId();
    std::optional<corvanel::LoudnessGoal> goal;
    if (id >= 2 && id - 2 < (int) corvanel::loudnessGoalNames().size())
        goal = corvanel::namedLoudnessGoal (corvanel::loudnessGoalNames()[(std::size_t) (id - 2)]);
    else if (id == 0)
    {
        // Typed in: "-18" or "-18 LUFS".
        const auto text = loudnessBox.getText().trim().upToFirstOccurrenceOf (" ", false, false);
        const double lufs = text.getDoubleValue();
        if (text.containsAnyOf ("0123456789") && text.containsOnly ("+-.0123456789") && lufs >= -70.0 && lufs <= 0.0)
            goal = corvanel::LoudnessGoal{ lufs, -1.0, true };
    }
    if (goal)
        goal->limiter = limiterButton.getToggleState();
    return goal;
}

void ProgramView::refreshControls()
{
    const bool exporting = isExporting();
    playButton.setButtonText (player.isPlaying() ? "Pause" : "Play");
    progressBar.setVisible (exporting);
    cancelButton.setVisible (exporting);
    exportButton.setEnabled (!exporting);
    openButton.setEnabled (!exporting && !isLearning());
    atPositionButton.setEnabled (player.hasFile() && !isLearning());
    learnButton.setEnabled (!isLearning());
    loudnessBox.setEnabled (!exporting);
    limiterButton.setEnabled (!exporting && exportLoudness().has_value());
    positionBar.setEnabled (player.hasFile());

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
    if (learnJob != nullptr && learnJob->finished.load())
        finishLearn();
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
