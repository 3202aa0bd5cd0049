#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace family
{

/** The light / dark switch: a circle with its right half filled, the same
    picture in both themes. It has no state; its owner gives it a tooltip and
    the click action (flip the ThemeState). Message thread only; painting
    reads nothing but the palette. */
class ThemeButton : public juce::Button
{
public:
    ThemeButton();

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
};

} // namespace family
