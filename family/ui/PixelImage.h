#pragma once

#include <juce_graphics/juce_graphics.h>

namespace family
{

/** Draws image with placement (from the image's pixels to the graphics'
    coordinates), as Graphics::drawImageTransformed does, but only the part of
    the image that the clip reaches, when the image lies pixel for pixel on
    the screen. JUCE cuts a drawn image to the clip with an edge table as tall
    as the image: a cached background the size of a window costs every row of
    it however small the area being painted. Elsewhere (a scale between the
    image and the screen) the whole image is drawn, so that its resampling at
    the edges stays as it was. Message thread, from a paint routine. */
void drawPixelImage (juce::Graphics& g, const juce::Image& image, const juce::AffineTransform& placement);

} // namespace family
