#pragma once

#include "analysis/Curves.h"
#include "picture/GraphDrawing.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <string>

/** Target shaping by mouse: the ten points over the graph, which one the mouse is on, and the curve a drag makes of
    them. Plain state and geometry on the plot the window passes in; the window routes its mouse events here and
    hands every new curve to the processor as "Mine", so the analysis, the next Learn and the saved state follow. */
class TargetShaping
{
public:
    static constexpr std::array<float, 10> handleHz = graph::handleHz;
    // How near a point the mouse must be to take it, in design pixels.
    static constexpr float hitRadius = 14.0f;

    // Starts shaping the curve's form: the curve centred over the range that anchoring uses.
    void begin (const corvanel::Curve& curve);
    void end() noexcept;

    // The point under a position (design pixels), -1 for none.
    int pointAt (const graph::Plot& plot, juce::Point<float> position) const;

    // The mouse moved to position: returns whether the point under it changed (hoverPoint).
    bool hover (const graph::Plot& plot, juce::Point<float> position);
    // A press takes the point under it, if any (dragPoint); returns whether one was taken.
    bool press (const graph::Plot& plot, juce::Point<float> position);
    /** The taken point follows the mouse's height, not the distance moved since the press, and stays on the plot;
        returns whether the curve changed. */
    bool drag (const graph::Plot& plot, float y);
    // Lets the taken point go; returns whether one was taken.
    bool release() noexcept;

    // The 60-point curve of db under a name.
    corvanel::Curve curve (const std::string& name) const;

    bool editMode = false;
    corvanel::Spectrum db{};
    int hoverPoint = -1, dragPoint = -1;
};
