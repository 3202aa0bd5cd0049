/*
 * Connects the window's controls to the processor and draws the graph. A click writes a parameter
 * or calls the processor, and each tick reads parameters, plans and theme back into the controls,
 * so host automation shows up the same way as a click. The tick then advances the picture clock,
 * may finish a Learn, and compares a record of the present state with the last tick's to choose
 * what to repaint. Painting fills a separate record from the same members and draws cached layers
 * under and over the live plot. Controls have to be built before the first layout places them.
 */
#include "editor/CorvanelEditor.h"

#include "analysis/Curves.h"
#include "analysis/LearnCore.h"
#include "analysis/Plan.h"
#include "analysis/Verdict.h"
#include "editor/FrameChanges.h"
#include "editor/PictureSources.h"
#include "editor/TargetShaping.h"
#include "family/FramePeriod.h"
#include "family/IoStage.h"
#include "family/ui/FamilyFont.h"
#include "family/ui/FloatingCard.h"
#include "family/ui/NoKeysOnButtons.h"
#include "family/ui/PixelImage.h"
#include "picture/GraphDrawing.h"
#include "plugin/ParameterIds.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace
{
// The default time source. Only the difference between two readings has a meaning, as the counter
// does not start at a calendar date.
double nowSeconds()
{
    // The counter gives milliseconds with a fraction: 2500.0 becomes 2.5 seconds, the unit that
    // answerSeconds and the picture clock work in.
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

juce::StringArray labelsOf (const std::vector<std::string>& names)
{
    // juce::String reads a std::string as UTF-8, so names with accents keep their letters.
    juce::StringArray labels;
    for (const auto& name : names)
        labels.add (juce::String (name));
    return labels;
}

// Takes the array by reference so that its length comes from the type: adding a label needs no
// count changed elsewhere. A plain pointer would not match this overload.
template <size_t n>
juce::StringArray labelsOf (const char* const (&names)[n])
{
    return juce::StringArray (names, (int) n);
}

bool isQuiet (const juce::Button& button)
{
    // A button that never had the property gives an empty var, which converts to false, so buttons
    // are not quiet until told.
    return static_cast<bool> (button.getProperties()["quiet"]);
}

// Buttons repaint only when their look changes, not on every tick.
void setQuiet (juce::Button& button, bool quiet)
{
    // The tick calls this about 30 times a second with mostly the same value. Setting a property
    // does not redraw a button by itself, hence the explicit repaint after a real change.
    if (isQuiet (button) == quiet)
        return;
    button.getProperties().set ("quiet", quiet);
    button.repaint();
}

namespace help
{
    // Keep these texts to plain ASCII: they turn into juce::String from a const char*, a
    // conversion that asserts in debug builds on bytes above 127.
    constexpr const char* musicTargets =
        "The shape you want the mix to have. Only the tilt and bumps count, never the loudness. Mine is a curve "
        "you captured from a mix you love (Use as target).";
    constexpr const char* speechTargets =
        "The shape you want the voice to have. Natural is a voice as it is, Broadcast has more presence, Warm is "
        "rounder, Clear is brighter, Plain is flat. Mine is a curve you captured from a voice you like (Use as "
        "target).";
    constexpr const char* mode =
        "Music: a whole mix. Speech: dialogue, a voice close to a mic. Speech uses voice targets, can cut the low "
        "end (a rumble filter, the proximity boom) and watches sibilance and ringing more closely.";
    constexpr const char* forgiveness = "How far off, in dB, still counts as on target. This sets the green band.";
    constexpr const char* average = "Average the last few seconds, so a slow build-up stands out and a single hit "
                                    "does not move the picture.";
    constexpr const char* show =
        "Before: the mix as it comes in. After: the mix after the EQ. Learn always listens to the Before.";
    constexpr const char* library =
        "Your own targets. Pick one you saved, learn a new one from the mix that is playing now (a mix you love), "
        "save the one you are looking at under a name, or delete it. They are kept for every project.";
    constexpr const char* edit =
        "Reshape the target: ten points on the curve. Drag one and the part of the curve around it follows (a "
        "smooth hill, an octave wide each way). Your changes are kept in the custom target (Mine); Save keeps it "
        "under a name.";
    constexpr const char* options = "Forgiveness (how far off still counts as on target), Average (how many "
                                    "seconds the picture averages) and Latency (Studio or Live).";
    // The times are samples over rate: 2048 / 48000 is 42.7 ms, 128 / 48000 is 2.7 ms and 128 /
    // 96000 is 1.3 ms. They need working out again if a sample count changes.
    constexpr const char* latency =
        "Studio: the finest suppressor, which delays the sound by 2048 samples (43 ms at 48 kHz) while it runs; "
        "your host makes up for it. Live: the whole plug-in delays the sound by 128 samples (2.7 ms at 48 kHz, "
        "1.3 ms at 96 kHz) at every setting, for a microphone, a stream, a call or monitoring while you record. "
        "The suppressor then listens only to what has been played and turns down about as much.";
    constexpr const char* reset = "Forget what has been heard so far and start the picture again.";
    constexpr const char* learn =
        "Learn: play the loudest, most typical part of the mix and press this. Press again when you have played "
        "enough (it stops by itself after ten seconds of music). It then makes an EQ for it and puts it on at "
        "once. The Strength knob sets how far toward the target it goes, and Undo takes it back.";
    constexpr const char* undo = "Go back to the EQ that was playing before the last Learn or Clear.";
    constexpr const char* clear = "Make the EQ flat again (you can Undo this).";
    constexpr const char* strength =
        "Strength: how far toward the target the plan goes. 100 % is a firm move, 50 % is about half of that. It "
        "can be changed while it plays. A plan's low cut (Speech) does not follow it: at 0 % the low cut still "
        "cuts, so 0 % is not the plain sound (Bypass is).";
    constexpr const char* eq = "The EQ layer: specific moves. Narrow to medium bumps and dips that are there all "
                               "the time. Switch it off to hear the other layers alone.";
    constexpr const char* sup =
        "The suppressor layer: build-ups, ringing and anything that pokes out of the mix is turned down, only "
        "while it sticks out. It delays the sound by a little (Corvanel tells your host).";
    constexpr const char* mb =
        "The multiband layer: broad moves. A band that is too loud or too quiet overall moves down or up, and a "
        "band that is only loud now and then is turned down when it is.";
    constexpr const char* theme = "Switch light / dark";
} // namespace help
} // namespace

//==============================================================================
CorvanelEditor::CorvanelEditor (CorvanelProcessor& processorIn) : processor (processorIn)
{
    look.setDark (false);
    // Set before anything can ask for the time: clock.begin(), say() and fillRecord() call it, and
    // calling an empty std::function throws.
    timeSource = nowSeconds;

    // The tooltip window comes with the mouse, with the editor as its parent;
    // with QM_TIPS set it is made at once (a member initialiser) and starts
    // its audit by itself.
    buildControls();

    setLookAndFeel (&look);
    look.setDark (processor.theme.isDark());
    styleNameEditor();
    // setLookAndFeel() told the children before setDark() took the processor's theme, so a second
    // round lets them read the look as it now stands.
    sendLookAndFeelChange();
    family::noKeysOnButtons (*this);

    const auto plans = processor.plans().snapshot();
    // Either plan is enough: one that was suggested but not applied also counts as loaded.
    const bool hasPlan = !corvanel::isEmptyPlan (plans.suggested) || !corvanel::isEmptyPlan (plans.applied);
    // Assigned directly and not through say(): this is standing text, so it does not run out as an
    // answer to a click would.
    statusText = hasPlan ? planLoadedMessage : graph::firstStepText;

    // The background covers every pixel: a repaint here paints nothing behind it.
    setOpaque (true);
    // Runs resized() at once, which places the children made by buildControls() and fills the card
    // and graph rectangles that painting and hit testing use.
    setSize (designWidth, designHeight);
    // The first paint comes before the first tick: it already shows what the tick would.
    followSwitches();
    followButtons();
    // Timing starts from here, just before the timer, so the time spent building the window is not
    // counted as part of the first tick.
    clock.begin (timeSource());
    startTimer (family::framePeriodMs);
    // Until a shell takes it in, the editor is the window.
    tooltips.watch (this);
}

void CorvanelEditor::parentHierarchyChanged()
{
    // The whole window: its meters and strip have tips too.
    tooltips.watch (getTopLevelComponent());
}

// The Component base still refers to the look after the members are destroyed, and JUCE asserts
// when a look goes while in use, so the link is cut first.
CorvanelEditor::~CorvanelEditor()
{
    // The children must not draw with a look that is about to go.
    setLookAndFeel (nullptr);
    // The base would stop the timer only after the members are gone.
    stopTimer();
}

// Gives each control its tip, action and first visibility, but no position. The order of the add
// calls is the order of the children, so moving one changes the stacking as well.
void CorvanelEditor::buildControls()
{
    // The lambda stored in onChange keeps the id as a bare pointer for as long as the switch
    // lives, so an id has to be a constant and not a temporary buffer.
    auto addSwitch =
        [this] (family::SegmentedSwitch& s, juce::StringArray labels, const char* tip, const char* parameterId)
    {
        s.labels = std::move (labels);
        s.setTooltip (tip);
        // The default action. The target, mode and latency switches replace it below, since they
        // have to do more or write another kind of parameter.
        s.onChange = [this, parameterId] (int index) { setChoice (parameterId, index); };
        addAndMakeVisible (s);
    };

    // Both target switches write one parameter, so the index carries over when the mode changes.
    // Mine has to sit at corvanel::mineTarget in both lists, as the code compares against that
    // index without asking for the mode.
    addSwitch (musicTargets, labelsOf (corvanel::targetNames (corvanel::Mode::Music)), help::musicTargets,
               parameterIds::target);
    addSwitch (speechTargets, labelsOf (corvanel::targetNames (corvanel::Mode::Speech)), help::speechTargets,
               parameterIds::target);
    speechTargets.setVisible (false);
    // Another target picked while shaping ends the shaping view, or the next
    // drag would put "Mine" back over the choice. Mine itself, the curve
    // being shaped, keeps it.
    for (auto* targetSwitch : { &musicTargets, &speechTargets })
        targetSwitch->onChange = [this] (int index)
        {
            if (index != corvanel::mineTarget)
                leaveShaping();
            setChoice (parameterIds::target, index);
        };
    addSwitch (modeSwitch, labelsOf (parameterChoices::mode), help::mode, parameterIds::mode);
    modeSwitch.onChange = [this] (int index)
    {
        // Shaping ends before the mode moves, and resetDisplay() afterwards drops the picture and
        // any Learn in progress, so what was heard in one mode does not become a plan for the
        // other.
        leaveShaping();
        setChoice (parameterIds::mode, index);
        resetDisplay();
    };
    addSwitch (forgivenessSwitch, forgivenessLabels (""), help::forgiveness, parameterIds::tol);
    addSwitch (averageSwitch, labelsOf (parameterChoices::average), help::average, parameterIds::avg);
    addSwitch (showSwitch, labelsOf (parameterChoices::view), help::show, parameterIds::view);
    addSwitch (latencySwitch, labelsOf (parameterChoices::latency), help::latency, parameterIds::live);
    // "live" is a switch, not a choice: Studio is off, Live on.
    latencySwitch.onChange = [this] (int index)
    {
        // setChoice() would do nothing here, because its cast to AudioParameterChoice fails for an
        // on/off parameter. The same gesture is made by hand, with 0 and 1 as the normalised
        // values.
        auto* live = processor.parameters.getParameter (parameterIds::live);
        live->beginChangeGesture();
        live->setValueNotifyingHost (index > 0 ? 1.0f : 0.0f);
        live->endChangeGesture();
    };
    // The Options card starts closed.
    forgivenessSwitch.setVisible (false);
    averageSwitch.setVisible (false);
    latencySwitch.setVisible (false);

    auto addButton = [this] (juce::Button& b, const char* tip, std::function<void()> action)
    {
        b.setTooltip (tip);
        b.onClick = std::move (action);
        addAndMakeVisible (b);
    };

    // Children in the order of their members, which is the order of the help audit.
    addButton (libraryButton, help::library, [this] { targets.showMenu (libraryButton); });
    addButton (resetButton, help::reset, [this] { resetDisplay(); });
    // One button with two jobs: it starts a Learn or, while listening, asks for the plan.
    // showLearnState() keeps its text in step with the job it has now.
    addButton (learnButton, help::learn,
               [this]
               {
                   if (clock.learn.isListening())
                       finishLearn();
                   else
                       startLearn();
               });
    addButton (undoButton, help::undo,
               [this]
               {
                   // Listening ends first, or the running Learn would later put its own plan over
                   // the one Undo brought back. stopLearn() is not used, as its message would only
                   // be replaced by this answer.
                   clock.learn.stop();
                   showLearnState();
                   processor.undoPlan();
                   say (undoneMessage);
                   repaint();
               });
    addButton (clearButton, help::clear,
               [this]
               {
                   // Ended for the same reason as in Undo: a Learn still running would fill the EQ
                   // again soon after it was made flat.
                   clock.learn.stop();
                   showLearnState();
                   processor.clearPlan();
                   say (clearedMessage);
                   repaint();
               });
    addButton (editButton, help::edit,
               [this]
               {
                   // A toggle button has already flipped when onClick runs, so this is the new
                   // state: on means the user has just asked to shape.
                   if (editButton.getToggleState())
                       enterShaping();
                   else
                       leaveShaping();
               });

    // The name field shows only while a target is being named.
    addChildComponent (targets.nameEditor);

    strengthSlider.setTooltip (help::strength);
    // A double-click, or a single click with Alt held, goes back to 100. The number is in the
    // parameter's own units, which the attachment below gives the slider as its range.
    strengthSlider.setDoubleClickReturnValue (true, 100.0, juce::ModifierKeys::altModifier);
    addAndMakeVisible (strengthSlider);
    // The three layer toggles have no click action: their attachments, made below, carry the state
    // to the parameters and back.
    addButton (eqToggle, help::eq, {});
    addButton (supToggle, help::sup, {});
    addButton (mbToggle, help::mb, {});
    addButton (themeButton, help::theme, [this] { processor.theme.flip(); });
    // The help button carries its own tip and click.
    addAndMakeVisible (helpButton);
    addButton (optionsToggle, help::options, [this] { toggleOptions(); });

    auto& tree = processor.parameters;
    using Attachments = juce::AudioProcessorValueTreeState;
    // Attachments set the control from the parameter as soon as they are made. They are declared
    // after their controls in the class, so they are destroyed first and can still unregister from
    // them.
    strengthAttachment = std::make_unique<Attachments::SliderAttachment> (tree, parameterIds::match, strengthSlider);
    eqAttachment = std::make_unique<Attachments::ButtonAttachment> (tree, parameterIds::useEq, eqToggle);
    supAttachment = std::make_unique<Attachments::ButtonAttachment> (tree, parameterIds::useSup, supToggle);
    mbAttachment = std::make_unique<Attachments::ButtonAttachment> (tree, parameterIds::useMb, mbToggle);

    // Set once and left alone, as followButtons() does not touch these two. Nothing has been
    // painted yet, so setQuiet() and its repaint are not needed.
    libraryButton.getProperties().set ("quiet", true);
    resetButton.getProperties().set ("quiet", true);
}

void CorvanelEditor::styleNameEditor()
{
    // Has to be called again after each look.setDark(), as the constructor and followTheme() do,
    // or the field stays in the former theme's colours.
    targets.styleNameField (look.palette);
}

//==============================================================================
void CorvanelEditor::resized()
{
    const auto l = layoutAt (getWidth(), getHeight());
    themeButton.setBounds (l.themeButton);
    helpButton.setBounds (l.helpButton);
    modeSwitch.setBounds (l.modeSwitch);

    graphArea = l.graphArea;
    topCard = l.topCard;
    // The two target switches share one place; followSwitches() shows the one that fits the mode.
    musicTargets.setBounds (l.targets);
    speechTargets.setBounds (l.targets);
    libraryButton.setBounds (l.libraryButton);
    editButton.setBounds (l.editButton);
    // Laid out where naming opens it: a layout pass while the user types (the
    // Options toggle takes no focus, so it can come then) leaves it in place.
    targets.nameEditor.setBounds (l.nameField);

    viewCard = l.viewCard;
    resetButton.setBounds (l.resetButton);
    showSwitch.setBounds (l.showSwitch);
    optionsToggle.setBounds (l.optionsToggle);

    optionsCard = l.optionsCard;
    // Placed even while the Options card is closed; opening it only changes visibility.
    forgivenessSwitch.setBounds (l.forgivenessSwitch);
    averageSwitch.setBounds (l.averageSwitch);
    latencySwitch.setBounds (l.latencySwitch);

    bottomCard = l.bottomCard;
    learnButton.setBounds (l.learnButton);
    undoButton.setBounds (l.undoButton);
    clearButton.setBounds (l.clearButton);
    strengthSlider.setBounds (l.strengthSlider);
    eqToggle.setBounds (l.eqToggle);
    supToggle.setBounds (l.supToggle);
    mbToggle.setBounds (l.mbToggle);
}

//==============================================================================
void CorvanelEditor::setChoice (const char* parameterId, int index)
{
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter (parameterId));
    if (choice == nullptr)
        return;

    // The begin and end calls frame the change as one touch, so a host recording automation knows
    // where it starts and stops.
    choice->beginChangeGesture();
    // The host takes values from 0 to 1, so the index is scaled: with four choices, index 1
    // becomes 0.333 and index 3 becomes 1.
    choice->setValueNotifyingHost (choice->convertTo0to1 ((float) index));
    choice->endChangeGesture();
}

void CorvanelEditor::resetDisplay()
{
    clock.reset (timeSource());
    showLearnState();
}

corvanel::NextStep CorvanelEditor::nextStep() const
{
    // The answer needs both sides: the plans are kept by the processor, but only this window knows
    // whether it is listening.
    return processor.plans().nextStep (clock.learn.isListening());
}

void CorvanelEditor::startLearn()
{
    // Learn counts from the picture already there: nothing is reset.
    clock.startLearn();
    showLearnState();
    // Standing text and not an answer, so it stays for as long as listening lasts. An answer less
    // than four seconds old still shows ahead of it.
    statusText = listeningMessage;
    repaint();
}

// Has three ways out: nothing heard stops without a plan, too little heard keeps listening, and
// enough heard hands a plan to the processor. Both the Done press and the tick's learnDue lead
// here.
void CorvanelEditor::finishLearn()
{
    // Nothing heard at all (no audio comes, as with no sound device): Done is the way out.
    if (clock.learn.frames() == 0)
    {
        // Asked before the test for too little, whose branch goes on listening: with no audio
        // coming, pressing Done there could never end it.
        stopLearn (learnNothingHeardMessage);
        return;
    }
    // Too little heard: listening goes on, and the message says why Done did nothing.
    if (clock.learn.tooShort())
    {
        say (corvanel::learnTooShortMessage);
        repaint();
        return;
    }

    // The same session as the offline tool's learn, so a window and a file give the same plan.
    const auto mode = processor.mode();
    // The setting is stored as one of four positions, 0 to 3; toleranceDb() turns the position
    // into the dB value that the plan is made with.
    const float tolerance = CorvanelProcessor::toleranceDb (choiceIndex (parameterIds::tol, 4));
    // The plan is made against the target in use at this moment, so a target changed while
    // listening counts, even for what was heard before the change.
    const auto outcome =
        clock.learn.finish (clock.beforeSpectrum, processor.currentCurve (targetIndex()), mode, tolerance);
    showLearnState();
    processor.learnFinished (outcome.plan);
    // The message arrives as UTF-8 bytes, so it is decoded as such; the plain const char*
    // constructor expects ASCII only.
    say (juce::String::fromUTF8 (outcome.message.c_str()));
    repaint();
}

void CorvanelEditor::stopLearn (const juce::String& text)
{
    if (!clock.learn.isListening())
        return;
    clock.learn.stop();
    showLearnState();
    say (text);
    repaint();
}

bool CorvanelEditor::keyPressed (const juce::KeyPress& key)
{
    // Escape is taken only while listening. At other times it is passed on like any other key, so
    // a parent can use it.
    if (key != juce::KeyPress::escapeKey || !clock.learn.isListening())
        return false;
    stopLearn (learnStoppedMessage);
    return true;
}

void CorvanelEditor::learnMine()
{
    // A refusal changes nothing but the message: the earlier Mine and the selected target stay as
    // they are.
    if (!corvanel::canLearnMine (clock.picture.hasSignal, clock.beforeSpectrum.history.size()))
    {
        say (corvanel::learnMineNoSignalMessage);
        repaint();
        return;
    }

    // The Average setting decides how many frames of the Before history go into the captured
    // curve.
    const int frames = corvanel::mineAverageFrames (choiceIndex (parameterIds::avg, 4));
    const auto& before = clock.beforeSpectrum;
    // The sample rate sets which bands could be measured at all, so it is passed on along with the
    // averaged levels.
    processor.setReference (corvanel::mineCurveFrom (before.averageDb (frames), processor.mode(),
                                                     corvanel::measurableBands (before.sampleRate)));
    setChoice (parameterIds::target, corvanel::mineTarget);
    // Shaping still holds the points of the earlier curve, and the next drag would write them over
    // the fresh capture.
    leaveShaping();
    say (corvanel::learnMineDoneMessage);
    repaint();
}

int CorvanelEditor::targetIndex() const
{
    // Mine is the last target, so the count is one more than its index: if Mine were at 4, five
    // items would allow 0 to 4.
    return choiceIndex (parameterIds::target, corvanel::mineTarget + 1);
}

//==============================================================================
juce::String CorvanelEditor::referenceName() const
{
    return targets.referenceName();
}

bool CorvanelEditor::usesOwnTarget() const
{
    return targetIndex() == corvanel::mineTarget;
}

bool CorvanelEditor::hearsSignal() const
{
    return clock.picture.hasSignal;
}

corvanel::Curve CorvanelEditor::curveInUse() const
{
    return processor.currentCurve (targetIndex());
}

void CorvanelEditor::useOwnTarget (const corvanel::Curve& curve)
{
    // The curve goes in before Mine is selected; the other way round, the former Mine would be in
    // use for a moment.
    processor.setReference (curve);
    setChoice (parameterIds::target, corvanel::mineTarget);
}

//==============================================================================
void CorvanelEditor::enterShaping()
{
    // Read before the target is switched to Mine below, because the name depends on which target
    // was in use when shaping began.
    const int index = targetIndex();
    const auto curve = processor.currentCurve (index);
    shaping.begin (curve);

    // Mine keeps its name, so shaping it again does not pile up suffixes. Another target gets one:
    // a curve named Warm becomes "Warm (edited)".
    const auto name =
        index == corvanel::mineTarget ? referenceName() : juce::String::fromUTF8 (curve.name.c_str()) + " (edited)";
    // The curve becomes Mine as soon as shaping starts, before a point has moved, and takes the
    // place of what Mine held until then.
    processor.setReference (shapedCurve (name));
    setChoice (parameterIds::target, corvanel::mineTarget);

    editButton.setToggleState (true, juce::dontSendNotification);
    say ("Drag a point to reshape the target. Save keeps it under a name.");
    repaint();
}

corvanel::Curve CorvanelEditor::shapedCurve (const juce::String& name) const
{
    // toStdString() gives UTF-8, which matches the fromUTF8() calls that read the name back.
    return shaping.curve (name.toStdString());
}

graph::Plot CorvanelEditor::shapingPlot() const
{
    // Built anew for each mouse event from the range now shown. With an older range, the points
    // would be looked for at heights where they are no longer drawn.
    return graph::Plot::of (graphArea.toFloat(), clock.picture.shownRange, topCard, bottomCard);
}

int CorvanelEditor::pointAt (juce::Point<float> position) const
{
    return shaping.pointAt (shapingPlot(), position);
}

void CorvanelEditor::mouseMove (const juce::MouseEvent& e)
{
    // A false result leaves cursor and picture alone, so moving the mouse with nothing new to show
    // costs no paint.
    if (!shaping.hover (shapingPlot(), e.position))
        return;
    // The cursor points up and down because a point moves only that way; a hoverPoint below zero
    // means there is none under the mouse.
    setMouseCursor (shaping.hoverPoint >= 0 ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void CorvanelEditor::mouseDown (const juce::MouseEvent& e)
{
    if (shaping.press (shapingPlot(), e.position))
        repaint();
}

void CorvanelEditor::mouseDrag (const juce::MouseEvent& e)
{
    // Only the height is passed on: a point keeps its frequency, however far the mouse strays
    // sideways.
    if (!shaping.drag (shapingPlot(), e.position.y))
        return;
    // The name is the one already in use, so dragging changes the curve and not what it is called.
    processor.setReference (shapedCurve (referenceName()));
    repaint();
}

void CorvanelEditor::mouseUp (const juce::MouseEvent&)
{
    if (shaping.release())
        repaint();
}

void CorvanelEditor::leaveShaping()
{
    // Target and mode changes and learnMine() call this without asking whether shaping is on. It
    // closes only the view: the shaped curve stays in the processor as Mine.
    shaping.end();
    // Without a notification, or clearing the toggle would run its onClick and come back into this
    // method.
    editButton.setToggleState (false, juce::dontSendNotification);
    setMouseCursor (juce::MouseCursor::NormalCursor);
    repaint();
}

void CorvanelEditor::toggleOptions()
{
    // The toggle holds the state; optionsOpen is the copy that painting and the records read.
    optionsOpen = optionsToggle.getToggleState();
    forgivenessSwitch.setVisible (optionsOpen);
    averageSwitch.setVisible (optionsOpen);
    latencySwitch.setVisible (optionsOpen);
    resized();
    repaint();
}

//==============================================================================
int CorvanelEditor::choiceIndex (const char* parameterId, int count) const
{
    // The raw value of a choice is the index itself, 3.0 for the fourth item, and not the 0 to 1
    // value that setChoice() sends.
    return family::choiceIndex (processor.parameters.getRawParameterValue (parameterId), count);
}

bool CorvanelEditor::isSpeech() const
{
    return processor.mode() == corvanel::Mode::Speech;
}

void CorvanelEditor::setTimeSource (std::function<double()> source)
{
    // An empty source brings the default clock back, so timeSource can be called without a check.
    timeSource = source != nullptr ? std::move (source) : std::function<double()> (nowSeconds);
    // Times from two sources cannot be compared, so the picture's timing has to start again with
    // the new one.
    clock.begin (timeSource());
}

void CorvanelEditor::timerCallback()
{
    // Controls are brought in step first and the picture follows. A due Learn is finished only
    // after the clock's tick, so that the newest analysed frame counts.
    followTheme();
    followSwitches();
    followButtons();
    showLearnState();

    // The picture: new audio or a hold, both analysers, Learn's count of
    // analysed ticks, the layers' activity, the deviation, the problem marks
    // and the graph's range.
    const auto tick = clock.tick (timeSource(), pictureSources (processor, shaping.editMode, shaping.db));
    if (tick.waiting)
        statusText = waitingMessage (processor.mode());
    if (tick.learnDue)
        finishLearn();
    targets.collectFileManager();

    // Comes last so that the record it takes holds all that this tick changed, such as a new plan
    // or message; taken earlier, those would only be noticed on the next tick.
    repaintChanges();
}

void CorvanelEditor::repaintChanges()
{
    fillRecord (tickRecord);
    tickDirty.clear();
    // An exact comparison of two ticks: any movement, however small, counts as not steady. The
    // first tick has nothing to compare with and counts as not steady too.
    rangeSteady = lastTickValid && lastTickRecord.shownRange == tickRecord.shownRange;
    // Without an earlier record, or with a change beyond the picture's moving values, the whole
    // window is repainted; otherwise only the areas that addPictureChanges() collects.
    if (!lastTickValid || !graph::sameFrame (lastTickRecord, tickRecord))
        tickDirty.add (getLocalBounds());
    else
        graph::addPictureChanges (lastTickRecord, tickRecord, look.palette, tickDirty);
    // Swapping keeps the memory of both records for reuse. tickRecord now holds the older state,
    // so fillRecord() has to bring each field up to date the next time.
    std::swap (lastTickRecord, tickRecord);
    lastTickValid = true;
    for (const auto& area : tickDirty)
        repaint (area);
}

void CorvanelEditor::followTheme()
{
    const bool dark = processor.theme.isDark();
    if (look.dark == dark)
        return;
    // The cached images need no clearing here: drawCached() compares each layer's dark flag with
    // the look's and draws it again when they differ.
    look.setDark (dark);
    styleNameEditor();
    sendLookAndFeelChange();
}

void CorvanelEditor::followSwitches()
{
    const bool speech = isSpeech();
    speechTargets.setVisible (speech);
    musicTargets.setVisible (!speech);

    // Holds the switch by reference, so the temporary list below works on the real controls and
    // not on copies.
    struct Follow
    {
        family::SegmentedSwitch& s;
        const char* parameterId;
    };
    // The hidden target switch is followed as well, so it is already right when the mode brings it
    // up. The on/off latency parameter reads as 0 or 1, which are the positions of Studio and
    // Live.
    for (const auto& f : { Follow{ modeSwitch, parameterIds::mode }, Follow{ musicTargets, parameterIds::target },
                           Follow{ speechTargets, parameterIds::target },
                           Follow{ forgivenessSwitch, parameterIds::tol }, Follow{ averageSwitch, parameterIds::avg },
                           Follow{ showSwitch, parameterIds::view }, Follow{ latencySwitch, parameterIds::live } })
    {
        // A switch repaints only when its selection moves.
        const int index = choiceIndex (f.parameterId, f.s.labels.size());
        if (index != f.s.selected)
            f.s.showSelected (index);
    }
}

void CorvanelEditor::followButtons()
{
    // One snapshot serves both buttons, so Undo and Clear are judged on the same state of the
    // plans.
    const auto plans = processor.plans().snapshot();
    undoButton.setEnabled (plans.undoAvailable);
    clearButton.setEnabled (!corvanel::isEmptyPlan (plans.applied));

    // Learn steps back while a suggestion waits to be applied, and stands out again in the other
    // states.
    setQuiet (learnButton, nextStep() == corvanel::NextStep::suggestionNotApplied);
    setQuiet (undoButton, true);
    setQuiet (clearButton, true);
}

void CorvanelEditor::showLearnState()
{
    // setButtonText repaints only when the text changes.
    learnButton.setButtonText (clock.learn.isListening() ? "Done" : "Learn");
}

//==============================================================================
void CorvanelEditor::paint (juce::Graphics& g)
{
    // A paint can come between two ticks, for instance when the window is uncovered. Using a
    // tick's record here would spoil the next comparison.
    fillRecord (paintRecord);
    const auto& record = paintRecord;
    auto background = [this] (juce::Graphics& lg) { graph::drawBackground (lg, look.palette, look.dark, graphArea); };
    // While the range eases from 12 to 18, say, each tick differs and the grid is drawn directly.
    // Once it rests at 18 the grid image is made once and reused. The second test also takes that
    // image when it happens to fit already.
    if (rangeSteady || gridLayer.range == record.shownRange)
    {
        drawCached (g, gridLayer, getLocalBounds(), true, record.shownRange,
                    [&] (juce::Graphics& lg)
                    {
                        background (lg);
                        graph::drawGrid (lg, record, look.palette, graphArea.toFloat());
                    });
    }
    else
    {
        // While the range eases, the grid moves on every tick: drawn directly, not cached.
        drawCached (g, backgroundLayer, getLocalBounds(), true, 0.0f, background);
        graph::drawGrid (g, record, look.palette, graphArea.toFloat());
    }
    // Drawing order is stacking order: the plot lies over the grid, and the cards and the message
    // line go over the plot.
    graph::drawPlot (g, record, look.palette, graphArea.toFloat());
    paintCards (g);
    // The message line and Learn's progress, above and inside the bottom card.
    const auto& card = record.bottomCard;
    // The tested area reaches 60 px past each side of the card and 26 px above it: a card at x 100
    // and 300 wide gives 40 to 460. The extra height only makes up for the higher top, so the
    // bottom edge stays.
    if (g.clipRegionIntersects ({ card.getX() - 60, card.getY() - 26, card.getWidth() + 120, card.getHeight() + 26 }))
        graph::drawMessageLine (g, record, look.palette);
}

void CorvanelEditor::say (const juce::String& text)
{
    // The text is kept twice: answer stops showing when its time is up, while statusText remains
    // as the standing text.
    statusText = text;
    answer = text;
    answeredAt = timeSource();
}

GraphRecord CorvanelEditor::graphRecord() const
{
    GraphRecord r;
    fillRecord (r);
    return r;
}

void CorvanelEditor::fillRecord (GraphRecord& r) const
{
    r.setPicture (clock.picture, clock.isHeld());
    r.listening = clock.learn.isListening();
    r.learnTicks = clock.learn.frames();
    r.statusText = statusText;
    // An answer given at 10.0 s shows until just before 14.0 s. The far negative start value of
    // answeredAt means that a new window has none.
    r.answer = timeSource() - answeredAt < answerSeconds ? answer : juce::String();
    r.nextStep = nextStep();
    r.optionsOpen = optionsOpen;
    r.editMode = shaping.editMode;
    r.shapingDb = shaping.db;
    r.hoverPoint = shaping.hoverPoint;
    r.dragPoint = shaping.dragPoint;
    r.dark = look.dark;
    r.graphArea = graphArea;
    r.topCard = topCard;
    r.viewCard = viewCard;
    r.optionsCard = optionsCard;
    r.bottomCard = bottomCard;
    r.strengthSlider = strengthSlider.getBounds();

    r.mode = processor.mode();
    r.toleranceIndex = choiceIndex (parameterIds::tol, (int) corvanel::forgivenessDb.size());
    r.averageIndex = choiceIndex (parameterIds::avg, 4);
    const auto controls = processor.renderSettings();
    r.strength = controls.strength;
    r.useEq = controls.useEq;
    r.useSup = controls.useSup;
    r.useMb = controls.useMb;

    r.analysisRate = processor.analysisRate;
    // Both plans come from one snapshot, so a Learn or Undo cannot fall between reading the
    // suggested and the applied one.
    const auto plans = processor.plans().snapshot();
    r.suggested = plans.suggested;
    r.applied = plans.applied;
    r.target = processor.currentCurve (targetIndex());
    // Read every frame: the name is only copied when it changed.
    const auto name = processor.referenceName();
    if (r.referenceName != juce::CharPointer_UTF8 (name.c_str()))
        r.referenceName = juce::String::fromUTF8 (name.c_str());
}

// The draw function works in the window's coordinates and runs only when area, scale, theme or
// range differ from the stored ones. Anything else it depends on would go unnoticed and leave an
// old image on screen.
void CorvanelEditor::drawCached (juce::Graphics& g, CachedLayer& layer, juce::Rectangle<int> area, bool opaque,
                                 float range, const std::function<void (juce::Graphics&)>& draw)
{
    // Tested before the image is looked at, so a layer outside the repainted area is neither made
    // nor copied.
    if (!g.clipRegionIntersects (area))
        return;
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (layer.image.isNull() || layer.area != area || layer.scale != scale || layer.dark != look.dark ||
        layer.range != range)
    {
        // Cards need ARGB, as their shadows let the graph show through; the background covers
        // everything and does without. Sizes round up so that no edge is lost: 301 px at scale 1.5
        // is 451.5, so 452. The minimum of 1 keeps an empty area from giving a null image.
        layer.image = juce::Image (opaque ? juce::Image::RGB : juce::Image::ARGB,
                                   std::max (1, (int) std::ceil ((float) area.getWidth() * scale)),
                                   std::max (1, (int) std::ceil ((float) area.getHeight() * scale)), true);
        juce::Graphics lg (layer.image);
        // Moves first and scales after: the area's corner lands on pixel 0, and a point 10 px to
        // its right lands on pixel 20 at scale 2.
        lg.addTransform (
            juce::AffineTransform::translation ((float) -area.getX(), (float) -area.getY()).scaled (scale));
        draw (lg);
        layer.area = area;
        layer.scale = scale;
        layer.dark = look.dark;
        layer.range = range;
    }
    // One image pixel on one screen pixel: at whole scales the renderer copies
    // the image without resampling it.
    family::drawPixelImage (
        g, layer.image,
        juce::AffineTransform::scale (1.0f / scale).translated ((float) area.getX(), (float) area.getY()));
}

void CorvanelEditor::paintCards (juce::Graphics& g)
{
    // Room around a card for its shadow (radius 10, 2 px down).
    constexpr int shadowRoom = 14;
    // Each card needs a layer of its own: the areas differ, so a shared one would be drawn again
    // for each card in each paint.
    auto card = [&] (CachedLayer& layer, juce::Rectangle<int> area, bool withHeadings)
    {
        // The shadow reaches 10 + 2 = 12 px at most, within the 14 px added on each side: a card
        // of 200 by 50 gets an image area of 228 by 78. The range is a fixed 0, so a moving graph
        // range does not redraw the cards.
        drawCached (g, layer, area.expanded (shadowRoom), false, 0.0f,
                    [this, area, withHeadings] (juce::Graphics& lg)
                    {
                        family::drawFloatingCard (lg, look, area.toFloat());
                        if (withHeadings)
                            graph::drawOptionsHeadings (lg, look.palette, optionsCard);
                    });
    };
    card (topCardLayer, topCard, false);
    card (viewCardLayer, viewCard, false);
    if (optionsOpen)
        card (optionsCardLayer, optionsCard, true);
    card (bottomCardLayer, bottomCard, false);

    // The strength readout is drawn live and not into the card's image, because a new strength is
    // not among the things that renew a cached layer.
    if (!g.clipRegionIntersects (bottomCard))
        return;
    const auto* match = processor.parameters.getRawParameterValue (parameterIds::match);
    graph::drawStrengthReadout (g, look.palette, match != nullptr ? match->load() : 0.0f, strengthSlider.getBounds(),
                                bottomCard);
}
