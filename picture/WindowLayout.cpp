/*
 * Turns a window size into the rectangle of each card and control: the header and the view card
 * hang from the right edge, the top card stays at the left, and the bottom card follows the
 * graph's centre and lower edge. Later rectangles are worked out from earlier ones, so graphArea,
 * and then each card, has to be set before what sits on it.
 */
#include "picture/WindowLayout.h"

#include <algorithm>

WindowLayout layoutAt (int w, int h)
{
    WindowLayout l;
    l.themeButton = { w - 66, 18, 28, 28 };
    l.helpButton = { w - 38, 18, 28, 28 };
    l.modeSwitch = { w - 228, 18, 150, 28 };

    l.graphArea = { 24, 58, w - 48, h - 82 };
    const auto& g = l.graphArea;

    l.topCard = { 38, 70, 592, 48 };
    l.targets = { 50, 79, 340, 30 };
    l.libraryButton = { 398, l.topCard.getY() + 11, 108, 26 };
    l.editButton = { 514, l.topCard.getY() + 11, 104, 26 };
    l.nameField = { g.getX() + 20, g.getY() + 10, 250, 30 };

    l.viewCard = { g.getRight() - 346, g.getY() + 12, 332, 48 };
    l.resetButton = { g.getRight() - 334, g.getY() + 23, 56, 26 };
    l.showSwitch = { g.getRight() - 270, g.getY() + 23, 150, 26 };
    l.optionsToggle = { g.getRight() - 112, g.getY() + 23, 86, 26 };

    // At 1100 wide the graph's right edge is 1076, so the view card spans 730 to 1062 and this
    // card 762 to 1062, right edges flush.
    l.optionsCard = { l.viewCard.getRight() - 300, l.viewCard.getBottom() + 8, 300, 128 };
    l.forgivenessSwitch = { l.viewCard.getRight() - 286, l.viewCard.getBottom() + 40, 140, 30 };
    l.averageSwitch = { l.optionsCard.getX() + 14, l.optionsCard.getY() + 88, 140, 30 };
    l.latencySwitch = { l.optionsCard.getX() + 166, l.optionsCard.getY() + 88, 120, 30 };

    // The bottom row sits on the graph's lower edge; the steps are how the
    // plot's own margins come out, so the card lines up with the plot.
    const float plotBottom = std::max (0.0f, (float) g.getHeight() - 36.0f);
    // At 640 high the graph is 558 tall, plotBottom is 522 and row 504, which puts the bottom card
    // at y 516 to 576, above the graph's lower edge at 616.
    const float row = std::max (0.0f, std::max (0.0f, plotBottom + 76.0f - 80.0f) - 14.0f);
    const int r = juce::roundToInt (row);
    const int cx = g.getX() + g.getWidth() / 2;
    l.bottomCard = { cx - 413, r + 12, 826, 60 };
    l.learnButton = { cx - 399, r + 26, 96, 32 };
    l.undoButton = { cx - 295, r + 26, 70, 32 };
    l.clearButton = { cx - 217, r + 26, 70, 32 };
    l.strengthSlider = { cx - 121, l.bottomCard.getY() + 22, 230, 28 };
    l.eqToggle = { cx + 135, l.bottomCard.getY() + 18, 52, 24 };
    l.supToggle = { cx + 193, l.bottomCard.getY() + 18, 100, 24 };
    l.mbToggle = { cx + 299, l.bottomCard.getY() + 18, 100, 24 };
    return l;
}

const WindowLayout& designLayout()
{
    static const WindowLayout layout = layoutAt (WindowLayout::designWidth, WindowLayout::designHeight);
    return layout;
}
