#pragma once

#include <juce_graphics/juce_graphics.h>

namespace family
{

/** The family's typeface, Inter, embedded in the binary in two weights, so a
    window never depends on the fonts a system happens to have. Built on first
    use and kept for the life of the code; message thread. */
juce::Typeface::Ptr familyTypeface (bool light);

/** Inter at that height in pixels, "Light" when light is true, else "Regular".
    Every text of a family window is set in it. */
juce::Font familyFont (float height, bool light);

} // namespace family
