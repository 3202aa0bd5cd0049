// Small text has to be read: every text under 14 px of the plug-in's window, as drawn (antialiased, on the
// background it lies on), stands at least 4.5 : 1 against that background, in both themes. Drawn at a display
// scale of 2, where a stem of a 10 px glyph covers whole pixels: at 1 the antialiasing of such thin stems holds
// even the main text colour near 4.5, so there the figure says more about the rasteriser than about the colours.

#include "editor/CorvanelEditor.h"
#include "family/ui/IoStrip.h"
#include "family/ui/LevelMeter.h"
#include "family/ui/ScalingEditor.h"
#include "picture/GraphDrawing.h"
#include "tests/gui/GuiTest.h"

#include <map>

using namespace guitest;

namespace
{
using Contrast = guitest::GuiTest;

double luminance (juce::Colour c)
{
    const auto channel = [] (juce::uint8 v)
    {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow ((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel (c.getRed()) + 0.7152 * channel (c.getGreen()) + 0.0722 * channel (c.getBlue());
}

double contrast (juce::Colour a, juce::Colour b)
{
    const double la = luminance (a), lb = luminance (b);
    return (std::max (la, lb) + 0.05) / (std::min (la, lb) + 0.05);
}

/** The contrast of the text in an area as drawn: its commonest colour is the background, and the pixel that
    stands out from it most is the text's strongest stroke. 1 where nothing is drawn. */
double drawnContrast (const juce::Image& image, juce::Rectangle<int> area)
{
    area = area.getIntersection (image.getBounds());
    std::map<juce::uint32, int> counts;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            ++counts[image.getPixelAt (x, y).getARGB()];
    if (counts.empty())
        return 1.0;
    const auto background = juce::Colour (
        std::max_element (counts.begin(), counts.end(), [] (auto& a, auto& b) { return a.second < b.second; })->first);
    double best = 1.0;
    for (const auto& [argb, count] : counts)
        best = std::max (best, contrast (juce::Colour (argb), background));
    return best;
}
} // namespace

TEST_F (Contrast, EverySmallTextReadsAtFourAndAHalfToOneInBothThemes)
{
    for (const bool dark : { false, true })
    {
        SCOPED_TRACE (dark ? "dark" : "light");
        CorvanelProcessor processor;
        if (processor.theme.isDark() != dark)
            processor.theme.flip();
        std::unique_ptr<juce::AudioProcessorEditor> window (processor.createEditor());
        auto& shell = dynamic_cast<family::ScalingEditor&> (*window);
        auto& editor = dynamic_cast<CorvanelEditor&> (*shell.inner);
        editor.optionsToggle.setToggleState (true, juce::sendNotificationSync);
        editor.timerCallback();
        shell.inMeter->repaint();
        constexpr float scale = 2.0f;
        const auto image = render (shell, dark ? "dark" : "light", scale);

        struct Text
        {
            juce::String what;
            juce::Component* in;
            juce::Rectangle<int> area;
        };
        std::vector<Text> texts;
        const auto record = editor.graphRecord();
        const auto plot = graph::Plot::of (record);
        for (const auto& line : graph::dbGrid (plot))
            texts.push_back (
                { "the dB scale's " + line.label, &editor, { record.graphArea.getX() + 4, line.y - 7, 24, 14 } });
        for (const int f : { 50, 500, 5000 })
            texts.push_back ({ "the frequency " + juce::String (f),
                               &editor,
                               { (int) plot.xOf ((float) f) - 16, (int) plot.area.getBottom() + 1, 32, 12 } });
        texts.push_back (
            { "STRENGTH", &editor, { editor.strengthSlider.getX(), record.bottomCard.getY() + 6, 70, 14 } });
        texts.push_back ({ "the Options headings",
                           &editor,
                           { record.optionsCard.getX() + 14, record.optionsCard.getY() + 6, 120, 16 } });
        for (auto* meter : { shell.inMeter.get(), shell.outMeter.get() })
        {
            const bool output = meter == shell.outMeter.get();
            const int x = output ? 26 : 17;
            texts.push_back ({ output ? "OUT over its meter" : "IN over its meter", meter, { x - 14, 4, 47, 16 } });
            texts.push_back ({ "peak", meter, { x - 12, 18, 43, 14 } });
            // The scale's labels, in rows of their own height.
            for (int y = 40; y + 12 < meter->getHeight(); y += 12)
                texts.push_back ({ "the meter scale at y " + juce::String (y), meter, { output ? 0 : 45, y, 19, 12 } });
        }
        auto& strip = *shell.strip;
        texts.push_back ({ "the strip's IN", &strip, { strip.inKnob.getRight() + 2, strip.inKnob.getY(), 28, 40 } });
        texts.push_back ({ "the strip's OUT", &strip, { strip.outKnob.getX() - 30, strip.outKnob.getY(), 28, 40 } });
        texts.push_back (
            { "the In knob's value", &strip, strip.inKnob.getBounds().withTop (strip.inKnob.getBottom() - 16) });

        int measured = 0;
        for (const auto& t : texts)
        {
            const auto area = (shell.getLocalArea (t.in, t.area).toFloat() * scale).getSmallestIntegerContainer();
            const double c = drawnContrast (image, area);
            if (c < 1.5)
                continue; // nothing written there (a scale row between two labels)
            ++measured;
            EXPECT_GE (c, 4.5) << t.what << " at " << area.toString();
        }
        EXPECT_GT (measured, 20);
    }
}
