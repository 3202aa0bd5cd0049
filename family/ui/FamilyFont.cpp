#include "family/ui/FamilyFont.h"

#include "FamilyFonts.h"

#include <juce_events/juce_events.h>

namespace family
{

namespace
{
    // The two faces live until JUCE shuts down (the last window of the plug-in
    // closes with the host's last instance) and are made again if needed.
    struct Faces : private juce::DeletedAtShutdown
    {
        ~Faces() override { clearSingletonInstance(); }

        const juce::Typeface::Ptr regular =
            juce::Typeface::createSystemTypefaceFor (FamilyFonts::InterRegular_otf, FamilyFonts::InterRegular_otfSize);
        const juce::Typeface::Ptr light =
            juce::Typeface::createSystemTypefaceFor (FamilyFonts::InterLight_otf, FamilyFonts::InterLight_otfSize);

        JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL_INLINE (Faces)
    };
} // namespace

juce::Typeface::Ptr familyTypeface (bool light)
{
    const auto* faces = Faces::getInstance();
    return light ? faces->light : faces->regular;
}

juce::Font familyFont (float height, bool light)
{
    return juce::Font (juce::FontOptions (familyTypeface (light)).withHeight (height));
}

} // namespace family
