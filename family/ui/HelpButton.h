#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace family
{

/** The round "?" button that switches pop-up help for every family window: a
    filled accent disc while help is on, an outlined circle while it is off.
    Its own tip always shows, so the switch can be found with help off.

    Message thread only. Its click writes the shared settings file; painting
    asks helpOn(), which reads the file at most twice a second. It never takes
    the keyboard focus. */
class HelpButton : public juce::Button
{
public:
    HelpButton();
    ~HelpButton() override;

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
};

} // namespace family
