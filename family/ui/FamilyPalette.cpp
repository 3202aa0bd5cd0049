#include "family/ui/FamilyPalette.h"

#include "family/ui/FamilyLookAndFeel.h"

namespace family
{

namespace
{
    FamilyPalette paletteOf (bool dark)
    {
        const auto c = [dark] (FamilyColour colour) { return juce::Colour (dark ? colour.dark : colour.light); };
        using C = FamilyColours;
        return { .backgroundTop = c (C::backgroundTop),
                 .backgroundBottom = c (C::backgroundBottom),
                 .panel = c (C::panel),
                 .text = c (C::text),
                 .textDim = c (C::textDim),
                 .line = c (C::line),
                 .accent = c (C::accent),
                 .warning = c (C::warning),
                 .onAccent = c (C::onAccent),
                 .thumb = c (C::thumb),
                 .well = c (C::well),
                 .raised = c (C::raised),
                 .good = c (C::good),
                 .shadowDepth = dark ? C::darkShadowDepth : C::lightShadowDepth };
    }
} // namespace

FamilyPalette FamilyPalette::light()
{
    return paletteOf (false);
}

FamilyPalette FamilyPalette::dark()
{
    return paletteOf (true);
}

const FamilyPalette& familyPalette (const juce::Component& component)
{
    if (const auto* look = dynamic_cast<const FamilyLookAndFeel*> (&component.getLookAndFeel()))
        return look->palette;

    static const FamilyPalette fallback = FamilyPalette::light();
    return fallback;
}

void drawShadow (juce::Graphics& g, const juce::Path& path, float opacity, int radius, juce::Point<int> offset)
{
    juce::DropShadow (juce::Colours::black.withAlpha (opacity), radius, offset).drawForPath (g, path);
}

} // namespace family
