/*
 * Walks the component tree depth first, turning off both focus settings on whatever casts to
 * juce::Button and descending into buttons too.
 */
#include "family/ui/NoKeysOnButtons.h"

namespace family
{

void noKeysOnButtons (juce::Component& component)
{
    for (auto* child : component.getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*> (child))
        {
            button->setWantsKeyboardFocus (false);
            button->setMouseClickGrabsKeyboardFocus (false);
        }
        noKeysOnButtons (*child);
    }
}

} // namespace family
