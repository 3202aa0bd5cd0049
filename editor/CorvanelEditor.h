#pragma once

#include "analysis/BandLayout.h"
#include "editor/GraphRecord.h"
#include "editor/PictureClock.h"
#include "family/ui/FamilyLookAndFeel.h"
#include "family/ui/HelpButton.h"
#include "family/ui/HelpTooltipWindow.h"
#include "family/ui/SegmentedSwitch.h"
#include "family/ui/ThemeButton.h"
#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

/** The product's own window content, always laid out at its design size of
    1100 × 640: the target and mode switches, Learn / Undo / Clear, Strength,
    the three layer switches and the graph. The window shell around it adds the
    level meters and the I/O strip and scales the whole, so every position here
    is in design pixels.

    Threads: message thread only. The timer (every 33 ms) keeps the controls in
    step with the parameters, the plans and the theme; the plans belong to the
    processor and are read and replaced under its planLock, held only for the
    copies and never across publish(). The sliders and toggles bound to
    parameters follow host automation through their attachments; the segmented
    switches are not attached and follow on the next tick.

    Lifetime: the shell creates one when the host opens the window and destroys
    it when the window closes. Learn's state and the whole picture live here
    only, so a new window starts with an empty picture and not listening; the
    plans and Undo survive in the processor. */
class CorvanelEditor : public juce::Component, public juce::Timer
{
public:
    static constexpr int designWidth = 1100;
    static constexpr int designHeight = 640;
    static constexpr int tickMs = 33;

    explicit CorvanelEditor (CorvanelProcessor& processor);
    ~CorvanelEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Sets a choice parameter to index, as one host-notified gesture. An id
        that names no choice parameter does nothing. */
    void setChoice (const char* parameterId, int index);

    /** Forgets the picture and stops a Learn in progress without a plan. The
        message line keeps its text. */
    void resetDisplay();

    /** Where the user stands: 1 while listening; otherwise 0 while nothing has
        been learned, 3 when the suggestion is what plays, else 2. */
    int nextStep() const;

    /** Ends a Learn: the Done press and the last allowed tick come here. */
    void finishLearn();

    /** One tick: keeps the controls in step with the parameters, the plans
        and the theme, then updates the picture and repaints. Tests and the
        benchmark call it directly instead of waiting for the clock. */
    void timerCallback() override;

    //==========================================================================
    // Target shaping.
    bool editMode = false;
    int dragPoint = -1, hoverPoint = -1;
    corvanel::Spectrum shapingDb{};

    CorvanelProcessor& processor;
    family::FamilyLookAndFeel look;
    family::HelpTooltipWindow tooltipWindow{ this };

    family::SegmentedSwitch musicTargets, speechTargets, modeSwitch, forgivenessSwitch, averageSwitch, showSwitch;
    juce::TextButton libraryButton{ "My targets" }, resetButton{ "Reset" }, learnButton{ "Learn" },
        undoButton{ "Undo" }, clearButton{ "Clear" };
    juce::ToggleButton editButton{ "Edit target" };
    juce::TextEditor nameEditor;
    juce::Slider strengthSlider{ juce::Slider::LinearHorizontal, juce::Slider::NoTextBox };
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> strengthAttachment;
    juce::ToggleButton eqToggle{ "EQ" }, supToggle{ "Suppressor" }, mbToggle{ "Multiband" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> eqAttachment, supAttachment, mbAttachment;
    family::ThemeButton themeButton;
    family::HelpButton helpButton;

    //==========================================================================
    // The analysis and the picture the timer computes and paint draws: both
    // analysers, the scratch frames, the tick's timing, the picture with its
    // problem marks and range, and Learn's count of analysed ticks.
    PictureClock clock;
    juce::String statusText;

    // What paint draws, from the picture, the window's state, the parameters
    // and the processor's plans and target (copied under their locks).
    GraphRecord graphRecord() const;

    juce::Rectangle<int> topCard, graphArea, bottomCard, viewCard, optionsCard;
    juce::ToggleButton optionsToggle{ "Options" };
    bool optionsOpen = false;

    //==========================================================================
    static constexpr const char* listeningMessage = "Listening. Play the loudest, most typical part of the mix.";
    static constexpr const char* planLoadedMessage = "Your last plan is loaded.";
    static constexpr const char* firstStepMessage = "Press Learn, then play the loudest part of the mix.";
    static constexpr const char* undoneMessage = "Undone.";
    static constexpr const char* clearedMessage = "Everything is flat again.";

private:
    void buildControls();
    void startLearn();
    void leaveShaping();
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
    bool isSpeech() const;

    // What never changes between ticks (the background with the graph panel,
    // each card with its shadow) is drawn once per theme, layout and screen
    // scale into an image and blitted on each paint: the cards' blurred
    // shadows were most of the cost of a frame.
    struct CachedLayer
    {
        juce::Image image;
        juce::Rectangle<int> area;
        float scale = 0.0f;
        bool dark = false;
    };

    void drawCached (juce::Graphics& g, CachedLayer& layer, juce::Rectangle<int> area, bool opaque,
                     const std::function<void (juce::Graphics&)>& draw);
    void paintCards (juce::Graphics& g);

    CachedLayer backgroundLayer, topCardLayer, viewCardLayer, optionsCardLayer, bottomCardLayer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvanelEditor)
};
