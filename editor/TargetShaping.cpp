/*
 * Holds a target as decibels per band and bends it as a handle is dragged. begin comes first,
 * since hover, press and drag do nothing until it sets editMode; press then picks the handle that
 * drag moves until release. curve reads the bent values back out under a name.
 */
#include "editor/TargetShaping.h"

#include <cmath>

void TargetShaping::begin (const corvanel::Curve& target)
{
    const auto sampled = corvanel::sampleCurve (target);
    const float mean = corvanel::anchorMean (sampled);
    for (size_t m = 0; m < db.size(); ++m)
        db[m] = sampled[m] - mean;
    editMode = true;
    dragPoint = hoverPoint = -1;
}

void TargetShaping::end() noexcept
{
    editMode = false;
    hoverPoint = dragPoint = -1;
}

int TargetShaping::pointAt (const graph::Plot& plot, juce::Point<float> position) const
{
    int hit = -1;
    // Starting at hitRadius makes it an exclusive limit: a point exactly 14 away is not taken.
    float nearest = hitRadius;
    for (size_t m = 0; m < handleHz.size(); ++m)
    {
        const juce::Point<float> centre (plot.xOf (handleHz[m]), plot.yOf (db[graph::handleBand (m)]));
        // Strictly nearer only: on equal distance the lower point keeps it.
        if (const float d = position.getDistanceFrom (centre); d < nearest)
        {
            nearest = d;
            hit = (int) m;
        }
    }
    return hit;
}

bool TargetShaping::hover (const graph::Plot& plot, juce::Point<float> position)
{
    if (!editMode)
        return false;
    const int hit = pointAt (plot, position);
    if (hit == hoverPoint)
        return false;
    hoverPoint = hit;
    return true;
}

bool TargetShaping::press (const graph::Plot& plot, juce::Point<float> position)
{
    if (!editMode)
        return false;
    dragPoint = pointAt (plot, position);
    return dragPoint >= 0;
}

bool TargetShaping::drag (const graph::Plot& plot, float y)
{
    // Written as negated comparisons so that a NaN in the plot is turned away too.
    if (!editMode || dragPoint < 0 || !(plot.range > 0.0f) || !(plot.bottom > plot.top))
        return false;
    const float v = plot.dbAt (y);

    // A raised-cosine hill an octave wide each way, so the curve stays smooth around the point.
    const float f = handleHz[(size_t) dragPoint];
    // The weight 1 + cos is 2 at f and 0 an octave away, hence the half: for a difference of 6 dB,
    // a band at f moves by 6 and one half an octave off by 3.
    const float half = (v - db[graph::handleBand ((size_t) dragPoint)]) * 0.5f;
    for (size_t m = 0; m < db.size(); ++m)
    {
        const float t = std::abs (std::log2 (corvanel::centres()[m] / f));
        if (t < 1.0f)
            db[m] += (1.0f + std::cos (juce::MathConstants<float>::pi * t)) * half;
    }
    return true;
}

bool TargetShaping::release() noexcept
{
    if (dragPoint < 0)
        return false;
    dragPoint = -1;
    return true;
}

corvanel::Curve TargetShaping::curve (const std::string& name) const
{
    corvanel::Curve c;
    c.name = name;
    for (size_t j = 0; j < db.size(); j += 2)
        c.points.push_back ({ corvanel::centres()[j], db[j] });
    return c;
}
