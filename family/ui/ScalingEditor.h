#pragma once

#include "family/ui/FrameClock.h"
#include "family/ui/IoStrip.h"
#include "family/ui/LevelMeter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace family
{

/** The window a host opens: a shell around the product's own editor that
    adds the level meters and the I/O strip when the processor offers IoHost,
    lays everything out once at its design size on one content component, and
    shows that component at any scale from 0.7 to 2.5 through a transform. The
    window keeps its aspect ratio where it sizes itself, and shows everything
    between black bars at any size a host gives it; the last scale is
    remembered in the shared settings file ("scale") and opens the next window
    of any instance, no taller than the screen allows. In a host's window it
    leaves the keyboard to the host except while a text field is typed in.

    Message thread only, like every editor. It knows nothing of the product:
    any processor, any inner component. The inner editor, meters and strip
    always work in their design coordinates; resizing only changes the
    transform. They tick together on the window's frame clock, with its
    refresh: the meters every 33 ms, an inner editor whose timer has that
    period in its place, and the strip on every fourth tick. */
class ScalingEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int meterWidth = 64;
    static constexpr int stripHeight = 78;
    static constexpr double minimumScale = 0.7;
    static constexpr double maximumScale = 2.5;

    /** inner has sized itself already; the shell takes it over. */
    ScalingEditor (juce::AudioProcessor& processorIn, std::unique_ptr<juce::Component> innerEditor);

    /** Remembers the current scale, then takes the window apart. */
    ~ScalingEditor() override;

    /** Scales content to fit the window whole: at the window's ratio it fills
        it, at any other size the host gives it is centred with black bars. */
    void resized() override;

    /** The host's own display scale; a window it would make taller than the
        screen allows comes down to fit. */
    void setScaleFactor (float newScale) override;

    void parentHierarchyChanged() override;

    /** Black where the content does not cover the window. */
    void paint (juce::Graphics& g) override;

    /** The shared settings file, opened for one operation. */
    std::unique_ptr<juce::PropertiesFile> sharedOptions() const;

    /** The scale the window shows content at. */
    float currentScale() const noexcept;
    double shownScale() const noexcept;

    /** The largest scale up to scale at which the window, with the host's own
        scale and room for the host's frame, fits the screen it is on; never
        below the smallest scale. */
    double screenFitScale (double scale) const;

    /** A stored scale as the window opens at it: the default 1.0 for nothing
        readable, clamped to 0.7 .. 2.5. */
    static double clampScale (double stored) noexcept;

    juce::Component content;
    std::unique_ptr<juce::Component> inner;
    std::unique_ptr<IoStrip> strip;
    std::unique_ptr<LevelMeter> inMeter;
    std::unique_ptr<LevelMeter> outMeter;
    int naturalWidth = 1;
    int naturalHeight = 1;

    /** One tick of the window's frame clock. */
    void frameTick();

    /** From now on the frame clock leaves the inner editor alone (the meters
        and the strip go on ticking): for a caller that is its clock, a test
        or a benchmark that ticks it by hand. */
    void holdInnerTicks() noexcept { innerTimer = nullptr; }

private:
    struct KeyboardHandback;

    void showAtScale (double scale);

    static constexpr int stripTicks = IoStrip::tickMs / LevelMeter::tickMs;
    juce::Timer* innerTimer = nullptr;
    int ticks = 0;
    std::unique_ptr<FrameClock> frameClock;
    bool embedded = false;     // in a host's window (VST3, LV2), not a window of its own
    double openingScale = 1.0; // what an embedded window grows to once the host has it
    bool growPending = false;
    std::unique_ptr<KeyboardHandback> keyboard; // only in a host's window

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScalingEditor)
};

} // namespace family
