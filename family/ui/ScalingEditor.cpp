#include "family/ui/ScalingEditor.h"

#include "family/FramePeriod.h"
#include "family/IoHost.h"
#include "family/ui/SharedSettings.h"

#include <algorithm>
#include <cmath>

namespace family
{

ScalingEditor::ScalingEditor (juce::AudioProcessor& processorIn, std::unique_ptr<juce::Component> innerEditor)
    : AudioProcessorEditor (processorIn), inner (std::move (innerEditor))
{
    addAndMakeVisible (content);
    if (inner == nullptr)
        inner = std::make_unique<juce::Component>(); // a shell without a product still opens
    content.addAndMakeVisible (*inner);

    const int innerWidth = juce::jmax (1, inner->getWidth());
    const int innerHeight = juce::jmax (1, inner->getHeight());

    if (auto* host = dynamic_cast<IoHost*> (&processorIn))
    {
        strip = std::make_unique<IoStrip> (*host);
        content.addAndMakeVisible (*strip);
        inMeter = std::make_unique<LevelMeter> (*host, false, 58, 14);
        outMeter = std::make_unique<LevelMeter> (*host, true, 58, 14);
        content.addAndMakeVisible (*inMeter);
        content.addAndMakeVisible (*outMeter);
    }

    const bool withMeters = inMeter != nullptr;
    naturalWidth = innerWidth + (withMeters ? 2 * meterWidth : 0);
    naturalHeight = innerHeight + (strip != nullptr ? stripHeight : 0);
    content.setSize (naturalWidth, naturalHeight);

    inner->setBounds (withMeters ? meterWidth : 0, 0, innerWidth, innerHeight);
    if (withMeters)
    {
        inMeter->setBounds (0, 0, meterWidth, innerHeight);
        outMeter->setBounds (innerWidth + meterWidth, 0, meterWidth, innerHeight);
    }
    if (strip != nullptr)
        strip->setBounds (0, innerHeight, naturalWidth, stripHeight);

    // The window paints every pixel itself (its content, and black where the
    // content leaves any), so the host's frame never paints under it.
    setOpaque (true);
    setResizable (true, true);
    getConstrainer()->setFixedAspectRatio ((double) naturalWidth / (double) naturalHeight);
    setResizeLimits (naturalWidth * 7 / 10, naturalHeight * 7 / 10, naturalWidth * 5 / 2, naturalHeight * 5 / 2);

    // One tick for the whole window, with its refresh: the meters, a product
    // whose timer has the meters' period, and every fourth time the strip.
    if (auto* timer = dynamic_cast<juce::Timer*> (inner.get());
        timer != nullptr && timer->isTimerRunning() && timer->getTimerInterval() == framePeriodMs)
    {
        timer->stopTimer();
        innerTimer = timer;
    }
    for (auto* meter : { inMeter.get(), outMeter.get() })
        if (meter != nullptr)
            meter->tickedByOwner();
    if (strip != nullptr)
        strip->tickedByOwner();
    frameClock = std::make_unique<FrameClock> (*this, framePeriodMs, [this] { frameTick(); });

    // Halves go to even, as the default rounding mode does: 897.5 becomes 898.
    const double scale = clampScale (readNumberSetting (sharedSettingsOptions(), settings::scaleKey, 1.0));
    setSize ((int) std::nearbyint (naturalWidth * scale), (int) std::nearbyint (naturalHeight * scale));
}

ScalingEditor::~ScalingEditor()
{
    // Written once, as the window closes: with several windows open the one
    // closed last decides the next window's scale.
    auto file = sharedOptions();
    file->setValue (settings::scaleKey, (double) getWidth() / (double) naturalWidth);
    file->saveIfNeeded();
    file.reset();

    // The clock goes first: none of what it ticks may be gone when it ticks.
    frameClock.reset();
    innerTimer = nullptr;
    outMeter.reset();
    inMeter.reset();
    strip.reset();
    inner.reset();
}

void ScalingEditor::frameTick()
{
    for (auto* meter : { inMeter.get(), outMeter.get() })
        if (meter != nullptr)
            meter->timerCallback();
    if (innerTimer != nullptr)
        innerTimer->timerCallback();
    if (strip != nullptr && ++ticks % stripTicks == 0)
        strip->timerCallback();
}

void ScalingEditor::resized()
{
    // Only the transform changes: no child is laid out again.
    content.setTransform (juce::AffineTransform::scale (currentScale()));
    content.setBounds (0, 0, naturalWidth, naturalHeight);
}

void ScalingEditor::paint (juce::Graphics& g)
{
    // The content covers the window when all its parts are opaque; only the
    // edge pixels it covers partly at an odd scale remain.
    const auto& parts = content.getChildren();
    const bool covered = std::all_of (parts.begin(), parts.end(), [] (const auto* c) { return c->isOpaque(); });
    juce::RectangleList<int> uncovered (getLocalBounds());
    if (covered)
        uncovered.subtract (content.getBoundsInParent().reduced (1));
    // JUCE fills a list of areas through an edge table the size of the whole window; a paint that reaches none of
    // them (the content's own repaints, nearly all) skips it.
    if (std::none_of (uncovered.begin(), uncovered.end(),
                      [&g] (const auto& area) { return g.clipRegionIntersects (area); }))
        return;
    g.setColour (juce::Colours::black);
    g.fillRectList (uncovered);
}

std::unique_ptr<juce::PropertiesFile> ScalingEditor::sharedOptions() const
{
    return std::make_unique<juce::PropertiesFile> (sharedSettingsOptions());
}

float ScalingEditor::currentScale() const noexcept
{
    return (float) getWidth() / (float) naturalWidth;
}

double ScalingEditor::clampScale (double stored) noexcept
{
    if (!std::isfinite (stored))
        return 1.0;
    return juce::jlimit (minimumScale, maximumScale, stored);
}

} // namespace family
