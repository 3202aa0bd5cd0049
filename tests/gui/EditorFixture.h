#pragma once

// The product's window for the window tests: a real processor, the whole
// window (the shell with the editor, meters and strip) on the desktop at a
// scale, clicks at the controls' design places and renderings probed there.

#include "editor/CorvanelEditor.h"
#include "family/ui/ScalingEditor.h"
#include "tests/gui/GuiTest.h"

#include <optional>
#include <stdexcept>

namespace guitest
{
class Editor : public GuiTest
{
protected:
    /** Opens the window as a host does and drags it to the scale given; a
        fresh one replaces the last. */
    CorvanelEditor& open (float scale = 1.0f)
    {
        window.reset();
        shell.reset();
        shell.reset (dynamic_cast<family::ScalingEditor*> (processor.createEditor()));
        if (shell == nullptr)
            throw std::runtime_error ("the processor's window is no ScalingEditor");
        shell->setSize (juce::roundToInt ((float) shell->naturalWidth * scale),
                        juce::roundToInt ((float) shell->naturalHeight * scale));
        window.emplace (*shell);
        return editor();
    }

    CorvanelEditor& editor() { return dynamic_cast<CorvanelEditor&> (*shell->inner); }

    /** The test becomes the editor's clock: the window no longer ticks it. */
    void holdClock() { shell->holdInnerTicks(); }

    /** The rendered colour at a point of the editor, in its design pixels. */
    juce::Colour at (const juce::Image& image, float x, float y)
    {
        const auto p = shell->getLocalPoint (&editor(), juce::Point<float> (x, y));
        return image.getPixelAt ((int) std::floor (p.x), (int) std::floor (p.y));
    }

    /** A click at a point of a control, in the control's design pixels. */
    void click (juce::Component& c, float x, float y) { window->click (window->at (c, x, y)); }
    void clickCentre (juce::Component& c) { click (c, (float) c.getWidth() / 2.0f, (float) c.getHeight() / 2.0f); }

    /** A click on item i of a segmented switch. */
    void pick (family::SegmentedSwitch& s, int item)
    {
        click (s, ((float) item + 0.5f) * (float) s.getWidth() / (float) s.labels.size(), (float) s.getHeight() / 2.0f);
    }

    juce::Image show (const juce::String& label) { return render (*shell, label, 1.0f); }

    float choice (const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }

    // A parameter set by the host, not through the window.
    void setChoiceDirect (const char* id, float plainValue)
    {
        auto* param = processor.parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
    }

    corvanel::Plan applied() { return processor.plans().applied(); }

    void TearDown() override
    {
        window.reset();
        shell.reset();
    }

    CorvanelProcessor processor;
    std::unique_ptr<family::ScalingEditor> shell;
    std::optional<DesktopWindow> window;
};

inline const float scales[] = { 1.0f, 2.0f };

inline juce::String scaleName (float scale)
{
    return "scale-" + juce::String (scale, 1);
}
} // namespace guitest
