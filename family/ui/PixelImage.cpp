/*
 * Cuts an image to the clip before drawing it when one image pixel meets one screen pixel, and
 * otherwise draws it whole.
 */
#include "family/ui/PixelImage.h"

#include <cmath>

namespace family
{

void drawPixelImage (juce::Graphics& g, const juce::Image& image, const juce::AffineTransform& placement)
{
    const float screenScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto onScreen = placement.scaled (screenScale);
    constexpr float tolerance = 1.0e-4f;
    // The translation is left out of the test. A placement scaled by 0.5 on a screen of scale 2
    // gives 1.0 here and passes.
    const bool pixelForPixel = std::abs (onScreen.mat00 - 1.0f) < tolerance &&
                               std::abs (onScreen.mat11 - 1.0f) < tolerance && std::abs (onScreen.mat01) < tolerance &&
                               std::abs (onScreen.mat10) < tolerance;
    if (!pixelForPixel || image.isNull())
    {
        g.drawImageTransformed (image, placement);
        return;
    }

    // The clip in the image's pixels, a pixel wider each side for rounding.
    const auto reached = g.getClipBounds()
                             .toFloat()
                             .transformedBy (placement.inverted())
                             .getSmallestIntegerContainer()
                             .expanded (1)
                             .getIntersection (image.getBounds());
    if (reached.isEmpty())
        return;
    if (reached == image.getBounds())
    {
        g.drawImageTransformed (image, placement);
        return;
    }
    // The cut starts at its own (0, 0), so it is first moved back: with reached at (40, 30), its
    // first pixel lands at image pixel (40, 30), and placement applies from there.
    g.drawImageTransformed (
        image.getClippedImage (reached),
        juce::AffineTransform::translation ((float) reached.getX(), (float) reached.getY()).followedBy (placement));
}

} // namespace family
