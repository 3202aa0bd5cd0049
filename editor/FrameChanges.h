#pragma once

#include "family/ui/FamilyPalette.h"
#include "picture/GraphRecord.h"

#include <juce_graphics/juce_graphics.h>

/** What a window tick changed on screen, found from the record before and the record after it, so that the window
    repaints only that. Between two ticks that differ only in the picture's moving values (the measured curves, the
    layers' activity, the distance from the target, the hold, the problem marks and Learn's count), the changes lie
    along the lines that move: for each strip of bands, the span between where each moving line was and where it is,
    plus the problem marks, the verdict line, the legend and Learn's progress bar where they changed. Anything else
    that differs (theme, layout, a parameter, a plan, the target, the range, the view, the messages) changes the
    whole window.

    The places here follow the drawing in GraphDrawing.cpp; a change of what the analysis view draws per tick needs
    its line here too. Message thread (or any one thread); allocates nothing while the problem marks, the verdict
    and the legend stay as they are. */
namespace graph
{
// Whether two records draw the same window apart from the picture's moving values.
bool sameFrame (const GraphRecord& before, const GraphRecord& after);

// Adds to dirty, in design pixels, the areas that change between two records of the same frame (sameFrame holds).
void addPictureChanges (const GraphRecord& before, const GraphRecord& after, const family::FamilyPalette& palette,
                        juce::RectangleList<int>& dirty);
} // namespace graph
