// Shaping the target by mouse: the "Edit target" toggle, the ten points, and
// drags by JUCE mouse events through the scaled window, checked against the
// hill written out plainly here.

#include "analysis/Curves.h"
#include "editor/CorvanelEditor.h"
#include "picture/GraphDrawing.h"
#include "tests/gui/EditorFixture.h"

#include <cmath>

using namespace guitest;

namespace
{
class Shaping : public Editor
{
protected:
    std::string referenceName() { return processor.reference().name; }

    // Where point m sits, in the editor's design pixels.
    juce::Point<float> pointPlace (CorvanelEditor& e, int m)
    {
        const auto plot = e.shapingPlot();
        return { plot.xOf (graph::handleHz[(size_t) m]), plot.yOf (e.shaping.db[graph::handleBand ((size_t) m)]) };
    }

    juce::Point<float> inWindow (CorvanelEditor& e, juce::Point<float> p) { return window->at (e, p.x, p.y); }

    // The window at a scale, its clock stopped, shaping a flat "Mine".
    CorvanelEditor& openShapingFlat (float scale);

    // The raised-cosine hill of a drag of point m to v dB, applied to a copy of the curve.
    static corvanel::Spectrum hill (corvanel::Spectrum db, int m, float v)
    {
        const double f = graph::handleHz[(size_t) m];
        const double half = (v - db[graph::handleBand ((size_t) m)]) * 0.5;
        for (size_t b = 0; b < db.size(); ++b)
        {
            const double t = std::abs (std::log2 (20.0 * std::pow (2.0, (double) b / 12.0) / f));
            if (t < 1.0)
                db[b] += (float) ((1.0 + std::cos (juce::MathConstants<double>::pi * t)) * half);
        }
        return db;
    }
};

const corvanel::Curve flat{ "", { { 20.0f, 0.0f }, { 20000.0f, 0.0f } } };

CorvanelEditor& Shaping::openShapingFlat (float scale)
{
    processor.setReference (flat);
    setChoiceDirect ("target", 5.0f);
    auto& e = open (scale);
    holdClock();
    clickCentre (e.editButton);
    return e;
}

TEST_F (Shaping, EnteringTurnsTheTargetIntoMineAndNamesIt)
{
    setChoiceDirect ("mode", 0.0f);
    const auto names = corvanel::targetNames (corvanel::Mode::Music);
    const int warm = (int) (std::find (names.begin(), names.end(), "Warm") - names.begin());
    ASSERT_LT (warm, 5);
    setChoiceDirect ("target", (float) warm);
    auto& e = open();
    holdClock();

    clickCentre (e.editButton);
    EXPECT_TRUE (e.shaping.editMode);
    EXPECT_TRUE (e.editButton.getToggleState());
    EXPECT_EQ (choice ("target"), 5.0f);
    EXPECT_EQ (referenceName(), "Warm (edited)");
    EXPECT_EQ (e.statusText, "Drag a point to reshape the target. Save keeps it under a name.");
    EXPECT_NEAR (corvanel::anchorMean (e.shaping.db), 0.0f, 1e-4f) << "centred over 200 Hz to 4 kHz";
    const auto shaped = e.shaping.db;

    // Off keeps the curve and "Mine"; on again continues from it, under its name.
    clickCentre (e.editButton);
    EXPECT_FALSE (e.shaping.editMode);
    EXPECT_EQ (choice ("target"), 5.0f);
    clickCentre (e.editButton);
    EXPECT_EQ (referenceName(), "Warm (edited)");
    for (size_t m = 0; m < 119; m += 2)
        EXPECT_NEAR (e.shaping.db[m], shaped[m], 0.02f) << m;

    // "Mine" without a name of its own becomes "Mine"; without a usable curve, the mode's first target.
    clickCentre (e.editButton);
    processor.setReference ({ "", {} });
    clickCentre (e.editButton);
    EXPECT_EQ (referenceName(), "Mine");
    const auto first = corvanel::sampleCurve (corvanel::builtinCurves().front());
    const float mean = corvanel::anchorMean (first);
    for (size_t m = 0; m < first.size(); ++m)
        EXPECT_NEAR (e.shaping.db[m], first[m] - mean, 1e-4f) << m;
}

// The 1 kHz point of a flat curve dragged to +6 dB, then the 63 Hz point
// pressed 10 pixels off and dragged, at both scales; the mouse over a point
// shows the up-and-down cursor.
TEST_F (Shaping, DragsMoveTheHillAndTheCurveIsKeptAsMine)
{
    for (const float scale : scales)
    {
        SCOPED_TRACE (scaleName (scale).toStdString());
        auto& e = openShapingFlat (scale);
        ASSERT_TRUE (e.shaping.editMode);
        ASSERT_FLOAT_EQ (e.shapingPlot().range, 12.0f);
        EXPECT_EQ (referenceName(), "Mine");

        // Hover.
        const auto kHz = pointPlace (e, 5);
        window->move (inWindow (e, kHz + juce::Point<float> (5.0f, 5.0f)));
        EXPECT_EQ (e.shaping.hoverPoint, 5);
        EXPECT_EQ (e.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::UpDownResizeCursor));
        window->move (inWindow (e, kHz + juce::Point<float> (0.0f, 30.0f)));
        EXPECT_EQ (e.shaping.hoverPoint, -1);
        EXPECT_EQ (e.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));

        // The 1 kHz point to +6 dB.
        const auto plot = e.shapingPlot();
        window->press (inWindow (e, kHz));
        EXPECT_EQ (e.shaping.dragPoint, 5);
        window->drag (inWindow (e, { kHz.x + 3.0f, plot.yOf (6.0f) }));
        const auto expected = hill (corvanel::Spectrum{}, 5, 6.0f);
        show ("dragging");
        window->release (inWindow (e, { kHz.x + 3.0f, plot.yOf (6.0f) }));
        EXPECT_EQ (e.shaping.dragPoint, -1);
        for (size_t m = 0; m < expected.size(); ++m)
            EXPECT_NEAR (e.shaping.db[m], expected[m], 0.01f) << "band " << m;
        EXPECT_NEAR (e.shaping.db[68], 5.99f, 0.01f);
        EXPECT_NEAR (e.shaping.db[62], 3.2f, 0.1f);
        EXPECT_EQ (e.shaping.db[80], 0.0f);
        EXPECT_EQ (e.shaping.db[55], 0.0f);

        // The 63 Hz point pressed 10 px below its centre jumps to the height under the mouse.
        const auto low = pointPlace (e, 1);
        window->press (inWindow (e, low + juce::Point<float> (0.0f, 10.0f)));
        ASSERT_EQ (e.shaping.dragPoint, 1);
        window->drag (inWindow (e, low + juce::Point<float> (0.0f, 11.0f)));
        window->release (inWindow (e, low + juce::Point<float> (0.0f, 11.0f)));
        const float v = 12.0f - 24.0f * (low.y + 11.0f - plot.top) / (plot.bottom - plot.top);
        const auto both = hill (expected, 1, v);
        for (size_t m = 0; m < both.size(); ++m)
            EXPECT_NEAR (e.shaping.db[m], both[m], 0.01f) << "band " << m;

        // A press far from every point changes nothing.
        window->press (inWindow (e, { kHz.x, plot.yOf (-5.0f) }));
        window->drag (inWindow (e, { kHz.x, plot.yOf (-6.0f) }));
        window->release (inWindow (e, { kHz.x, plot.yOf (-6.0f) }));
        for (size_t m = 0; m < both.size(); ++m)
            ASSERT_NEAR (e.shaping.db[m], both[m], 0.01f) << "band " << m;

        // What the processor holds is "Mine", and it survives the project's save and restore.
        const auto mine = processor.currentCurve (5);
        EXPECT_EQ (mine.name, "Mine");
        ASSERT_EQ (mine.points.size(), 60u);
        for (size_t j = 0; j < 60; ++j)
        {
            EXPECT_NEAR (mine.points[j].first, 20.0f * std::exp2 ((float) (2 * j) / 12.0f), 1e-3f);
            EXPECT_EQ (mine.points[j].second, e.shaping.db[2 * j]);
        }
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        CorvanelProcessor restored;
        restored.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (restored.parameters.getRawParameterValue ("target")->load(), 5.0f);
        const auto back = restored.currentCurve (5);
        EXPECT_EQ (back.name, "Mine");
        ASSERT_EQ (back.points.size(), 60u);
        for (size_t j = 0; j < 60; ++j)
            EXPECT_NEAR (back.points[j].second, both[2 * j], 0.006f) << j;
    }
}

// Above the plot the point stops at the range's edge; nothing moves while the view is off.
TEST_F (Shaping, APointStopsAtTheRangeAndTheMouseDoesNothingOutsideTheView)
{
    processor.setReference (flat);
    setChoiceDirect ("target", 5.0f);
    auto& e = open();
    holdClock();
    const auto p = pointPlace (e, 7);
    window->press (inWindow (e, p));
    window->drag (inWindow (e, p - juce::Point<float> (0.0f, 50.0f)));
    window->release (inWindow (e, p - juce::Point<float> (0.0f, 50.0f)));
    EXPECT_EQ (e.shaping.db, corvanel::Spectrum{}) << "the view is off";

    clickCentre (e.editButton);
    window->press (inWindow (e, p));
    window->drag (inWindow (e, { p.x, 0.0f }));
    window->release (inWindow (e, { p.x, 0.0f }));
    const auto top = hill (corvanel::Spectrum{}, 7, 12.0f);
    EXPECT_NEAR (e.shaping.db[graph::handleBand (7)], top[graph::handleBand (7)], 0.01f) << "held at +R";
    EXPECT_NEAR (top[graph::handleBand (7)], 11.985f, 0.001f);
    EXPECT_LE (*std::max_element (e.shaping.db.begin(), e.shaping.db.end()), 12.0f);
}
} // namespace

// The cards lie over the graph. Dragged to either edge of the range, every
// point must still show whole (its ring in the accent colour, not under a
// card's veil) and come back up at a press where it is drawn: the press must
// not work a card's control instead (at -R the 63 Hz point once sat on
// Learn). At scale 1 and 2.
TEST_F (Shaping, EveryPointAtEitherEdgeShowsAndCanBePickedUpAgain)
{
    const auto accent = family::FamilyPalette::light().accent;
    for (const float scale : { 1.0f, 2.0f })
    {
        auto& e = openShapingFlat (scale);
        ASSERT_TRUE (e.shaping.editMode);
        const float range = e.shapingPlot().range;
        const std::array<juce::Rectangle<int>, 3> cards{ e.topCard, e.viewCard, e.bottomCard };

        for (const float edge : { range, -range })
            for (int m = 0; m < (int) graph::handleHz.size(); ++m)
            {
                SCOPED_TRACE (testing::Message() << "scale " << scale << ", point " << m << " at " << edge);
                // Beyond the window's edge: the point stops at the range.
                const auto start = pointPlace (e, m);
                const float beyond = edge > 0.0f ? 0.0f : (float) e.getHeight();
                window->press (inWindow (e, start));
                window->drag (inWindow (e, { start.x, beyond }));
                window->release (inWindow (e, { start.x, beyond }));
                ASSERT_NEAR (e.shaping.db[graph::handleBand ((size_t) m)], edge, 0.05f);

                const auto place = pointPlace (e, m);
                const auto disc = juce::Rectangle<float> (16.0f, 16.0f).withCentre (place);
                for (const auto& card : cards)
                    EXPECT_FALSE (disc.intersects (card.toFloat())) << "under a card";
                const auto picture = show ("edge");
                EXPECT_LT (distance (at (picture, place.x + 7.0f, place.y), accent), 60) << "its ring shows";

                // Picked up where it is drawn and brought back to 0 dB; nothing else happens.
                const auto zero = e.shapingPlot().yOf (0.0f);
                window->press (inWindow (e, place));
                window->drag (inWindow (e, { place.x, zero }));
                window->release (inWindow (e, { place.x, zero }));
                EXPECT_NEAR (e.shaping.db[graph::handleBand ((size_t) m)], 0.0f, 0.05f) << "picked up again";
                EXPECT_FALSE (e.clock.learn.isListening()) << "the press started Learn";
                EXPECT_TRUE (e.shaping.editMode);
                EXPECT_EQ (choice ("target"), 5.0f);
            }
    }
}

// Picking another target while shaping ends the shaping view, as the mode
// switch does: its points go from the picture, and a press where one was no
// longer drags "Mine" back in over the target just picked. Picking "Mine"
// itself keeps shaping it.
TEST_F (Shaping, PickingAnotherTargetEndsShaping)
{
    setChoiceDirect ("mode", 0.0f);
    processor.setReference (flat);
    setChoiceDirect ("target", 5.0f);
    auto& e = open();
    holdClock();
    clickCentre (e.editButton);
    ASSERT_TRUE (e.shaping.editMode);

    const auto point = pointPlace (e, 5);
    // On the shaped curve, between the 1 and 2 kHz points.
    const auto onCurve = (point + pointPlace (e, 6)) * 0.5f;
    const auto accent = family::FamilyPalette::light().accent;
    const auto shaping = show ("shaping");
    ASSERT_LT (distance (at (shaping, onCurve.x, onCurve.y), accent), 40) << "the curve is drawn while shaping";

    pick (e.musicTargets, 5);
    ASSERT_TRUE (e.shaping.editMode) << "picking Mine, the curve being shaped, keeps the view";

    pick (e.musicTargets, 1);
    EXPECT_EQ (choice ("target"), 1.0f);
    EXPECT_FALSE (e.editButton.getToggleState());
    const auto picked = show ("picked");
    EXPECT_GT (distance (at (picked, onCurve.x, onCurve.y), accent), 60) << "the shaping view is gone";

    const auto before = processor.currentCurve (5).points;
    const auto plot = e.shapingPlot();
    window->press (inWindow (e, point));
    window->drag (inWindow (e, { point.x, plot.yOf (6.0f) }));
    window->release (inWindow (e, { point.x, plot.yOf (6.0f) }));
    EXPECT_EQ (choice ("target"), 1.0f) << "a press where a point was leaves the target picked";
    EXPECT_EQ (processor.currentCurve (5).points, before) << "and Mine as it was";
}
