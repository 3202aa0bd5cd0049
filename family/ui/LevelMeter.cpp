#include "family/ui/LevelMeter.h"

#include "family/IoHost.h"
#include "family/IoStage.h"
#include "family/ui/FamilyFont.h"
#include "family/ui/PixelImage.h"
#include "family/ui/SharedSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace family
{

namespace
{
    constexpr const char* levelHelpRest =
        " The bar is the peak level, the line the loudest peak of the last two seconds. The number is the loudest "
        "peak so far: click it to start again. The red mark above the bars lights for three seconds when a sample "
        "goes over 0 dB or sits flat at full scale. The small word under the title says whether it shows the highest "
        "sample (peak) or the true peak (true pk) (what the sound reaches between the samples once it is played, as "
        "streaming services measure it): click it to change.";
    constexpr const char* outputHelpStart =
        "Output level: the sound this plug-in sends out (after Out and Gain Match).";
    constexpr const char* inputHelpStart = "Input level: the sound this plug-in hears (after the In slider).";

    constexpr float silenceDb = -120.0f;
    constexpr float scaleBottomDb = -60.0f;
    constexpr float peakFallDb = 1.2f; // per tick: about 36 dB a second
    constexpr float holdFallDb = 0.6f;
    constexpr int holdStandTicks = 60; // about two seconds
    constexpr int clipLitTicks = 90;   // about three seconds
    constexpr int settingsRereadTicks = 20;
    constexpr float resetHoldDb = -70.0f; // below the scale, so the line comes back next tick
    constexpr int barWidth = 8;
    constexpr int barPitch = 11;
    constexpr float scaleMarks[] = { 0.0f, -6.0f, -12.0f, -24.0f, -36.0f, -48.0f, -60.0f };

    float toDb (float linear) noexcept
    {
        return 20.0f * std::log10 (juce::jmax (linear, 1.0e-6f));
    }
} // namespace

LevelMeter::LevelMeter (IoHost& hostIn, bool isOutput, int titleTop, int marginBelow)
    : host (hostIn), output (isOutput), top (titleTop), bottomMargin (marginBelow), picture (pictureMode())
{
    look.setDark (false);
    look.setDark (host.ioDark());
    setTooltip (juce::String (output ? outputHelpStart : inputHelpStart) + levelHelpRest);
    // Every pixel is painted, so a repaint 30 times a second stops here
    // instead of repainting what lies behind.
    setOpaque (true);
    clock->add (*this);
}

LevelMeter::~LevelMeter()
{
    clock->remove (*this);
}

void LevelMeter::tickedByOwner()
{
    clock->remove (*this);
}

void LevelMeter::Clock::add (LevelMeter& meter)
{
    meters.addIfNotAlreadyThere (&meter);
    if (!isTimerRunning())
        startTimer (tickMs);
}

void LevelMeter::Clock::remove (LevelMeter& meter)
{
    meters.removeFirstMatchingValue (&meter);
    if (meters.isEmpty())
        stopTimer();
}

void LevelMeter::Clock::timerCallback()
{
    for (auto* meter : meters)
        meter->timerCallback();
}

bool LevelMeter::pictureMode()
{
    static const bool on = std::getenv ("QM_PICTURE") != nullptr;
    return on;
}

float LevelMeter::pictureLevel (float db) noexcept
{
    if (db <= -14.0f)
        return db;
    return -14.0f + 10.0f * (1.0f - std::exp (-(db + 14.0f) / 10.0f));
}

float LevelMeter::levelToY (float db) const noexcept
{
    const float proportion = juce::jlimit (0.0f, 1.0f, (db - scaleBottomDb) / -scaleBottomDb);
    const float height = barHeight();
    return barTop() + height - proportion * height;
}

juce::String LevelMeter::loudestText() const
{
    if (loudestPeak > 1.0e-5f)
        return juce::String (20.0f * std::log10 (loudestPeak), 1);
    return "-inf";
}

void LevelMeter::resetPeaks()
{
    loudestPeak = 0.0f;
    clipTicks = 0;
    holdDb = { resetHoldDb, resetHoldDb };
    repaint();
}

void LevelMeter::timerCallback()
{
    if (look.dark != host.ioDark())
    {
        look.setDark (host.ioDark());
        repaint();
    }
    const auto before = shown();

    auto& stage = host.ioStage();
    // Follows a peak-mode choice made in another instance's window.
    if (++tickCount % settingsRereadTicks == 0)
        stage.truePeakOn.store (truePeakPreferred());

    const auto reading = (output ? stage.outputTap : stage.inputTap).take();
    channelsShown = reading.channels >= 2 ? 2 : 1;

    if (reading.clipped && !picture)
        clipTicks = clipLitTicks;
    else if (clipTicks > 0)
        --clipTicks;

    // Both channels, whatever is shown: a stream that turns stereo again
    // finds its second bar fallen, not frozen.
    for (size_t c = 0; c < 2; ++c)
    {
        float level = reading.samples > 0 ? toDb (reading.peak[c]) : silenceDb;
        if (picture)
            level = pictureLevel (level);

        peakDb[c] = juce::jmax (peakDb[c] - peakFallDb, level);

        if (level >= holdDb[c])
        {
            holdDb[c] = level;
            holdTicks[c] = 0;
        }
        else
        {
            if (holdTicks[c] >= holdStandTicks)
                holdDb[c] = juce::jmax (holdDb[c] - holdFallDb, level);
            ++holdTicks[c];
        }

        const float shownPeak = picture ? std::pow (10.0f, level / 20.0f) : reading.peak[c];
        loudestPeak = juce::jmax (loudestPeak, shownPeak);
    }

    // Only what moved is repainted: in silence, or with a level that holds, nothing.
    const auto after = shown();
    if (after.channels != before.channels)
    {
        repaint();
        return;
    }
    if (after.truePeak != before.truePeak)
        repaint (modeWordArea());
    if (after.loudest != before.loudest || after.clip != before.clip)
        repaint (readoutArea());
    // Of a bar, only the rows between where its top and its hold line were and are: the rest of it looks the same.
    for (size_t i = 0; i < (size_t) after.channels; ++i)
    {
        const auto bar = barArea ((int) i);
        if (after.clip != before.clip)
        {
            repaint (bar);
            continue;
        }
        if (after.peakY[i] != before.peakY[i])
            repaint (rowsOf (bar, before.peakY[i], after.peakY[i]));
        if (after.holdY[i] != before.holdY[i])
        {
            repaint (rowsOf (bar, before.holdY[i], before.holdY[i]));
            repaint (rowsOf (bar, after.holdY[i], after.holdY[i]));
        }
    }
}

juce::Rectangle<int> LevelMeter::rowsOf (juce::Rectangle<int> bar, float y0, float y1) const noexcept
{
    // -1: not drawn, which leaves the whole bar to repaint.
    if (y0 < 0.0f || y1 < 0.0f)
        return bar;
    // Two rows more each side: the hold line reaches a pixel above and below its y, and antialiasing one more.
    const int first = (int) std::floor (std::min (y0, y1)) - 2;
    const int last = (int) std::ceil (std::max (y0, y1)) + 2;
    return bar.getIntersection ({ bar.getX(), first, bar.getWidth(), last - first });
}

LevelMeter::Shown LevelMeter::shown() const noexcept
{
    Shown s;
    s.channels = channelsShown;
    s.truePeak = host.ioStage().truePeakOn.load (std::memory_order_relaxed);
    s.loudest = loudestPeak;
    s.clip = clipTicks > 0;
    for (size_t i = 0; i < 2; ++i)
    {
        const float peakY = levelToY (peakDb[i]);
        s.peakY[i] = barTop() + barHeight() - peakY >= 0.5f ? peakY : -1.0f;
        s.holdY[i] = holdDb[i] > scaleBottomDb ? levelToY (holdDb[i]) : -1.0f;
    }
    return s;
}

juce::Rectangle<int> LevelMeter::modeWordArea() const noexcept
{
    return { barLeft() - 12, top + 14, 43, 12 };
}

juce::Rectangle<int> LevelMeter::readoutArea() const noexcept
{
    return { barLeft() - 4, top + 28, 27, 16 };
}

juce::Rectangle<int> LevelMeter::barArea (int channel) const noexcept
{
    // The bar with its hold line (a pixel wider each side) and the clip mark above it.
    const int bx = barLeft() + barPitch * channel;
    const int y = (int) std::floor (barTop()) - 7;
    return { bx - 2, y, barWidth + 4, (int) std::ceil (barTop() + barHeight()) + 2 - y };
}

void LevelMeter::paintBackdrop (juce::Graphics& g) const
{
    const auto& p = look.palette;
    const int x = barLeft();

    g.setGradientFill (juce::ColourGradient::vertical (p.backgroundTop, 0.0f, p.backgroundBottom, (float) getHeight()));
    g.fillRect (getLocalBounds());

    g.setColour (p.textDim);
    g.setFont (familyFont (10.5f, false).withExtraKerningFactor (0.14f));
    // Centred over the bars; the family's face is wider than the 23 px the
    // title was measured for, so it may run past them rather than be cut.
    g.drawText (output ? "OUT" : "IN", juce::Rectangle<int> (x - 2, top, 23, 14).expanded (12, 0),
                juce::Justification::centred, false);

    // The scale sits outside the bars: right of the input meter's, left of the output meter's.
    g.setFont (familyFont (9.5f, false));
    for (const float v : scaleMarks)
    {
        const float y = levelToY (v);
        const int tickLeft = output ? x - 4 : x + 19;
        g.setColour (p.textDim.withAlpha ((juce::uint8) 0x59));
        g.fillRect ((float) tickLeft, y, 3.0f, 1.0f);

        const int labelY = (int) std::floor (y) - 6;
        g.setColour (p.textDim);
        g.drawText (juce::String ((int) v), output ? 0 : 45, labelY, 19, 12,
                    output ? juce::Justification::centredRight : juce::Justification::centredLeft, true);
    }
}

void LevelMeter::paint (juce::Graphics& g)
{
    const auto& p = look.palette;
    const int x = barLeft();
    const float b0 = barTop();
    const float bh = barHeight();
    const float b1 = b0 + bh;

    // What does not move (background, title, scale) is drawn once per size,
    // theme and display scale into an image of the screen's pixels, and
    // copied pixel for pixel on every tick: the gradient and the texts were
    // most of a repaint's cost.
    const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int pixelWidth = juce::roundToInt ((float) getWidth() * pixelScale);
    const int pixelHeight = juce::roundToInt ((float) getHeight() * pixelScale);
    if (pixelWidth <= 0 || pixelHeight <= 0)
        return;
    if (backdrop.getWidth() != pixelWidth || backdrop.getHeight() != pixelHeight || backdropDark != look.dark ||
        backdropSize != getLocalBounds())
    {
        backdrop = juce::Image (juce::Image::RGB, pixelWidth, pixelHeight, false);
        juce::Graphics bg (backdrop);
        bg.addTransform (juce::AffineTransform::scale ((float) pixelWidth / (float) getWidth(),
                                                       (float) pixelHeight / (float) getHeight()));
        paintBackdrop (bg);
        backdropDark = look.dark;
        backdropSize = getLocalBounds();
    }
    {
        const juce::Graphics::ScopedSaveState state (g);
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        drawPixelImage (g, backdrop,
                        juce::AffineTransform::scale ((float) getWidth() / (float) pixelWidth,
                                                      (float) getHeight() / (float) pixelHeight));
    }

    if (g.clipRegionIntersects (modeWordArea()))
    {
        const bool truePeak = host.ioStage().truePeakOn.load (std::memory_order_relaxed);
        g.setColour (truePeak ? p.accent : p.textDim);
        g.setFont (familyFont (9.5f, false).withExtraKerningFactor (0.08f));
        g.drawText (truePeak ? "true pk" : "peak", x - 12, top + 14, 43, 12, juce::Justification::centred, true);
    }

    if (g.clipRegionIntersects (readoutArea()))
    {
        g.setColour (clipTicks > 0 ? p.warning : p.text.withAlpha ((juce::uint8) 0xd9));
        g.setFont (familyFont (11.5f, true));
        g.drawText (loudestText(), x - 4, top + 28, 27, 16, juce::Justification::centred, true);
    }

    for (int i = 0; i < channelsShown; ++i)
    {
        const auto bx = (float) (x + barPitch * i);
        g.setColour (p.line);
        g.fillRoundedRectangle (bx, b0, (float) barWidth, bh, 2.5f);

        const float peakY = levelToY (peakDb[(size_t) i]);
        if (b1 - peakY >= 0.5f)
        {
            g.setColour (p.accent);
            g.fillRect (bx, peakY, (float) barWidth, b1 - peakY);
        }

        if (holdDb[(size_t) i] > scaleBottomDb)
        {
            g.setColour (p.text.withAlpha ((juce::uint8) 0xe6));
            g.fillRect (bx - 1.0f, levelToY (holdDb[(size_t) i]) - 1.0f, (float) barWidth + 2.0f, 2.0f);
        }

        g.setColour (clipTicks > 0 ? p.warning : p.textDim.withAlpha ((juce::uint8) 0x40));
        g.fillRoundedRectangle (bx, b0 - 6.0f, (float) barWidth, 3.0f, 1.5f);
    }
}

void LevelMeter::mouseDown (const juce::MouseEvent& e)
{
    const int y = e.y;
    if (y >= top + 13 && y < top + 27)
    {
        // The flag and the file change together: the audio thread measures
        // the new way at once, and new instances start with it.
        auto& flag = host.ioStage().truePeakOn;
        const bool truePeak = !flag.load();
        flag.store (truePeak);
        writeSetting (meterSettingsOptions(), settings::truePeakKey, truePeak);
        resetPeaks();
    }
    else if (y >= top + 27 && y < top + 46)
    {
        resetPeaks();
    }
}

} // namespace family
