#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace family
{

/** Keeps every button below component (its children and all their
    descendants, not component itself) from wanting the keyboard focus or
    taking it on a click, so the keys stay with the host and with text fields.
    Other components keep their settings. Message thread, once after the
    controls are built; it changes no layout and repaints nothing. */
void noKeysOnButtons (juce::Component& component);

} // namespace family
