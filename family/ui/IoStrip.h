#pragma once

#include "family/ui/FamilyLookAndFeel.h"
#include "family/ui/LevelMeter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace family
{

class IoHost;

/** The strip's own look-and-feel. */
class StripLook : public FamilyLookAndFeel
{
public:
    /** The strip sits on the window's bottom colour, not on a card: the
        outline the cards' switches take would all but vanish there, so an
        unlit switch is outlined in the dimmed text colour instead. */
    void drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down) override;
};

/** The outline of an unlit switch in the strip. */
juce::Colour stripOutline (const FamilyPalette& palette, bool highlighted);

/** The Bypass switch: a pill that turns red when on. */
class BypassToggle : public juce::ToggleButton
{
public:
    using juce::ToggleButton::ToggleButton;

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
};

/** The strip below the product's editor: the In and Out gain knobs, the Gain
    Match switch with the correction it applies, and Bypass. The knobs and
    switches are bound to the host's parameters, so host automation moves them
    and a click changes the parameter.

    Message thread only. It knows the processor only through IoHost; the one
    value the audio thread writes that it reads is the stage's shownMatchDb,
    an atomic. Its tick (every fourth tick of the meters, 132 ms) follows
    the theme and repaints the match readout, and only that small area, while
    Gain Match is on. */
class IoStrip : public juce::Component, private juce::Timer
{
public:
    /** Gain Match's switch; the look-and-feel draws it. */
    class MatchButton : public juce::ToggleButton
    {
    public:
        using juce::ToggleButton::ToggleButton;
    };

    explicit IoStrip (IoHost& host);
    ~IoStrip() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // The strip's tick, a whole number of the meters' ticks.
    static constexpr int tickMs = 4 * LevelMeter::tickMs;

    /** Hands the strip's ticks to its owner, who calls timerCallback() every
        fourth tick of the meters from now on (the window's frame clock). */
    void tickedByOwner() { stopTimer(); }

    /** The correction as the readout writes it: "+0.0 dB", "−3.2 dB" (with
        the minus sign U+2212), one decimal. */
    static juce::String matchText (float db);

    IoHost& host;
    StripLook look;
    juce::Slider inKnob;
    juce::Slider outKnob;
    MatchButton matchButton{ "Match" };
    BypassToggle bypassButton{ "Bypass" };
    juce::Rectangle<int> matchArea;
    juce::AudioProcessorValueTreeState::SliderAttachment inAttachment;
    juce::AudioProcessorValueTreeState::SliderAttachment outAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> matchAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;

private:
    bool showsMatch() const;

    bool readoutShown = false; // the readout was painted at the last tick

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IoStrip)
};

} // namespace family
