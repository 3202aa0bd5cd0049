/*
 * Draws a row of cells and turns mouse positions into cell indices. mouseMove() and mouseExit()
 * keep hover, which affects painting only. mouseUp() hands the cell under the pointer to
 * userPicked(), which stores it and reports it, while showSelected() stores without reporting.
 */
#include "family/ui/SegmentedSwitch.h"

#include "family/ui/FamilyFont.h"
#include "family/ui/FamilyLookAndFeel.h"

namespace family
{

// The outer jmax wins: with no labels the upper limit is -1 and the result is still 0, so the
// index is not proof that an item exists.
int SegmentedSwitch::clampIndex (int index) const noexcept
{
    return juce::jmax (0, juce::jmin (index, labels.size() - 1));
}

int SegmentedSwitch::indexAt (int x) const noexcept
{
    // With three labels and a width of 300, x = 150 gives 1, and x = 300 gives 3, clamped to 2.
    return clampIndex (x * labels.size() / juce::jmax (getWidth(), 1));
}

juce::Rectangle<float> SegmentedSwitch::itemArea (int index) const noexcept
{
    const auto track = pillArea (*this);
    const float cell = track.getWidth() / (float) juce::jmax (labels.size(), 1);
    // With cells 100 wide, item 1 runs from 103 to 199. A cell under 4 px gives an empty area, not
    // a negative size.
    return { 3.0f + (float) index * cell, 3.0f, juce::jmax (cell - 4.0f, 0.0f),
             juce::jmax (track.getHeight() - 4.0f, 0.0f) };
}

void SegmentedSwitch::paint (juce::Graphics& g)
{
    const auto& p = familyPalette (*this);
    const auto track = pillArea (*this);

    g.setColour (p.well.withAlpha ((juce::uint8) 0x73));
    g.fillRoundedRectangle (track, track.getHeight() / 2.0f);
    g.setColour (p.textDim.withAlpha ((juce::uint8) 0x59));
    g.drawRoundedRectangle (track, track.getHeight() / 2.0f, 1.0f);

    g.setFont (familyFont (12.0f, false));
    for (int i = 0; i < labels.size(); ++i)
    {
        const auto area = itemArea (i);
        const float corner = area.getHeight() / 2.0f;
        auto labelColour = p.text.withAlpha ((juce::uint8) 0xb2);

        // Tested before hover, so the chosen cell looks the same under the pointer.
        if (i == selected)
        {
            juce::Path pill;
            pill.addRoundedRectangle (area, corner);
            drawShadow (g, pill, shadowOpacity (p, 0.12f, 0.5f), 5, { 0, 1 });
            g.setColour (p.raised);
            g.fillPath (pill);
            labelColour = p.text;
        }
        else if (i == hover)
        {
            g.setColour (p.raised.withAlpha ((juce::uint8) 0x8c));
            g.fillRoundedRectangle (area, corner);
        }

        g.setColour (labelColour);
        g.drawText (labels[i], area, juce::Justification::centred, true);
    }
}

void SegmentedSwitch::mouseMove (const juce::MouseEvent& e)
{
    const int index = indexAt (e.x);
    if (index != hover)
    {
        hover = index;
        repaint();
    }
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void SegmentedSwitch::mouseExit (const juce::MouseEvent&)
{
    if (hover != -1)
    {
        hover = -1;
        repaint();
    }
}

void SegmentedSwitch::mouseUp (const juce::MouseEvent& e)
{
    // A press dragged out of the switch and released outside picks nothing.
    if (labels.isEmpty() || !juce::isPositiveAndBelow (e.x, getWidth()) || !juce::isPositiveAndBelow (e.y, getHeight()))
        return;
    userPicked (indexAt (e.x));
}

void SegmentedSwitch::userPicked (int index)
{
    // Stored before the callback, so an owner that reads selected there sees the new choice.
    // Picking the chosen cell again also calls onChange.
    selected = clampIndex (index);
    repaint();
    if (onChange)
        onChange (selected);
}

void SegmentedSwitch::showSelected (int index)
{
    selected = clampIndex (index);
    repaint();
}

} // namespace family
