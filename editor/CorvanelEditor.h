#pragma once

#include "analysis/BandLayout.h"
#include "editor/SavedTargets.h"
#include "editor/TargetShaping.h"
#include "family/ui/FamilyLookAndFeel.h"
#include "family/ui/HelpButton.h"
#include "family/ui/HelpTooltipWindow.h"
#include "family/ui/SegmentedSwitch.h"
#include "family/ui/ThemeButton.h"
#include "library/TargetLibrary.h"
#include "picture/GraphDrawing.h"
#include "picture/GraphRecord.h"
#include "picture/PictureClock.h"
#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

/** The product's own window content, always laid out at its design size of
    1100 × 640: the target and mode switches, Learn / Undo / Clear, Strength,
    the three layer switches and the graph. The window shell around it adds the
    level meters and the I/O strip and scales the whole, so every position here
    is in design pixels.

    Threads: message thread only. The tick (every 33 ms: its own timer, or in
    the window shell the shell's frame clock with the meters) keeps the
    controls in step with the parameters, the plans and the theme; the plans
    belong to the processor's plan store, read as snapshots and changed only
    through the processor's Learn, Undo and Clear. The sliders and toggles
    bound to parameters follow host automation through their attachments; the
    segmented switches are not attached and follow on the next tick.

    Lifetime: the shell creates one when the host opens the window and destroys
    it when the window closes. Learn's state and the whole picture live here
    only, so a new window starts with an empty picture and not listening; the
    plans and Undo survive in the processor. */
class CorvanelEditor : public juce::Component, public juce::Timer, private SavedTargets::Window
{
public:
    static constexpr int designWidth = WindowLayout::designWidth;
    static constexpr int designHeight = WindowLayout::designHeight;

    explicit CorvanelEditor (CorvanelProcessor& processor);
    ~CorvanelEditor() override;

    // Target shaping: hover, press, drag and release over the graph's points.
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Sets a choice parameter to index, as one host-notified gesture. An id
        that names no choice parameter does nothing. */
    void setChoice (const char* parameterId, int index);

    /** Forgets the picture and stops a Learn in progress without a plan. The
        message line keeps its text. */
    void resetDisplay();

    /** Where the user stands (corvanel::nextStepOf). */
    corvanel::NextStep nextStep() const;

    /** Ends a Learn: the Done press and the last allowed tick come here. With
        too little heard it only says so and goes on listening; otherwise the
        Before history of the Learn period becomes the suggestion, applied at
        once unless it is empty. */
    void finishLearn();

    /** Ends a Learn in progress without a plan and says text; does nothing
        when not listening. Every way out of listening that is not Done comes
        here: Escape, Undo, Clear, and a plan made elsewhere (the standalone
        program's Learn from a file). */
    void stopLearn (const juce::String& text);

    // Escape while listening stops Learn; other keys go on to the parent.
    bool keyPressed (const juce::KeyPress& key) override;

    /** The mix that plays becomes the user's own target, "Mine". */
    void learnMine() override;

    /** Where the ticks take their time from: the wall clock, unless a test
        drives the window by audio time, as the offline tool plays a file.
        The picture's timing starts again from the new clock's present. */
    void setTimeSource (std::function<double()> source);

    /** One tick: keeps the controls in step with the parameters, the plans
        and the theme, then updates the picture and repaints. Tests and the
        benchmark call it directly instead of waiting for the clock. */
    void timerCallback() override;

    //==========================================================================
    // Target shaping. Every movement hands the whole curve to the processor
    // as "Mine", so the analysis, the next Learn and the saved state follow.
    static constexpr std::array<float, 10> handleHz = TargetShaping::handleHz;

    // The point under a position (design pixels), -1 for none.
    int pointAt (juce::Point<float> position) const;
    // The plot the points sit on, at the graph's current range.
    graph::Plot shapingPlot() const;

    TargetShaping shaping;

    CorvanelProcessor& processor;
    family::FamilyLookAndFeel look;
    // Made while the mouse is over the plug-in's whole window (the meters and the strip have tips too).
    family::HoverHelpTooltips tooltips{ *this };
    void parentHierarchyChanged() override;

    family::SegmentedSwitch musicTargets, speechTargets, modeSwitch, forgivenessSwitch, averageSwitch, showSwitch,
        latencySwitch;
    juce::TextButton libraryButton{ "My targets" }, resetButton{ "Reset" }, learnButton{ "Learn" },
        undoButton{ "Undo" }, clearButton{ "Clear" };
    juce::ToggleButton editButton{ "Edit target" };
    juce::Slider strengthSlider{ juce::Slider::LinearHorizontal, juce::Slider::NoTextBox };
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> strengthAttachment;
    juce::ToggleButton eqToggle{ "EQ" }, supToggle{ "Suppressor" }, mbToggle{ "Multiband" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> eqAttachment, supAttachment, mbAttachment;
    family::ThemeButton themeButton;
    family::HelpButton helpButton;

    // "My targets": the menu, naming, deleting and the folder.
    SavedTargets targets{ processor, *this, *this };

    //==========================================================================
    // The analysis and the picture the timer computes and paint draws: both
    // analysers, the scratch frames, the tick's timing, the picture with its
    // problem marks and range, and Learn's count of analysed ticks.
    PictureClock clock;
    juce::String statusText;

    /** Sets statusText as the answer to something the user just did: the
        message line shows it ahead of its standing text (the listening line,
        the first-step prompt, the applied plan's summary) for
        answerSeconds, or until the next answer. */
    void say (const juce::String& text) override;
    juce::String answer;
    double answeredAt = -1.0e9;
    static constexpr double answerSeconds = 4.0;

    // What paint draws, from the picture, the window's state, the parameters
    // and the processor's plans and target (copied under their locks).
    GraphRecord graphRecord() const;
    // The same into a record kept between calls, so that it allocates only what changed size.
    void fillRecord (GraphRecord& r) const;

    /** The areas (design pixels) the last tick repainted: the whole window
        when more than the picture's moving values changed, the swept parts of
        the plot when only they did, nothing when the tick changed nothing on
        screen. */
    juce::RectangleList<int> tickDirty;

    juce::Rectangle<int> topCard, graphArea, bottomCard, viewCard, optionsCard;
    juce::ToggleButton optionsToggle{ "Options" };
    bool optionsOpen = false;

    //==========================================================================
    static constexpr const char* listeningMessage = "Listening. Play the loudest, most typical part of the mix.";
    static constexpr const char* planLoadedMessage = "Your last plan is loaded.";
    static constexpr const char* undoneMessage = "Undone.";
    static constexpr const char* clearedMessage = "Everything is flat again.";
    static constexpr const char* learnNothingHeardMessage =
        "Learn stopped: nothing has played since you pressed it. Play the mix, then press Learn.";
    static constexpr const char* learnStoppedMessage = "Learn stopped without a plan.";

private:
    void buildControls();
    void startLearn();
    void enterShaping();
    void leaveShaping() override;
    // The shaped curve under a name.
    corvanel::Curve shapedCurve (const juce::String& name) const;
    void toggleOptions();

    // The tick's control keeping: theme, the mode's target switch, switch
    // selections, button states and the Learn button's text.
    void followTheme();
    void followSwitches();
    void followButtons();
    void showLearnState();

    // The name field's colours come from the palette, so they follow the theme.
    void styleNameEditor();

    // The choice index of a parameter, rounded and clamped to count items; 0 when it is missing.
    int choiceIndex (const char* parameterId, int count) const;
    bool isSpeech() const override;
    int targetIndex() const;

    // The window as "My targets" sees it.
    bool usesOwnTarget() const override;
    bool hearsSignal() const override;
    corvanel::Curve curveInUse() const override;
    void useOwnTarget (const corvanel::Curve& curve) override;
    // The target in use's name, or "Mine" when it has none.
    juce::String referenceName() const;

    // Seconds, by the wall clock unless setTimeSource() gave another.
    std::function<double()> timeSource;

    // What never changes between ticks (the background with the graph panel
    // and, while the range holds, its grid; each card with its shadow) is
    // drawn once per theme, layout, screen scale (and range) into an image
    // and blitted where a paint needs it: the cards' blurred shadows and the
    // grid's labels were most of the cost of a frame.
    struct CachedLayer
    {
        juce::Image image;
        juce::Rectangle<int> area;
        float scale = 0.0f;
        bool dark = false;
        float range = 0.0f; // the graph's dB range, for the layer that holds the grid
    };

    void drawCached (juce::Graphics& g, CachedLayer& layer, juce::Rectangle<int> area, bool opaque, float range,
                     const std::function<void (juce::Graphics&)>& draw);
    void paintCards (juce::Graphics& g);

    CachedLayer backgroundLayer, topCardLayer, viewCardLayer, optionsCardLayer, bottomCardLayer;
    // The background with the grid, for a range that holds still.
    CachedLayer gridLayer;
    bool rangeSteady = false; // the last tick left the range as it was

    // Repaints what this tick changed on screen: the record of the previous
    // tick against this one's.
    void repaintChanges();
    GraphRecord lastTickRecord, tickRecord, paintRecord;
    bool lastTickValid = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvanelEditor)
};
