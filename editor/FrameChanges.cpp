#include "editor/FrameChanges.h"

#include "analysis/BandLayout.h"
#include "analysis/LayerPlanning.h"
#include "analysis/LayerSettings.h"
#include "analysis/Verdict.h"
#include "picture/GraphDrawing.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>

namespace graph
{
namespace
{
    // Beyond a line's points: half the widest stroke, a mitre's reach, antialiasing, and half a multiband bar.
    constexpr float pad = 6.0f;
    // Bands per strip: about 67 design pixels of the plot's width.
    constexpr size_t bandsPerStrip = 4;
    // Neighbouring strips become one area while that adds less than this to paint (design pixels squared): every
    // area of the list costs each path drawn over it a pass, and the X server a copy.
    constexpr float groupingSlack = 6000.0f;
    // The moving lines, each in its own slot so that two records' lines pair up: the tolerance band's edges, the
    // target, the live and the averaged spectrum, and the layers' activity (A + D, the plan's curve A that the
    // multiband bars start from, and the suppressor's lower edge).
    enum Slot : size_t
    {
        bandTop,
        bandBottom,
        targetLine,
        liveLine,
        averagedLine,
        activityLine,
        planLine,
        suppressorLine,
        maxLines
    };

    // One moving line of a record: its y (design pixels) at the band centres below count.
    struct Line
    {
        corvanel::Spectrum y{};
        size_t count = 0;
    };

    struct Lines
    {
        std::array<Line, maxLines> line{};
        bool multibandShown = false, suppressorShown = false; // the legend's items

        template <typename Value>
        void add (Slot slot, const Plot& plot, size_t count, Value value)
        {
            auto& l = line[slot];
            l.count = std::min (count, (size_t) corvanel::numSpectrumBands);
            for (size_t m = 0; m < l.count; ++m)
                l.y[m] = plot.yOf (value (m));
        }
    };

    size_t heldBands (const GraphRecord& r)
    {
        return (size_t) corvanel::measurableBands (r.analysisRate);
    }

    // The lines the record's view moves from tick to tick, as the drawing places them. The legend's items come with
    // them.
    void movingLines (const GraphRecord& r, Lines& out)
    {
        if (!r.hasSignal)
            return;
        const auto plot = Plot::of (r);
        const size_t held = heldBands (r);
        const float mean = measuredMean (r);
        if (r.editMode)
        {
            out.add (averagedLine, plot, held, [&] (size_t m) { return r.averagedDb[m] - mean; });
            return;
        }

        const float tol = corvanel::toleranceDb (r.toleranceIndex);
        const auto T = corvanel::anchored (r.averagedDb, r.target, (int) held);
        out.add (bandTop, plot, held, [&] (size_t m) { return T[m] - mean + tol; });
        out.add (bandBottom, plot, held, [&] (size_t m) { return T[m] - mean - tol; });
        out.add (targetLine, plot, (size_t) corvanel::numSpectrumBands, [&] (size_t m) { return T[m] - mean; });
        if (r.averageIndex >= 1)
            out.add (liveLine, plot, held, [&] (size_t m) { return r.liveDb[m] - mean; });
        out.add (averagedLine, plot, held, [&] (size_t m) { return r.averagedDb[m] - mean; });

        if (corvanel::isEmptyPlan (r.applied))
            return;
        // The layers' live activity: the multiband bars run from the plan's curve A to A + D, the suppressor's area
        // from A + D down by its reduction.
        const auto& c = corvanel::centres();
        const double s = (double) r.strength / 100.0 * 0.7;
        corvanel::BroadBands gains{}, reductions{};
        for (size_t k = 0; k < gains.size(); ++k)
        {
            gains[k] = r.applied.mb[k].on ? (float) ((double) r.applied.mb[k].gain * s) : 0.0f;
            reductions[k] = -r.mbReduction[k];
        }
        corvanel::Spectrum A{}, AD{};
        bool anyMultiband = false, anySuppressor = false;
        for (size_t m = 0; m < held; ++m)
        {
            const float D = corvanel::multibandResponseDb (reductions, c[m]);
            A[m] = (float) (corvanel::eqCurveDb (r.applied.eq, (float) s, c[m], r.analysisRate) +
                            (double) corvanel::multibandResponseDb (gains, c[m]));
            AD[m] = A[m] + D;
            anyMultiband = anyMultiband || D < -0.05f;
            anySuppressor = anySuppressor || r.supReduction[m] > 0.05f;
        }
        if (anyMultiband || anySuppressor)
            out.add (activityLine, plot, held, [&] (size_t m) { return AD[m]; });
        if (anyMultiband)
            out.add (planLine, plot, held, [&] (size_t m) { return A[m]; });
        if (anySuppressor)
            out.add (suppressorLine, plot, held, [&] (size_t m) { return AD[m] - r.supReduction[m]; });
        out.multibandShown =
            anyMultiband && r.useMb &&
            std::any_of (r.applied.mb.begin(), r.applied.mb.end(), [] (const auto& b) { return b.on; });
        out.suppressorShown = anySuppressor && r.useSup && r.applied.supOn;
    }

    // For each strip of bands, the span the lines swept from one record to the other; neighbouring strips are
    // grouped into few areas.
    void addSweptStrips (const Plot& plot, const Lines& before, const Lines& after, juce::RectangleList<int>& dirty)
    {
        const auto& c = corvanel::centres();
        const size_t bands = (size_t) corvanel::numSpectrumBands;
        juce::Rectangle<float> group;
        auto flush = [&]
        {
            if (!group.isEmpty())
                dirty.add (group.getSmallestIntegerContainer());
            group = {};
        };
        for (size_t first = 0; first < bands; first += bandsPerStrip)
        {
            const size_t end = std::min (first + bandsPerStrip, bands);
            const float x0 = first == 0 ? plot.area.getX() - pad : plot.xOf (c[first]);
            const float x1 = end == bands ? plot.area.getRight() + pad : plot.xOf (c[end]);

            // Every line's points from the band before the strip to the band after it (so that a stroke near the
            // strip's edge is inside), where it was and where it is (so that the pixels it left are covered too).
            // A line that has not moved there leaves the strip alone.
            const size_t from = first == 0 ? 0 : first - 1;
            std::optional<juce::Range<float>> span;
            for (size_t i = 0; i < maxLines; ++i)
            {
                const auto& was = before.line[i];
                const auto& is = after.line[i];
                const size_t wasTo = std::min (end + 1, was.count), isTo = std::min (end + 1, is.count);
                if (wasTo == isTo &&
                    (from >= isTo || std::equal (was.y.begin() + (long) from, was.y.begin() + (long) wasTo,
                                                 is.y.begin() + (long) from)))
                    continue;
                for (const auto& [line, to] : { std::pair{ &was, wasTo }, std::pair{ &is, isTo } })
                {
                    if (from >= to)
                        continue;
                    const auto [low, high] =
                        std::minmax_element (line->y.begin() + (long) from, line->y.begin() + (long) to);
                    const juce::Range<float> here (*low - pad, *high + pad);
                    span = span ? span->getUnionWith (here) : here;
                }
            }
            if (!span)
            {
                flush();
                continue;
            }
            const juce::Rectangle<float> strip (x0, span->getStart(), x1 - x0, span->getLength());
            if (group.isEmpty())
                group = strip;
            else if (const auto joined = group.getUnion (strip); joined.getWidth() * joined.getHeight() -
                                                                     group.getWidth() * group.getHeight() -
                                                                     strip.getWidth() * strip.getHeight() <
                                                                 groupingSlack)
                group = joined;
            else
            {
                flush();
                group = strip;
            }
        }
        flush();
    }

    // The verdict line writes the distance with one decimal, so most changes of it change nothing on screen.
    bool sameVerdict (const GraphRecord& a, const GraphRecord& b)
    {
        if (a.held != b.held)
            return false;
        const float tol = corvanel::toleranceDb (b.toleranceIndex);
        if (std::strcmp (corvanel::verdictWord (a.offDb, tol), corvanel::verdictWord (b.offDb, tol)) != 0)
            return false;
        std::array<char, 32> x{}, y{};
        std::snprintf (x.data(), x.size(), "%.1f", (double) a.offDb);
        std::snprintf (y.data(), y.size(), "%.1f", (double) b.offDb);
        return x == y;
    }

    juce::Rectangle<int> verdictArea (const GraphRecord& r, const family::FamilyPalette& p)
    {
        juce::Rectangle<float> area;
        for (const auto& piece : verdictLine (r, p))
            area = area.isEmpty() ? piece.area : area.getUnion (piece.area);
        return area.getSmallestIntegerContainer().expanded (2);
    }

    void addDiscs (const GraphRecord& r, const family::FamilyPalette& p, juce::RectangleList<int>& dirty)
    {
        if (r.shownProblems.empty())
            return;
        for (const auto& disc : problemDiscs (r, p))
        {
            dirty.add (juce::Rectangle<float> (24.0f, 24.0f).withCentre (disc.centre).getSmallestIntegerContainer());
            dirty.add (disc.label.area.getSmallestIntegerContainer().expanded (2));
        }
    }
} // namespace

bool sameFrame (const GraphRecord& a, const GraphRecord& b)
{
    return static_cast<const GraphFrame&> (a) == static_cast<const GraphFrame&> (b);
}

void addPictureChanges (const GraphRecord& before, const GraphRecord& after, const family::FamilyPalette& p,
                        juce::RectangleList<int>& dirty)
{
    const bool linesMoved = before.liveDb != after.liveDb || before.averagedDb != after.averagedDb ||
                            before.supReduction != after.supReduction || before.mbReduction != after.mbReduction;
    if (linesMoved)
    {
        Lines a, b;
        movingLines (before, a);
        movingLines (after, b);
        addSweptStrips (Plot::of (after), a, b, dirty);
        if (a.multibandShown != b.multibandShown || a.suppressorShown != b.suppressorShown)
        {
            const auto plot = Plot::of (after).area;
            dirty.add (
                juce::Rectangle<float> (plot.getX(), (float) after.topCard.getBottom() + 38.0f, plot.getWidth(), 18.0f)
                    .getSmallestIntegerContainer());
        }
    }

    // The marks sit on the measured curve, so they move with it.
    if (before.averagedDb != after.averagedDb || before.shownProblems.size() != after.shownProblems.size() ||
        !std::equal (before.shownProblems.begin(), before.shownProblems.end(), after.shownProblems.begin(),
                     [] (const auto& x, const auto& y)
                     { return x.rank == y.rank && x.freq == y.freq && x.db == y.db && x.octaves == y.octaves; }))
    {
        addDiscs (before, p, dirty);
        addDiscs (after, p, dirty);
    }

    if (after.hasSignal && !after.editMode && !sameVerdict (before, after))
    {
        dirty.add (verdictArea (before, p));
        dirty.add (verdictArea (after, p));
    }

    if (before.learnTicks != after.learnTicks && (before.listening || after.listening))
    {
        const auto card = after.bottomCard;
        dirty.add ({ card.getX() + 12, card.getBottom() - 8, card.getWidth() - 24, 7 });
    }
}
} // namespace graph
