#include "family/ui/FamilyPalette.h"

#include "family/ui/FamilyLookAndFeel.h"

#include <bit>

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
    // Blurring the shadow on every paint was most of a frame's cost while the
    // window runs, so the blurred mask is kept in the image cache, keyed by the
    // path's shape relative to its whole-pixel corner; moving a control by
    // whole pixels or changing the opacity reuses it. The mask covers the
    // whole shadow rather than only the clip, as a clipped blur would depend
    // on what else was repainted; inside the clip the pixels are the same.
    if (radius <= 0)
        return;

    const auto container = path.getBounds().getSmallestIntegerContainer();
    const auto area = (container + offset).expanded (radius + 1);

    if (area.getWidth() <= 2 || area.getHeight() <= 2)
        return;

    auto hash = (juce::uint64) 14695981039346656037ull;
    const auto mix = [&hash] (juce::uint64 value) { hash = (hash ^ value) * 1099511628211ull; };
    const auto mixFloat = [&mix] (float value) { mix ((juce::uint64) std::bit_cast<juce::uint32> (value)); };

    mix ((juce::uint64) radius);
    mix ((juce::uint64) (juce::uint32) offset.x);
    mix ((juce::uint64) (juce::uint32) offset.y);
    mix ((juce::uint64) (juce::uint32) container.getWidth());
    mix ((juce::uint64) (juce::uint32) container.getHeight());
    mix (path.isUsingNonZeroWinding() ? 1u : 0u);

    const auto ox = (float) container.getX();
    const auto oy = (float) container.getY();
    for (juce::Path::Iterator it (path); it.next();)
    {
        mix ((juce::uint64) it.elementType + 2u);
        mixFloat (it.x1 - ox);
        mixFloat (it.y1 - oy);
        mixFloat (it.x2 - ox);
        mixFloat (it.y2 - oy);
        mixFloat (it.x3 - ox);
        mixFloat (it.y3 - oy);
    }

    const auto key = (juce::int64) hash;
    auto mask = juce::ImageCache::getFromHashCode (key);

    if (!mask.isValid())
    {
        juce::Image shape{ juce::Image::SingleChannel, area.getWidth(), area.getHeight(), true };
        {
            juce::Graphics g2 (shape);
            g2.setColour (juce::Colours::white);
            g2.fillPath (path, juce::AffineTransform::translation ((float) (offset.x - area.getX()),
                                                                   (float) (offset.y - area.getY())));
        }
        juce::ImageEffects::applySingleChannelBoxBlurEffect (radius, shape, mask);
        juce::ImageCache::addImageToCache (mask, key);
    }

    g.setColour (juce::Colours::black.withAlpha (opacity));
    g.drawImageAt (mask, area.getX(), area.getY(), true);
}

} // namespace family
