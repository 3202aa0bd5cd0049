/*
 * Draws the whole editor from a GraphRecord, without touching any live component or processor.
 * Plot maps frequency and dB to pixels; the grid, curves, discs and texts all take their places
 * from it, so they agree as long as they are given the same panel, range and cards. drawEditor
 * works from back to front: background, grid, one of four plot views, floating cards, then the
 * message line. Measured curves are drawn relative to their anchoring mean, so loudness alone
 * doesn't move them. Texts whose position matters are first built as TextPiece values by
 * problemDiscs, verdictLine and messageLine, and drawn afterwards.
 */
#include "picture/GraphDrawing.h"

#include "analysis/LayerPlanning.h"
#include "analysis/LayerSettings.h"
#include "analysis/LearnCore.h"
#include "analysis/Verdict.h"
#include "dsp/EqEngine.h"
#include "family/ui/FamilyFont.h"
#include "family/ui/FloatingCard.h"

#include <algorithm>
#include <cmath>

namespace graph
{
namespace
{
    using family::familyFont;
    using Palette = family::FamilyPalette;

    // Both signs lie outside ASCII, which is all that juce::String's plain char constructor
    // expects, so they are decoded from UTF-8 explicitly.
    const juce::String minusSign = juce::String::fromUTF8 ("\xE2\x88\x92");
    const juce::String plusMinusSign = juce::String::fromUTF8 ("\xC2\xB1");

    juce::Colour alpha (juce::Colour c, int a)
    {
        return c.withAlpha ((juce::uint8) a);
    }

    // The band nearest a frequency.
    size_t bandOf (float hz)
    {
        return (size_t) corvanel::nearestBand (hz);
    }

    // Measuring a text shapes it, which costs more than drawing the lines it sits between; the window measures the
    // same few labels (the marks' gains, the verdict) on every tick, so the last widths are kept, per thread. The
    // font is kept by what sets a width, not as a Font, which would hold its typeface past JUCE's shutdown.
    float textWidth (const juce::Font& font, const juce::String& text)
    {
        struct Measured
        {
            juce::String name, style, text;
            int flags = 0;
            float height = 0.0f, kerning = 0.0f, stretch = 0.0f, width = 0.0f;
        };
        constexpr size_t kept = 32;
        thread_local std::vector<Measured> measured;
        thread_local size_t next = 0;
        const auto name = font.getTypefaceName(), style = font.getTypefaceStyle();
        // Each property that affects the width has to be part of this comparison, or a text would
        // get the width of another font. The numbers are compared exactly: a near miss only costs
        // one more measurement. The strings come last, as they cost the most to compare.
        for (const auto& m : measured)
            if (m.flags == font.getStyleFlags() && m.height == font.getHeight() &&
                m.kerning == font.getExtraKerningFactor() && m.stretch == font.getHorizontalScale() && m.text == text &&
                m.name == name && m.style == style)
                return m.width;
        Measured m{ name,
                    style,
                    text,
                    font.getStyleFlags(),
                    font.getHeight(),
                    font.getExtraKerningFactor(),
                    font.getHorizontalScale(),
                    juce::GlyphArrangement::getStringWidth (font, text) };
        // Up to 32 widths are appended; after that, next walks round the entries and overwrites
        // the one stored longest ago, however recently it was used. The 33rd distinct text
        // replaces entry 0, the 34th entry 1.
        if (measured.size() < kept)
            measured.push_back (m);
        else
            measured[next++ % kept] = m;
        return m.width;
    }

    void draw (juce::Graphics& g, const TextPiece& t)
    {
        g.setColour (t.colour);
        g.setFont (t.font);
        g.drawText (t.text, t.area, t.justification, true);
    }

    // The bands the record's rate can hold: measured curves, the tolerance band and the marks stop at the last.
    size_t heldBands (const GraphRecord& r)
    {
        return (size_t) corvanel::measurableBands (r.analysisRate);
    }

    // A curve through the band centres below count.
    template <typename Value>
    juce::Path bandCurve (const Plot& plot, Value value, size_t count = (size_t) corvanel::numSpectrumBands)
    {
        const auto& c = corvanel::centres();
        juce::Path path;
        // The count is capped at the number of centres, and value is called only with indices
        // below it. A count of 0 gives an empty path, which strokes to nothing.
        for (size_t m = 0; m < std::min (count, c.size()); ++m)
        {
            const juce::Point<float> p (plot.xOf (c[m]), plot.yOf (value (m)));
            if (m == 0)
                path.startNewSubPath (p);
            else
                path.lineTo (p);
        }
        return path;
    }

    // A band between two curves over the band centres below count, closed: along upper from the left, back along
    // lower.
    template <typename Upper, typename Lower>
    juce::Path bandBetween (const Plot& plot, Upper upper, Lower lower,
                            size_t count = (size_t) corvanel::numSpectrumBands)
    {
        const auto& c = corvanel::centres();
        count = std::min (count, c.size());
        // Without a band there is no upper curve to come back from, so an empty path is returned
        // before any line is added.
        if (count == 0)
            return {};
        juce::Path path = bandCurve (plot, upper, count);
        // The test comes before the decrement, so the body sees count - 1 down to 0 and the
        // unsigned index never wraps inside it. Going backwards keeps the outline from crossing
        // itself.
        for (size_t i = count; i-- > 0;)
            path.lineTo (plot.xOf (c[i]), plot.yOf (lower (i)));
        path.closeSubPath();
        return path;
    }

    void stroke (juce::Graphics& g, const juce::Path& path, float thickness, juce::Colour colour, bool curved,
                 bool rounded)
    {
        g.setColour (colour);
        g.strokePath (path, juce::PathStrokeType (
                                thickness, curved ? juce::PathStrokeType::curved : juce::PathStrokeType::mitered,
                                rounded ? juce::PathStrokeType::rounded : juce::PathStrokeType::butt));
    }

    double layerScale (const GraphRecord& r)
    {
        return (double) corvanel::layerScale (r.strength);
    }

    // The multiband gains as Strength leaves them, in dB: a band planned at -3 dB with s = 0.5
    // gives -1.5 dB. A band that is off gives 0 dB whatever gain it still stores. planCurveDb and
    // drawLiveActivity both scale through here, so the plan's line and the activity hung from it
    // start at the same height.
    corvanel::BroadBands scaledMultiband (const corvanel::Plan& plan, double s)
    {
        corvanel::BroadBands g{};
        for (size_t k = 0; k < g.size(); ++k)
            g[k] = plan.mb[k].on ? (float) ((double) plan.mb[k].gain * s) : 0.0f;
        return g;
    }

    void drawBrandMark (juce::Graphics& g, const Palette& p)
    {
        // Three rising bars, the shape a plan gives a spectrum.
        g.setColour (p.accent);
        for (int i = 0; i < 3; ++i)
        {
            // Heights of 8, 14 and 20 put the tops at 36, 30 and 24, so the bars share a base line
            // at y = 44.
            const float barHeight = 8.0f + 6.0f * (float) i;
            g.fillRoundedRectangle (30.0f + 6.0f * (float) i, 44.0f - barHeight, 4.0f, barHeight, 2.0f);
        }
    }

    void drawWaitingView (juce::Graphics& g, const Palette& p, const Plot& plot)
    {
        g.setColour (p.textDim);
        g.setFont (familyFont (15.0f, true));
        // Just above the 0 dB line, which would otherwise run through the words and strike them out.
        const float zero = plot.yOf (0.0f);
        const juce::Rectangle<float> row (plot.area.getX(), zero - 34.0f, plot.area.getWidth(), 24.0f);
        g.drawText (waitingText, row.toNearestInt(), juce::Justification::centred, true);
    }

    // Names only what is drawn: a layer that is on but not working at the
    // moment has nothing on the plot for its swatch to point at.
    void drawLegend (juce::Graphics& g, const GraphRecord& r, const Palette& p, const Plot& plot, bool multibandDrawn,
                     bool suppressorDrawn)
    {
        const auto& a = r.applied;
        // Three things must agree before the swatch appears: the activity was drawn, the layer's
        // switch is on, and the applied plan has at least one band on.
        const bool mbShown =
            multibandDrawn && r.useMb && std::any_of (a.mb.begin(), a.mb.end(), [] (const auto& b) { return b.on; });
        const bool supShown = suppressorDrawn && r.useSup && a.supOn;
        float x = plot.area.getX() + 8.0f;
        const float y = (float) r.topCard.getBottom() + 40.0f;
        // A repaint that leaves the legend's row alone returns here, before any text is measured.
        if (!g.clipRegionIntersects (juce::Rectangle<float> (plot.area.getX(), y, plot.area.getWidth(), 14.0f)
                                         .getSmallestIntegerContainer()))
            return;
        const auto font = familyFont (10.5f, false);
        // Draws one entry and moves x past it: a 10 wide swatch, the text 14 in, then 34 beyond
        // the text's width. The text's box ends 8 before the next swatch, and an entry that isn't
        // shown leaves no gap, because x moves only when item is called.
        auto item = [&] (const char* text, juce::Colour swatch)
        {
            g.setColour (swatch);
            g.fillRoundedRectangle (x, y + 3.0f, 10.0f, 8.0f, 2.0f);
            const float w = textWidth (font, text);
            g.setColour (p.textDim);
            g.setFont (font);
            g.drawText (text, juce::Rectangle<float> (x + 14.0f, y, w + 12.0f, 14.0f).toNearestInt(),
                        juce::Justification::centredLeft, true);
            x += w + 34.0f;
        };
        if (mbShown)
            item ("multiband turning down", alpha (p.accent, 0x80));
        if (supShown)
            item ("suppressor", alpha (p.warning, 0xcc));
    }

    // Shows what the layers are taking off at this moment, hung below the applied plan's curve.
    // With the curve A at +2 dB, a multiband reduction of 3 dB and a suppressor reduction of 1 dB,
    // the multiband's bar runs from +2 to -1 and the suppressor's area from -1 to -2. The order of
    // the two stays fixed, as the suppressor's upper edge is the multiband's lower one.
    void drawLiveActivity (juce::Graphics& g, const GraphRecord& r, const Palette& p, const Plot& plot)
    {
        const auto& c = corvanel::centres();
        const size_t held = heldBands (r);
        const double s = layerScale (r);
        const auto gains = scaledMultiband (r.applied, s);
        corvanel::BroadBands reductions{};
        for (size_t k = 0; k < reductions.size(); ++k)
            reductions[k] = -r.mbReduction[k];

        corvanel::Spectrum A{}, D{};
        bool anyMultiband = false, anySuppressor = false;
        for (size_t m = 0; m < held; ++m)
        {
            A[m] = (float) (corvanel::eqCurveDb (r.applied.eq, (float) s, c[m], r.analysisRate) +
                            (double) corvanel::multibandResponseDb (gains, c[m]));
            D[m] = corvanel::multibandResponseDb (reductions, c[m]);
            // A layer counts as working once some band passes 0.05 dB, which keeps tiny residues
            // from lighting it up. The same two flags decide the drawing below and the legend's
            // swatches, so the legend can't name something that was not drawn.
            anyMultiband = anyMultiband || D[m] < -0.05f;
            anySuppressor = anySuppressor || r.supReduction[m] > 0.05f;
        }

        if (anyMultiband)
        {
            g.setColour (alpha (p.accent, 0x47));
            // Each bar is a 120th of the plot's width plus 1, and starts half of that left of the
            // band centre. On a plot 600 wide that is a bar 6 wide starting 3 to the left.
            const float w = plot.area.getWidth() / 120.0f + 1.0f;
            for (size_t m = 0; m < held; ++m)
            {
                // A higher level has a smaller y, so the rectangle takes the smaller of the two as
                // its top and their absolute difference as its height. yOf limits both ends to the
                // shown range, so a deep cut stops at the plot's edge.
                const float y0 = plot.yOf (A[m]), y1 = plot.yOf (A[m] + D[m]);
                g.fillRect (juce::Rectangle<float> (plot.xOf (c[m]) - 0.5f - plot.area.getWidth() / 240.0f,
                                                    std::min (y0, y1), w, std::abs (y1 - y0)));
            }
        }

        if (anySuppressor)
        {
            const auto area = bandBetween (
                plot, [&] (size_t m) { return A[m] + D[m]; },
                [&] (size_t m) { return A[m] + D[m] - r.supReduction[m]; }, held);
            g.setColour (alpha (p.warning, 0x80));
            g.fillPath (area);

            // The outline follows only the stretches where the suppressor works. Each stretch
            // starts its own sub-path; one continuous line would run along the plan's curve
            // through the idle bands between them.
            juce::Path edge;
            bool inRun = false;
            for (size_t m = 0; m < held; ++m)
            {
                const bool active = r.supReduction[m] > 0.05f;
                const juce::Point<float> pt (plot.xOf (c[m]), plot.yOf (A[m] + D[m] - r.supReduction[m]));
                if (active && !inRun)
                    edge.startNewSubPath (pt);
                else if (active)
                    edge.lineTo (pt);
                inRun = active;
            }
            stroke (g, edge, 1.4f, p.warning, true, false);
        }

        drawLegend (g, r, p, plot, anyMultiband, anySuppressor);
    }

    // The plans' curves and the applied plan's layers where they work: over the measured mix, or over the target
    // alone while nothing plays.
    void drawPlanMarks (juce::Graphics& g, const GraphRecord& r, const Palette& p, const Plot& plot, size_t held)
    {
        const auto& c = corvanel::centres();
        const double s = layerScale (r);
        auto planPath = [&] (const corvanel::Plan& plan)
        {
            return bandCurve (
                plot, [&] (size_t m) { return (float) planCurveDb (plan, s, c[m], r.analysisRate); }, held);
        };
        // The suggestion is drawn only where it differs from what is applied, and before it, so
        // the applied plan's stronger line stays on top where the two cross.
        if (hasVisibleCurve (r.suggested) && !corvanel::plansEqual (r.suggested, r.applied))
            stroke (g, planPath (r.suggested), 2.2f, alpha (p.accent, 0x80), true, true);
        if (hasVisibleCurve (r.applied))
            stroke (g, planPath (r.applied), 2.4f, p.accent, true, true);

        if (r.applied.supOn)
        {
            g.setColour (alpha (p.accent, 0x24));
            // Marks the places where the suppressor's sensitivity is above -12 dB with a column
            // over the plot's full height. It reaches from f / 1.3 to f * 1.3, about 769 to 1300
            // Hz for 1000 Hz; as xOf is logarithmic, the column is centred on f.
            for (size_t i = 0; i < corvanel::sensitivityFreqs.size(); ++i)
                if (r.applied.supSensitivityDb[i] > -12.0f)
                {
                    const float f = corvanel::sensitivityFreqs[i];
                    const float x0 = plot.xOf (f / 1.3f), x1 = plot.xOf (f * 1.3f);
                    g.fillRect (juce::Rectangle<float> (x0, plot.area.getY(), x1 - x0, plot.area.getHeight()));
                }
        }

        g.setColour (alpha (p.accent, 0x8c));
        const auto& F = corvanel::broadBandEdges;
        for (size_t k = 0; k < r.applied.mb.size(); ++k)
            if (r.applied.mb[k].on)
                g.fillRoundedRectangle (plot.xOf (F[k]) + 2.0f, plot.area.getBottom() - 7.0f,
                                        plot.xOf (F[k + 1]) - plot.xOf (F[k]) - 4.0f, 5.0f, 2.5f);
    }

    // A plan is on but nothing plays (a window opened on a stopped session): the target and the plan as they stand,
    // so the window never says it changes nothing while it does.
    void drawPlanView (juce::Graphics& g, const GraphRecord& r, const Palette& p, const Plot& plot, float tol)
    {
        const size_t held = heldBands (r);
        // With nothing measured, the target is anchored to a flat spectrum at 0 dB. So no mean is
        // taken off here, unlike in drawAnalysisView, and the target is drawn over all bands,
        // while the plan's marks stop at the held ones.
        const auto T = corvanel::anchored (corvanel::Spectrum{}, r.target);
        g.setColour (alpha (p.good, 0x2e));
        g.fillPath (bandBetween (
            plot, [&] (size_t m) { return T[m] + tol; }, [&] (size_t m) { return T[m] - tol; }));
        stroke (g, bandCurve (plot, [&] (size_t m) { return T[m]; }), 1.5f, alpha (p.text, 0x8c), false, false);
        drawPlanMarks (g, r, p, plot, held);

        g.setColour (p.textDim);
        g.setFont (familyFont (15.0f, true));
        const float y = (float) r.topCard.getBottom() + 8.0f;
        g.drawText (planWaitingText,
                    juce::Rectangle<float> (plot.area.getX(), y, plot.area.getWidth(), 26.0f).toNearestInt(),
                    juce::Justification::centred, true);
    }

    // The view while audio is measured, laid down in order of importance: tolerance band, target,
    // live and averaged curves, the plan and its activity, then the problem discs and the verdict.
    // Moving a step changes what covers what; the discs, for example, must come after the averaged
    // curve they sit on.
    void drawAnalysisView (juce::Graphics& g, const GraphRecord& r, const Palette& p, const Plot& plot, float tol)
    {
        const size_t held = heldBands (r);
        // Taken off every measured level and off the anchored target alike, so the curves keep
        // their distances but centre on the 0 dB line: with a mean of -30 dB, a band at -27 dB is
        // drawn at +3.
        const float mean = measuredMean (r);
        const auto T = corvanel::anchored (r.averagedDb, r.target, (int) held);

        // The target itself is drawn whole; what is measured against it, only as far as the rate holds.
        g.setColour (alpha (p.good, 0x2e));
        g.fillPath (bandBetween (
            plot, [&] (size_t m) { return T[m] - mean + tol; }, [&] (size_t m) { return T[m] - mean - tol; }, held));

        stroke (g, bandCurve (plot, [&] (size_t m) { return T[m] - mean; }), 1.5f, alpha (p.text, 0x8c), false, false);
        // At average index 0 the live curve is left out, and the averaged one stands alone.
        if (r.averageIndex >= 1)
            stroke (g,
                    bandCurve (
                        plot, [&] (size_t m) { return r.liveDb[m] - mean; }, held),
                    1.2f, alpha (p.text, 0x38), false, false);
        stroke (g,
                bandCurve (
                    plot, [&] (size_t m) { return r.averagedDb[m] - mean; }, held),
                2.4f, p.text, true, true);

        drawPlanMarks (g, r, p, plot, held);

        if (!corvanel::isEmptyPlan (r.applied))
            drawLiveActivity (g, r, p, plot);

        for (const auto& disc : problemDiscs (r, p))
        {
            const auto area = juce::Rectangle<float> (20.0f, 20.0f).withCentre (disc.centre);
            g.setColour (disc.colour);
            g.fillEllipse (area);
            g.setColour (p.panel);
            // The ring is 2 thick and centred 1 inside the edge, so it covers the disc's rim
            // without making it larger than 20.
            g.drawEllipse (area.reduced (1.0f), 2.0f);
            draw (g, disc.label);
        }

        // The verdict's texts are measured to be placed; a paint that leaves their row alone skips that.
        const auto verdictRow = juce::Rectangle<float> (plot.area.getX(), (float) r.topCard.getBottom() + 8.0f,
                                                        plot.area.getWidth(), 26.0f);
        if (g.clipRegionIntersects (verdictRow.getSmallestIntegerContainer()))
            for (const auto& piece : verdictLine (r, p))
                draw (g, piece);
    }

    // The view while the target is edited. The edited levels are drawn as they stand, with no mean
    // taken off, and the measured mix is only a faint backdrop that is left out when there is no
    // signal. That makes the view work on a stopped session too.
    void drawShapingView (juce::Graphics& g, const GraphRecord& r, const Palette& p, const Plot& plot, float tol)
    {
        const auto& E = r.shapingDb;
        g.setColour (alpha (p.good, 0x2e));
        g.fillPath (bandBetween (
            plot, [&] (size_t m) { return E[m] + tol; }, [&] (size_t m) { return E[m] - tol; }));
        if (r.hasSignal)
        {
            const float mean = measuredMean (r);
            stroke (g,
                    bandCurve (
                        plot, [&] (size_t m) { return r.averagedDb[m] - mean; }, heldBands (r)),
                    1.6f, alpha (p.text, 0x47), true, false);
        }
        stroke (g, bandCurve (plot, [&] (size_t m) { return E[m]; }), 2.6f, p.accent, true, true);

        const auto font = familyFont (15.0f, true);
        const int x = (int) r.graphArea.toFloat().getX();
        const int y = r.topCard.getBottom() + 8;
        g.setFont (font);
        g.setColour (p.accent);
        g.drawText ("EDITING", juce::Rectangle<int> (x + 20, y, 80, 26), juce::Justification::centredLeft, true);
        g.setColour (p.text);
        g.drawText (r.referenceName.isEmpty() ? juce::String (corvanel::mineName) : r.referenceName,
                    juce::Rectangle<int> (x + 100, y, 340, 26), juce::Justification::centredLeft, true);

        // The hint goes under the line that says what is edited: at the plot's top it would lie under the top
        // card and its switches, which are drawn over the graph.
        const auto& P = plot.area;
        g.setColour (p.textDim);
        g.setFont (familyFont (12.0f, true));
        g.drawText ("Drag a point to reshape the target. Each one moves a smooth hill, an octave wide each way.",
                    juce::Rectangle<float> (P.getX(), (float) (y + 26), P.getWidth(), 22.0f).toNearestInt(),
                    juce::Justification::centred, true);

        // The points last: the texts above lie over the band's top, and a point must show over them.
        for (int m = 0; m < (int) handleHz.size(); ++m)
        {
            const float f = handleHz[(size_t) m];
            // The height is read from the band nearest the point's frequency, the same value the
            // curve is drawn with, so the point sits at the curve's level there.
            const float value = E[handleBand ((size_t) m)];
            const juce::Point<float> centre (plot.xOf (f), plot.yOf (value));
            const auto disc = juce::Rectangle<float> (16.0f, 16.0f).withCentre (centre);
            g.setColour (p.panel);
            g.fillEllipse (disc);
            g.setColour (p.accent);
            g.drawEllipse (disc.reduced (1.0f), 2.0f);
            if (m == r.hoverPoint || m == r.dragPoint)
                g.fillEllipse (juce::Rectangle<float> (8.0f, 8.0f).withCentre (centre));
            // Hovering only fills the point; the value is written just while it is dragged. The
            // label is 14 high and starts 28 above or 14 below the centre, so either way it stays
            // 6 clear of the disc's radius of 8.
            if (m == r.dragPoint)
            {
                // The sign is chosen apart from the number, which is then printed as an absolute
                // value; otherwise a negative value would show two minus signs. Zero gets no sign,
                // and -2.3 is written with the true minus sign that the grid labels use as well.
                const auto sign = value > 0.0f ? juce::String ("+") : value < 0.0f ? minusSign : juce::String();
                g.setColour (p.text);
                g.setFont (familyFont (11.0f, true));
                // Above the point, or below it where above would be under the top card.
                const int labelY = centre.y - 28.0f >= plot.top - Plot::cardClearance + 2.0f ? (int) centre.y - 28
                                                                                             : (int) centre.y + 14;
                g.drawText (sign + juce::String (std::abs (value), 1) + " dB",
                            juce::Rectangle<int> ((int) centre.x - 30, labelY, 60, 14), juce::Justification::centred,
                            true);
            }
        }
    }
} // namespace

//==============================================================================
size_t handleBand (size_t point) noexcept
{
    // A point past the end answers with the last handle's band instead of reading outside the
    // array.
    return bandOf (handleHz[std::min (point, handleHz.size() - 1)]);
}

// Lays the plot inside the panel G, leaving margins for the dB labels on the left and the
// frequency labels below. A panel of 900 by 500 at the origin gives an area from x = 46 to 882 and
// y = 22 to 468; a panel smaller than its margins gives a size of 0, not a negative one.
Plot Plot::of (juce::Rectangle<float> G, float rangeDb, juce::Rectangle<int> topCard,
               juce::Rectangle<int> bottomCard) noexcept
{
    Plot p;
    const float w = std::max (0.0f, std::max (0.0f, G.getWidth() - 36.0f) - 28.0f);
    const float h = std::max (0.0f, std::max (0.0f, std::max (0.0f, G.getHeight() - 36.0f) - 4.0f) - 14.0f);
    p.area = { G.getX() + 46.0f, G.getY() + 22.0f, w, h };
    p.range = rangeDb;
    // area is the full plot, which the vertical grid lines and the sensitivity columns fill. top
    // and bottom are the narrower band that the dB scale uses, so that curves keep cardClearance
    // away from the cards floating over the graph.
    p.top = std::max (p.area.getY(), (float) topCard.getBottom() + cardClearance);
    p.bottom = std::min (p.area.getBottom(), (float) bottomCard.getY() - cardClearance);
    if (!(p.bottom > p.top))
    {
        // A panel too small for the cards to leave a band: the whole plot, as there is nothing better.
        p.top = p.area.getY();
        p.bottom = p.area.getBottom();
    }
    return p;
}

Plot Plot::of (const GraphRecord& r) noexcept
{
    return of (r.graphArea.toFloat(), r.shownRange, r.topCard, r.bottomCard);
}

// Three decades from 20 Hz at the left edge to 20 kHz at the right, evenly spaced by logarithm:
// 200 Hz falls at one third of the width and 2 kHz at two thirds. The result isn't limited, so a
// frequency outside that span lands outside the plot, and hz must be above 0.
float Plot::xOf (float hz) const noexcept
{
    return area.getX() + area.getWidth() * std::log10 (hz / 20.0f) / 3.0f;
}

float Plot::yOf (float db) const noexcept
{
    // A range that collapsed (or a value that is not a number) would throw the curve off the plot.
    if (!(range > 0.0f))
        return (top + bottom) * 0.5f;
    // The NaN test has to come first, because std::clamp passes a NaN through unchanged.
    const float v = std::isnan (db) ? 0.0f : std::clamp (db, -range, range);
    // With a range of 12 and a band from y = 100 to 340, +12 dB lands at 100, 0 dB at 220 and -12
    // dB at 340.
    return top + (range - v) * (bottom - top) / (2.0f * range);
}

// The inverse of yOf between top and bottom: with a range of 12 and a band from 100 to 340, y =
// 160 gives 12 - 24 * 60 / 240 = 6 dB. Positions beyond the band give the range's limit. A
// collapsed range or band answers 0, as there is no scale to read and the height is a divisor.
float Plot::dbAt (float y) const noexcept
{
    if (!(range > 0.0f) || !(bottom > top))
        return 0.0f;
    return std::clamp (range - 2.0f * range * (y - top) / (bottom - top), -range, range);
}

std::vector<GridLine> dbGrid (const Plot& plot)
{
    const float R = plot.range;
    // The step widens with the range so that the lines stay apart. The outermost line is the
    // largest multiple of the step within the range, which guarantees a line at 0: a range of 20
    // gives steps of 6 from -18 to 18, and a range of 30 gives steps of 12 from -24 to 24.
    const int step = R <= 12.0f ? 3 : R <= 24.0f ? 6 : 12;
    const int r = (int) R;
    const int top = r - r % step;
    std::vector<GridLine> lines;
    for (int v = -top; v <= top; v += step)
    {
        GridLine line;
        line.db = v;
        line.y = (int) plot.yOf ((float) v);
        line.label = v > 0 ? "+" + juce::String (v) : v < 0 ? minusSign + juce::String (-v) : juce::String ("0");
        lines.push_back (line);
    }
    return lines;
}

// The level drawn as 0 dB for measured curves. It uses only the bands the rate holds, and the
// curves and the discs both subtract it, so a disc stays on its curve.
float measuredMean (const GraphRecord& record)
{
    return corvanel::anchorMean (record.averagedDb, (int) heldBands (record));
}

std::vector<Disc> problemDiscs (const GraphRecord& r, const family::FamilyPalette& p)
{
    const auto plot = Plot::of (r);
    const float mean = measuredMean (r);
    const auto& c = corvanel::centres();
    const size_t held = heldBands (r);
    std::vector<Disc> discs;
    for (const auto& problem : r.shownProblems)
    {
        // A problem beyond the last held band has no measured curve to sit on, so it gets no disc.
        if (bandOf (problem.freq) >= held)
            continue;
        Disc d;
        d.centre = { plot.xOf (problem.freq), plot.yOf (r.averagedDb[bandOf (problem.freq)] - mean) };
        d.colour = problem.db > 0.0f ? p.warning : p.accent;
        // Rounded to whole dB, halves away from zero: 3.6 reads "+4 dB" and -2.5 reads "-3 dB".
        // Only the plus is added by hand, as the number brings its own minus.
        d.label.text = (problem.db > 0.0f ? "+" : "") + juce::String ((int) std::lround (problem.db)) + " dB";
        d.label.colour = p.text;
        d.label.font = familyFont (11.5f, false);

        // Beside the disc and off the measured curve, which passes through the disc's centre: the first place
        // of right above, right below, left above and left below (a dip tries below first) that stays on the
        // plot, in the band between the cards and clear of the curve; the first on the plot where none is.
        const float width = textWidth (d.label.font, d.label.text) + 6.0f;
        // The disc's radius is 10, so a label starting 17 from the centre leaves a gap of 7. On
        // the left, the label's own width is taken off as well, which makes x its left edge on
        // both sides.
        const float right = d.centre.x + 17.0f, left = d.centre.x - 17.0f - width;
        const float above = d.centre.y - 20.0f, below = d.centre.y + 2.0f;
        const float first = problem.db > 0.0f ? above : below, second = problem.db > 0.0f ? below : above;
        // The limits for the label's top edge. Where the cards set the band, they keep a label 18
        // high 2 below the top card and 2 above the bottom one.
        const float highest = plot.top - Plot::cardClearance + 2.0f, lowest = plot.bottom + Plot::cardClearance - 20.0f;
        const auto fits = [&] (float x) { return x >= plot.area.getX() && x + width <= plot.area.getRight(); };
        const auto clear = [&] (float x, float y)
        {
            if (!fits (x) || y < highest || y > lowest)
                return false;
            // Each stretch of the curve between two band centres, as the box it spans.
            for (size_t m = 0; m + 1 < held; ++m)
            {
                const float x0 = plot.xOf (c[m]), x1 = plot.xOf (c[m + 1]);
                const float y0 = plot.yOf (r.averagedDb[m] - mean), y1 = plot.yOf (r.averagedDb[m + 1] - mean);
                // The label's box is widened by 4 at the sides and 2 above and below, then tested
                // against the box of the curve's stretch. A steep stretch can rule out a place
                // that its line itself would miss; that only sends the label on to the next place.
                if (x1 >= x - 4.0f && x0 <= x + width + 4.0f && std::max (y0, y1) >= y - 2.0f &&
                    std::min (y0, y1) <= y + 20.0f)
                    return false;
            }
            return true;
        };
        const std::array<juce::Point<float>, 4> places{
            { { right, first }, { right, second }, { left, first }, { left, second } }
        };
        auto place = places[0];
        if (const auto found =
                std::find_if (places.begin(), places.end(), [&] (juce::Point<float> q) { return clear (q.x, q.y); });
            found != places.end())
            place = *found;
        else if (!fits (right))
            place = { left, first };
        // A place found by clear already lies within these limits; the fallback was tested for its
        // width only, so it is brought in here.
        place.y = std::clamp (place.y, highest, lowest);
        // A label left of the disc is aligned to the right, so its text ends next to the disc and
        // the spare width falls on the far side.
        if (place.x < d.centre.x)
            d.label.justification = juce::Justification::centredRight;
        d.label.area = juce::Rectangle<float> (place.x, place.y, width, 18.0f).toNearestInt().toFloat();
        discs.push_back (d);
    }
    return discs;
}

std::vector<TextPiece> verdictLine (const GraphRecord& r, const family::FamilyPalette& p)
{
    const auto plot = Plot::of (r);
    const float tol = corvanel::toleranceDb (r.toleranceIndex);
    float x = plot.area.getX() + 6.0f;
    const float y = (float) r.topCard.getBottom() + 8.0f;
    std::vector<TextPiece> pieces;
    // Places a piece at the current x and moves x on by its width, so the order of the calls is
    // the order on screen. The 12 added to the measured widths is the gap to the next piece.
    auto add = [&] (const juce::String& text, juce::Colour colour, juce::Font font, float width)
    {
        TextPiece piece;
        piece.text = text;
        piece.colour = colour;
        piece.font = font;
        piece.area = juce::Rectangle<float> (x, y, width, 26.0f).toNearestInt().toFloat();
        pieces.push_back (piece);
        x += width;
    };

    const juce::String word = corvanel::verdictWord (r.offDb, tol);
    // The colour is found by comparing the word itself, so these two spellings must stay the same
    // as those verdictWord returns. Any other word takes the warning colour.
    const auto wordColour = word == "ON TARGET" ? p.good : word == "CLOSE" ? p.accent : p.warning;
    const auto wordFont = familyFont (16.0f, false);
    add (word, wordColour, wordFont, textWidth (wordFont, word) + 12.0f);

    const auto distance = plusMinusSign + juce::String (r.offDb, 1) + " dB from " + juce::String (r.target.name);
    const auto distanceFont = familyFont (12.0f, true);
    add (distance, p.textDim, distanceFont, textWidth (distanceFont, distance) + 12.0f);

    // Nothing follows this piece, so it gets a fixed width of 200 instead of being measured.
    if (r.held)
        add (r.mode == corvanel::Mode::Speech ? "HELD: waiting for the voice" : "HELD: waiting for the music", p.accent,
             familyFont (11.0f, false).withExtraKerningFactor (0.1f), 200.0f);
    return pieces;
}

// Picks exactly one text by priority: the answer to the user's last action, then the two listening
// states, the first step, the applied plan's summary, and last the status. The first step goes
// before the summary, so it shows even when a plan is applied. The line is 60 wider than the
// bottom card on each side and ends 6 above it.
TextPiece messageLine (const GraphRecord& r, const family::FamilyPalette& p)
{
    TextPiece t;
    const auto card = r.bottomCard.toFloat();
    t.area = { card.getX() - 60.0f, card.getY() - 26.0f, card.getWidth() + 120.0f, 20.0f };
    t.font = familyFont (12.5f, false);
    t.colour = r.listening ? p.accent : p.textDim;
    t.justification = juce::Justification::centred;
    // What the user just did is answered first, then a hold while listening:
    // either would otherwise hide under the standing text.
    if (r.answer.isNotEmpty())
        t.text = r.answer;
    else if (r.listening && r.held)
        t.text = r.statusText;
    else if (r.listening)
        t.text = "Listening...  press Done when you have heard enough.";
    else if (r.nextStep == corvanel::NextStep::nothingSuggested)
        t.text = firstStepText;
    else if (!corvanel::isEmptyPlan (r.applied))
        t.text = juce::String::fromUTF8 (corvanel::planSummaryLine (r.applied).c_str());
    else
        t.text = r.statusText;
    return t;
}

// The plan's fixed response at one frequency. The EQ's and the multiband's dB are added, which
// multiplies their gains: +2 and -1.5 dB give +0.5. The suppressor has no share in this, since its
// work depends on the sound and is drawn by drawLiveActivity.
double planCurveDb (const corvanel::Plan& plan, double s, float hz, double sampleRate) noexcept
{
    return corvanel::eqCurveDb (plan.eq, (float) s, hz, sampleRate) +
           (double) corvanel::multibandResponseDb (scaledMultiband (plan, s), hz);
}

// An EQ band counts as soon as it is on, even at 0 dB, while a multiband band also needs more than
// 0.01 dB of gain. A plan with only the suppressor answers false, so drawPlanMarks draws its
// sensitivity columns without a flat line through the middle.
bool hasVisibleCurve (const corvanel::Plan& plan) noexcept
{
    return std::any_of (plan.eq.begin(), plan.eq.end(), [] (const auto& b) { return b.on; }) ||
           std::any_of (plan.mb.begin(), plan.mb.end(),
                        [] (const auto& b) { return b.on && std::abs (b.gain) > 0.01f; });
}

// The grid goes first so that the curves lie over it. G should equal the record's graphArea:
// problemDiscs and verdictLine build their Plot from the record, and with another G their discs
// and texts would leave the curves drawn here.
void drawGraph (juce::Graphics& g, const GraphRecord& r, const family::FamilyPalette& p, juce::Rectangle<float> G)
{
    drawGrid (g, r, p, G);
    drawPlot (g, r, p, G);
}

void drawGrid (juce::Graphics& g, const GraphRecord& r, const family::FamilyPalette& p, juce::Rectangle<float> G)
{
    const auto plot = Plot::of (G, r.shownRange, r.topCard, r.bottomCard);
    const auto& P = plot.area;
    g.setFont (familyFont (10.0f, false));

    for (const auto& line : dbGrid (plot))
    {
        g.setColour (line.db == 0 ? alpha (p.textDim, 0xcc) : p.line);
        g.fillRect (juce::Rectangle<float> (P.getX(), (float) line.y, P.getWidth(), 1.0f));
        g.setColour (p.textDim);
        g.drawText (line.label, juce::Rectangle<int> ((int) G.getX() + 4, line.y - 7, 24, 14),
                    juce::Justification::centredRight, true);
    }

    const int y0 = (int) P.getBottom();
    // The verticals run over the whole area, behind the cards too, while the horizontal lines
    // above stay between the plot's top and bottom because yOf places them. The labels start just
    // below the area, in the margin Plot::of leaves for them.
    for (const int f : { 50, 100, 200, 500, 1000, 2000, 5000, 10000 })
    {
        const int x = (int) plot.xOf ((float) f);
        g.setColour (p.line);
        g.fillRect (juce::Rectangle<float> ((float) x, P.getY(), 1.0f, P.getHeight()));
        g.setColour (p.textDim);
        g.drawText (f < 1000 ? juce::String (f) : juce::String (f / 1000) + "k",
                    juce::Rectangle<int> (x - 16, y0 + 1, 32, 12), juce::Justification::centred, true);
    }
}

// A suggestion alone is enough, so a plan that hasn't been applied yet is shown on a stopped
// session as well.
bool showsPlanWhileWaiting (const GraphRecord& r) noexcept
{
    return !corvanel::isEmptyPlan (r.applied) || !corvanel::isEmptyPlan (r.suggested);
}

// Chooses one view, and the order of the tests matters: editing wins even while audio plays, a
// signal wins over the plan alone, and the waiting text appears only when there is neither a
// signal nor a plan.
void drawPlot (juce::Graphics& g, const GraphRecord& r, const family::FamilyPalette& p, juce::Rectangle<float> G)
{
    const auto plot = Plot::of (G, r.shownRange, r.topCard, r.bottomCard);
    const float tol = corvanel::toleranceDb (r.toleranceIndex);
    if (r.editMode)
        drawShapingView (g, r, p, plot, tol);
    else if (r.hasSignal)
        drawAnalysisView (g, r, p, plot, tol);
    else if (showsPlanWhileWaiting (r))
        drawPlanView (g, r, p, plot, tol);
    else
        drawWaitingView (g, p, plot);
}

void drawBackground (juce::Graphics& g, const family::FamilyPalette& p, bool dark, juce::Rectangle<int> graphPanel)
{
    // Positions and sizes here are in design units; renderEditor reaches other sizes by scaling
    // the Graphics, not by changing the layout.
    const float H = (float) GraphRecord::designHeight;
    g.setGradientFill (juce::ColourGradient::vertical (p.backgroundTop, 0.0f, p.backgroundBottom, H));
    g.fillRect (juce::Rectangle<float> ((float) GraphRecord::designWidth, H));

    drawBrandMark (g, p);
    g.setColour (p.text);
    g.setFont (familyFont (21.0f, true).withExtraKerningFactor (0.1f));
    g.drawText (titleText, juce::Rectangle<int> (58, 18, 200, 28), juce::Justification::centredLeft, true);

    const auto G = graphPanel.toFloat();
    g.setColour (alpha (p.panel, 0x8c));
    g.fillRoundedRectangle (G, 10.0f);
    g.setColour (alpha (p.textDim, dark ? 0x38 : 0x33));
    // Moved in by half a unit, so that an outline 1 thick lies inside the panel instead of
    // straddling its edge. The limits at 0 keep a tiny panel from giving a negative size.
    g.drawRoundedRectangle (G.getX() + 0.5f, G.getY() + 0.5f, std::max (0.0f, G.getWidth() - 1.0f),
                            std::max (0.0f, G.getHeight() - 1.0f), 10.0f, 1.0f);
}

void drawOptionsHeadings (juce::Graphics& g, const family::FamilyPalette& p, juce::Rectangle<int> card)
{
    g.setColour (p.textDim);
    g.setFont (familyFont (10.0f, false).withExtraKerningFactor (0.12f));
    g.drawText ("FORGIVENESS  " + plusMinusSign + " DB",
                juce::Rectangle<int> (card.getX() + 14, card.getY() + 12, 260, 16), juce::Justification::centredLeft,
                true);
    g.drawText ("AVERAGE", juce::Rectangle<int> (card.getX() + 14, card.getY() + 68, 260, 16),
                juce::Justification::centredLeft, true);
    g.drawText ("LATENCY", juce::Rectangle<int> (card.getX() + 166, card.getY() + 68, 120, 16),
                juce::Justification::centredLeft, true);
}

void drawStrengthReadout (juce::Graphics& g, const family::FamilyPalette& p, float strength,
                          juce::Rectangle<int> slider, juce::Rectangle<int> bottomCard)
{
    g.setColour (p.textDim);
    g.setFont (familyFont (10.0f, false).withExtraKerningFactor (0.12f));
    g.drawText ("STRENGTH  " + juce::String (juce::roundToInt (strength)) + " %",
                juce::Rectangle<int> (slider.getX(), bottomCard.getY() + 6, slider.getWidth(), 14),
                juce::Justification::centredLeft, true);
}

void drawMessageLine (juce::Graphics& g, const GraphRecord& r, const family::FamilyPalette& p)
{
    draw (g, messageLine (r, p));
    if (!r.listening)
        return;

    // Learn's progress: full at the tick where it finishes by itself.
    const auto bottom = r.bottomCard;
    const float x = (float) bottom.getX() + 14.0f, y = (float) bottom.getBottom() - 6.0f;
    const float full = (float) bottom.getWidth() - 28.0f;
    g.setColour (p.line);
    g.fillRoundedRectangle (x, y, full, 3.0f, 2.0f);
    // Held for want of audio, the bar greys: Learn is waiting, not stuck.
    g.setColour (r.held ? p.textDim : p.accent);
    // The ticks are limited to 0 up to learnMaxTicks, so the bar can't run past its track; at half
    // of learnMaxTicks it is half full.
    const float done =
        full * (float) std::clamp (r.learnTicks, 0, corvanel::learnMaxTicks) / (float) corvanel::learnMaxTicks;
    // At least 4 wide, so that the bar is visible from the first tick on.
    g.fillRoundedRectangle (x, y, std::max (4.0f, done), 3.0f, 2.0f);
}

namespace
{
    // The cards' controls as words, for a picture drawn without them: the
    // target and mode, the Forgiveness, and the three layer switches (lit or
    // not) beside the Strength readout.
    void drawCardContents (juce::Graphics& g, const GraphRecord& r, const Palette& p)
    {
        const auto labelFont = familyFont (10.0f, false).withExtraKerningFactor (0.12f);
        const auto valueFont = familyFont (13.0f, false);
        // removeFromLeft cuts the label's part off row, so the value begins where the label ends,
        // 14 past its text.
        auto pair = [&] (juce::Rectangle<int> card, const juce::String& label, const juce::String& value)
        {
            auto row = card.reduced (18, 0);
            g.setColour (p.textDim);
            g.setFont (labelFont);
            const int labelWidth = juce::roundToInt (textWidth (labelFont, label)) + 14;
            g.drawText (label, row.removeFromLeft (labelWidth), juce::Justification::centredLeft, true);
            g.setColour (p.text);
            g.setFont (valueFont);
            g.drawText (value, row, juce::Justification::centredLeft, true);
        };
        const bool speech = r.mode == corvanel::Mode::Speech;
        pair (r.topCard, "TARGET",
              juce::String (r.target.name) + juce::String::fromUTF8 ("  \xC2\xB7  ") + (speech ? "Speech" : "Music"));
        // The index is limited to 0 to 3 before the lookup, so forgivenessDb must hold at least
        // four values.
        const auto tolerance = corvanel::forgivenessDb[(size_t) std::clamp (r.toleranceIndex, 0, 3)];
        pair (r.viewCard, "FORGIVENESS", plusMinusSign + juce::String (tolerance, 1) + " dB");

        // The Strength slider's track and value, as the slider draws them.
        const auto slider = r.strengthSlider.toFloat();
        // The track reaches 6 beyond both ends of the travel from m to e, and the fill covers the
        // travel only. A slider 228 wide has 200 of travel, so a Strength of 50 fills 100.
        const float m = slider.getX() + 14.0f, e = slider.getRight() - 14.0f, ty = slider.getCentreY();
        g.setColour (p.line);
        g.fillRoundedRectangle (m - 6.0f, ty - 3.0f, e - m + 12.0f, 6.0f, 3.0f);
        g.setColour (alpha (p.accent, r.dark ? 0xb2 : 0x8c));
        g.fillRoundedRectangle (m, ty - 3.0f, (e - m) * std::clamp (r.strength / 100.0f, 0.0f, 1.0f), 6.0f, 3.0f);

        auto layers = r.bottomCard.reduced (18, 0).removeFromRight (300);
        g.setFont (valueFont);
        // Each name is cut from the right end of what is left, so the list reads backwards on
        // screen: Multiband is rightmost, then Suppressor, then EQ.
        for (const auto& [name, on] :
             { std::pair{ "Multiband", r.useMb }, std::pair{ "Suppressor", r.useSup }, std::pair{ "EQ", r.useEq } })
        {
            g.setColour (on ? p.accent : alpha (p.textDim, 0x99));
            const int w = juce::roundToInt (textWidth (valueFont, name)) + 18;
            g.drawText (name, layers.removeFromRight (w), juce::Justification::centred, true);
        }
    }
} // namespace

// Paints from back to front. The cards come after the graph because they float over it, and their
// headings, readout and contents come after the cards, which would cover them otherwise.
void drawEditor (juce::Graphics& g, const GraphRecord& r)
{
    const auto p = r.dark ? Palette::dark() : Palette::light();
    drawBackground (g, p, r.dark, r.graphArea);
    drawGraph (g, r, p, r.graphArea.toFloat());

    family::drawFloatingCard (g, p, r.topCard.toFloat());
    family::drawFloatingCard (g, p, r.viewCard.toFloat());
    if (r.optionsOpen)
    {
        family::drawFloatingCard (g, p, r.optionsCard.toFloat());
        drawOptionsHeadings (g, p, r.optionsCard);
    }
    family::drawFloatingCard (g, p, r.bottomCard.toFloat());
    drawStrengthReadout (g, p, r.strength, r.strengthSlider, r.bottomCard);
    if (r.showCardContents)
        drawCardContents (g, r, p);
    drawMessageLine (g, r, p);
}

juce::Image renderEditor (const GraphRecord& record, float scale)
{
    const int w = juce::roundToInt ((float) GraphRecord::designWidth * scale);
    const int h = juce::roundToInt ((float) GraphRecord::designHeight * scale);
    // Starts cleared to transparent and uses JUCE's software image type, so the pixels are kept in
    // ordinary memory and not in a platform's native image. The size is rounded to whole pixels
    // after scaling.
    juce::Image image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    // Everything is drawn in design units and enlarged by this transform, so text and lines are
    // rendered at the final resolution instead of being stretched afterwards.
    g.addTransform (juce::AffineTransform::scale (scale));
    drawEditor (g, record);
    return image;
}
} // namespace graph

//==============================================================================
void GraphRecord::setPicture (const corvanel::Picture& picture, bool isHeld)
{
    // Copies what one tick measured and leaves the rest of the record as it was, such as the
    // plans, target, cards and switches. Whether the tick was held comes in separately, from
    // whoever runs the tick rule.
    liveDb = picture.liveDb;
    averagedDb = picture.averagedDb;
    supReduction = picture.supReduction;
    mbReduction = picture.mbReduction;
    hasSignal = picture.hasSignal;
    held = isHeld;
    offDb = picture.offDb;
    shownRange = picture.shownRange;
    shownProblems = picture.shownProblems;
}
