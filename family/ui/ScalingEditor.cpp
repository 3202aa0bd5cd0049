#include "family/ui/ScalingEditor.h"

#include "family/FramePeriod.h"
#include "family/IoHost.h"
#include "family/ui/HostKeyboard.h"
#include "family/ui/SharedSettings.h"

#include <algorithm>
#include <cmath>

namespace family
{

/** Inside a host's window the keyboard belongs to the host: a click leaves it
    there unless it lands on a text field, the focus goes back when a text
    field lets it go, and a key that reaches the window and that nothing in
    it uses is sent on to the host. */
struct ScalingEditor::KeyboardHandback : juce::MouseListener, juce::FocusChangeListener, juce::KeyListener
{
    explicit KeyboardHandback (ScalingEditor& shellIn) : shell (shellIn)
    {
        shell.addMouseListener (this, true);
        juce::Desktop::getInstance().addFocusChangeListener (this);
    }

    ~KeyboardHandback() override
    {
        juce::Desktop::getInstance().removeFocusChangeListener (this);
        shell.removeMouseListener (this);
        detach();
    }

    KeyboardHandback (const KeyboardHandback&) = delete;
    KeyboardHandback& operator= (const KeyboardHandback&) = delete;

    unsigned long ourWindow() const
    {
        auto* peer = shell.getPeer();
        return peer != nullptr ? (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle() : 0;
    }

    bool typing() const
    {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        return dynamic_cast<juce::TextEditor*> (focused) != nullptr && shell.isParentOf (focused);
    }

    /** Unused keys arrive at the window's top component, which belongs to the
        plug-in's wrapper; the listener sits there while the shell does. */
    void attach()
    {
        auto* top = shell.getTopLevelComponent();
        if (top == topComponent.getComponent())
            return;
        detach();
        if (top != &shell)
        {
            top->addKeyListener (this);
            topComponent = top;
        }
    }

    void detach()
    {
        if (auto* top = topComponent.getComponent())
            top->removeKeyListener (this);
        topComponent = nullptr;
    }

    void mouseEnter (const juce::MouseEvent&) override { keyboard.noteHostFocus (ourWindow()); }

    void mouseDown (const juce::MouseEvent&) override
    {
        // The press took the focus already (JUCE's window takes it on every
        // press); a text field that wants it has it by now.
        if (!typing())
            keyboard.handBack (ourWindow());
    }

    void globalFocusChanged (juce::Component*) override
    {
        if (!typing())
            keyboard.handBack (ourWindow());
    }

    bool keyPressed (const juce::KeyPress& key, juce::Component*) override
    {
        if (typing())
            return false;
        // JUCE's key codes on X11: a special key is the low byte of its key
        // symbol with a flag, a letter its capital, anything else the symbol.
        constexpr int special = 0x10000000;
        const int code = key.getKeyCode();
        unsigned long symbol = (unsigned long) code;
        if ((code & special) != 0)
            symbol = 0xff00ul | (unsigned long) (code & 0xff);
        else if (code >= 'A' && code <= 'Z')
            symbol = (unsigned long) (code - 'A' + 'a');
        const auto mods = key.getModifiers();
        const int modifiers = (mods.isShiftDown() ? HostKeyboard::shift : 0) |
                              (mods.isCtrlDown() ? HostKeyboard::control : 0) |
                              (mods.isAltDown() ? HostKeyboard::alt : 0);
        return keyboard.forwardKey (ourWindow(), symbol, modifiers);
    }

    ScalingEditor& shell;
    HostKeyboard keyboard;
    juce::Component::SafePointer<juce::Component> topComponent;
};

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

    const double scale = clampScale (readNumberSetting (sharedSettingsOptions(), settings::scaleKey, 1.0));
    embedded = processorIn.wrapperType == juce::AudioProcessor::wrapperType_VST3 ||
               processorIn.wrapperType == juce::AudioProcessor::wrapperType_LV2;
    if (embedded)
    {
        keyboard = std::make_unique<KeyboardHandback> (*this);

        // A host takes the size its view first has as the least its frame may
        // have (Ardour does, for VST3 and LV2 alike): the view opens at the
        // smallest scale and grows to the remembered one as soon as the host
        // has it in place, so the frame can shrink it again later.
        openingScale = scale;
        growPending = true;
        showAtScale (minimumScale);
        juce::MessageManager::callAsync (
            [self = juce::Component::SafePointer<ScalingEditor> (this)]
            {
                if (self != nullptr && self->growPending)
                {
                    self->growPending = false;
                    self->showAtScale (self->screenFitScale (self->openingScale));
                }
            });
    }
    else
    {
        showAtScale (scale);
    }
}

void ScalingEditor::showAtScale (double scale)
{
    // Halves go to even, as the default rounding mode does: 897.5 becomes 898.
    setSize ((int) std::nearbyint (naturalWidth * scale), (int) std::nearbyint (naturalHeight * scale));
}

double ScalingEditor::screenFitScale (double scale) const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = isShowing() ? displays.getDisplayForRect (getScreenBounds()) : displays.getPrimaryDisplay();
    if (display == nullptr || display->userArea.isEmpty())
        return scale;
    // The host's own scale enlarges the window on screen; its frame adds a
    // title and a bar of its own above or below the view, which a tenth of the
    // screen's height leaves room for.
    const double hostScale = juce::jmax (0.1f, std::hypot (getTransform().mat00, getTransform().mat10));
    const double roomHigh = display->userArea.getHeight() * 0.9 / hostScale;
    const double roomWide = display->userArea.getWidth() / hostScale;
    return juce::jmax (minimumScale, std::min ({ scale, roomHigh / naturalHeight, roomWide / naturalWidth }));
}

void ScalingEditor::parentHierarchyChanged()
{
    if (keyboard != nullptr)
        keyboard->attach();
}

void ScalingEditor::setScaleFactor (float newScale)
{
    AudioProcessorEditor::setScaleFactor (newScale);
    if (embedded && shownScale() > screenFitScale (shownScale()))
        showAtScale (screenFitScale (shownScale()));
}

ScalingEditor::~ScalingEditor()
{
    // Written once, as the window closes: with several windows open the one
    // closed last decides the next window's scale.
    auto file = sharedOptions();
    file->setValue (settings::scaleKey, growPending ? openingScale : shownScale());
    file->saveIfNeeded();
    file.reset();

    keyboard.reset();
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
    // Only the transform changes: no child is laid out again. A host that
    // gives the window a size off the ratio (a frame dragged freely) gets the
    // whole content at the largest scale that fits, centred, black around it.
    const float scale = currentScale();
    const auto gapX = std::round (((float) getWidth() - (float) naturalWidth * scale) * 0.5f);
    const auto gapY = std::round (((float) getHeight() - (float) naturalHeight * scale) * 0.5f);
    content.setTransform (juce::AffineTransform::scale (scale).translated (gapX, gapY));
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
    return juce::jmin ((float) getWidth() / (float) naturalWidth, (float) getHeight() / (float) naturalHeight);
}

double ScalingEditor::shownScale() const noexcept
{
    return juce::jmin ((double) getWidth() / (double) naturalWidth, (double) getHeight() / (double) naturalHeight);
}

double ScalingEditor::clampScale (double stored) noexcept
{
    if (!std::isfinite (stored))
        return 1.0;
    return juce::jlimit (minimumScale, maximumScale, stored);
}

} // namespace family
