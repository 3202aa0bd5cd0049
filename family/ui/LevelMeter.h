#pragma once

#include "family/FramePeriod.h"
#include "family/ui/FamilyLookAndFeel.h"

#include <array>

namespace family
{

class IoHost;

/** One level meter beside the product's editor: input (left) or output
    (right). Bars for the peak of up to two channels on a scale from −60 dB to
    0 dB, a hold line for the loudest peak of the last two seconds, a clip mark
    lit for three seconds by an over, the loudest peak since the last reset as
    a number (a click resets it), and the mode word "peak" or "true pk" (a
    click switches both meters of the instance and stores the choice in the
    shared settings file as "truePeak").

    Message thread only. Its tick (every 33 ms: from the window's frame clock,
    or, for meters without a window to tick them, on a clock they share)
    empties the stage's tap by atomic exchanges, which is all it shares with
    the audio thread, besides storing the stage's truePeakOn, and
    repaints only the parts whose picture moved; every 20th tick it re-reads
    "truePeak" so that a choice made in another instance's window shows here
    within 0.66 s. The displayed levels live as long as the meter. */
class LevelMeter : public juce::Component, public juce::SettableTooltipClient
{
public:
    /** output picks the tap: the output meter reads outputTap, the input
        meter inputTap. top is the y of the title; the bars end bottomMargin
        above the bottom edge. */
    LevelMeter (IoHost& host, bool output, int top, int bottomMargin);
    ~LevelMeter() override;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    /** One tick: takes the tap's reading and repaints what moved. */
    void timerCallback();

    // The meters' tick, in milliseconds: the window's frame.
    static constexpr int tickMs = framePeriodMs;

    /** Hands the meter's ticks to its owner, who calls timerCallback() from
        now on (the window's frame clock). Until then, and for a meter on its
        own, the process's shared clock ticks it. */
    void tickedByOwner();

    /** Whether the meters show tamed levels for pictures: the environment
        variable QM_PICTURE exists, whatever its value. Decided once per
        process, the first time a meter asks. The audio is never affected. */
    static bool pictureMode();

    /** A level as picture mode shows it: unchanged up to −14 dB, then bent
        softly toward −4 dB, which it never reaches (0 dB shows as −6.47). */
    static float pictureLevel (float db) noexcept;

    /** The y at which a level in dB is drawn: −60 dB at the bars' bottom,
        0 dB at their top, linear in between, clamped to both. */
    float levelToY (float db) const noexcept;

    /** The loudest peak as the number writes it: one decimal, or "-inf". */
    juce::String loudestText() const;

    /** Forgets the loudest peak and the clip mark and drops the hold lines
        below the scale, so they come back at the current level next tick. */
    void resetPeaks();

    IoHost& host;
    FamilyLookAndFeel look; // only its palette: it is not this component's look-and-feel
    const bool output;
    const int top;
    const int bottomMargin;
    int channelsShown = 2;
    int tickCount = 0;
    float loudestPeak = 0.0f;
    int clipTicks = 0;
    std::array<float, 2> peakDb{ -120.0f, -120.0f };
    std::array<float, 2> holdDb{ -120.0f, -120.0f };
    std::array<int, 2> holdTicks{};

    /** pictureMode() as this meter found it when it was made; tests set it to
        see a picture-mode meter without a process of their own. */
    bool picture;

private:
    int barLeft() const noexcept { return output ? 26 : 17; }
    float barTop() const noexcept { return (float) (top + 48); }
    float barHeight() const noexcept { return (float) (getHeight() - top - bottomMargin - 48); }

    // What a tick may change on screen, as drawn: bars and hold lines by their
    // y (-1 when not drawn), the loudest peak, the clip mark and the mode word.
    struct Shown
    {
        int channels = 0;
        bool truePeak = false, clip = false;
        float loudest = 0.0f;
        std::array<float, 2> peakY{}, holdY{};
    };
    Shown shown() const noexcept;
    juce::Rectangle<int> modeWordArea() const noexcept;
    juce::Rectangle<int> readoutArea() const noexcept;
    juce::Rectangle<int> barArea (int channel) const noexcept;
    // The rows of a bar's area from y0 to y1 (either way round), with room for the hold line and antialiasing.
    juce::Rectangle<int> rowsOf (juce::Rectangle<int> bar, float y0, float y1) const noexcept;

    /** The parts that do not move: background, title and scale. */
    void paintBackdrop (juce::Graphics& g) const;

    // One clock for all the meters of the process not ticked by a window, so
    // that they tick together: one wake-up of the message thread instead of
    // one each.
    class Clock : private juce::Timer
    {
    public:
        void add (LevelMeter& meter);
        void remove (LevelMeter& meter);

    private:
        void timerCallback() override;
        juce::Array<LevelMeter*> meters;
    };
    juce::SharedResourcePointer<Clock> clock;

    juce::Image backdrop; // paintBackdrop() in the screen's pixels
    bool backdropDark = false;
    juce::Rectangle<int> backdropSize;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeter)
};

} // namespace family
