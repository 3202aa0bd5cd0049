#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace family
{

/** A row of labelled cells in a recessed track, one of them chosen and drawn
    as a raised pill. The owner fills labels and onChange after construction.

    Message thread only: JUCE calls paint and the mouse handlers there, and an
    owner that follows a value from outside (a timer) calls showSelected()
    there. It keeps no timer and touches no parameter itself: the choice leaves
    only through onChange. */
class SegmentedSwitch : public juce::Component, public juce::SettableTooltipClient
{
public:
    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    /** A pick by the user: the clamped index becomes selected, the switch
        repaints, then onChange runs with it when it is set (an owner is never
        handed an item that does not exist). */
    virtual void userPicked (int index);

    /** A change from outside: the clamped index becomes selected and the
        switch repaints; onChange is not called. */
    void showSelected (int index);

    /** The item under x (in the component, integer division of x · count by
        the width), clamped to the items. */
    int indexAt (int x) const noexcept;

    /** The rectangle of item i: its cell of the track, 2 px in from each
        side of the cell and from the track's edges. */
    juce::Rectangle<float> itemArea (int index) const noexcept;

    std::function<void (int)> onChange;
    juce::StringArray labels;
    int selected = 0;
    int hover = -1;

private:
    int clampIndex (int index) const noexcept;
};

} // namespace family
