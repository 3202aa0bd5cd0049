#include "analysis/Problems.h"
#include "picture/GraphDrawing.h"
#include "tests/gui/GuiTest.h"

#include <cmath>

// The window's graph as the record describes it: what text goes where, in which colour, and a few pixels of the
// rendered picture. Every rendering is kept as a PNG in build/gui-snapshots.
namespace
{
using corvanel::Spectrum;

const auto light = family::FamilyPalette::light();
const juce::String minus = juce::String::fromUTF8 ("\xE2\x88\x92");
const juce::String dot = juce::String::fromUTF8 ("  \xC2\xB7  ");

size_t bandOf (float hz)
{
    return (size_t) std::lround (std::log2 (hz / 20.0f) * 12.0f);
}

corvanel::Curve flatTarget()
{
    return { "Flat", { { 20.0f, 0.0f }, { 20000.0f, 0.0f } } };
}

// A flat target and a measured spectrum 20 dB down, flat too: every curve of the analysis view lies on 0 dB.
GraphRecord flatRecord()
{
    GraphRecord r;
    r.target = flatTarget();
    r.averagedDb.fill (-20.0f);
    r.liveDb = r.averagedDb;
    r.hasSignal = true;
    return r;
}

// A mix with a boxy bump, a dip up top and a plan at work: what the window shows a while after Learn.
GraphRecord busyRecord()
{
    GraphRecord r;
    r.target = corvanel::builtinCurves()[0];
    const auto shape = corvanel::sampleCurve (r.target);
    const auto& c = corvanel::centres();
    for (size_t m = 0; m < c.size(); ++m)
    {
        const float octaves300 = std::log2 (c[m] / 300.0f), octaves8k = std::log2 (c[m] / 8000.0f);
        r.averagedDb[m] = shape[m] - 24.0f + 6.0f * std::exp (-octaves300 * octaves300 * 8.0f) -
                          5.0f * std::exp (-octaves8k * octaves8k * 4.0f);
        r.liveDb[m] = r.averagedDb[m] + 1.5f * std::sin ((float) m * 0.9f);
    }
    r.hasSignal = true;
    const auto deviation = [&]
    {
        Spectrum d{};
        const auto t = corvanel::anchored (r.averagedDb, r.target);
        for (size_t m = 0; m < d.size(); ++m)
            d[m] = r.averagedDb[m] - t[m];
        return d;
    }();
    r.shownProblems = corvanel::findProblems (deviation, 3.0f, 3);
    r.offDb = 2.6f;
    r.averageIndex = 2;

    corvanel::Plan plan;
    plan.eq[0] = { true, 300.0f, -4.5f, 1.4f };
    plan.eq[1] = { true, 8000.0f, 3.0f, 1.0f };
    plan.mb[1] = { true, -1.5f, true, -30.0f, 2.0f };
    plan.mb[3] = { true, 0.0f, true, -28.0f, 3.0f };
    plan.supOn = true;
    plan.supSensitivityDb[6] = 0.0f; // 2 kHz
    r.suggested = r.applied = plan;
    r.nextStep = corvanel::NextStep::suggestionApplied;
    for (size_t m = 80; m < 86; ++m)
        r.supReduction[m] = 3.0f - std::abs ((float) m - 83.0f);
    r.mbReduction[3] = 2.5f;
    return r;
}

juce::Image renderRecord (const GraphRecord& r, const juce::String& label, float scale = 1.0f)
{
    const auto image = graph::renderEditor (r, scale);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto file = guitest::snapshotFolder().getChildFile (juce::File::createLegalFileName (
        juce::String (info->test_suite_name()) + "-" + info->name() + "-" + label + ".png"));
    guitest::snapshotFolder().createDirectory();
    file.deleteFile();
    if (juce::FileOutputStream out (file); out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
    return image;
}

graph::Plot plotOf (const GraphRecord& r)
{
    return graph::Plot::of (r);
}
} // namespace

using GraphTest = guitest::GuiTest;

TEST_F (GraphTest, PlotSitsInsideThePanelAtTheDesignSize)
{
    const auto plot = plotOf (GraphRecord{});
    EXPECT_EQ (plot.area, juce::Rectangle<float> (70.0f, 80.0f, 988.0f, 504.0f));
    EXPECT_FLOAT_EQ (plot.xOf (20.0f), 70.0f);
    EXPECT_FLOAT_EQ (plot.xOf (20000.0f), 70.0f + 988.0f);
    // The values between the cards: 12 px below the top card (bottom 118), 12 px above the bottom one (top 516).
    EXPECT_FLOAT_EQ (plot.top, 130.0f);
    EXPECT_FLOAT_EQ (plot.bottom, 504.0f);
    EXPECT_FLOAT_EQ (plot.yOf (0.0f), 317.0f);
    EXPECT_FLOAT_EQ (plot.dbAt (plot.yOf (7.5f)), 7.5f);
}

TEST_F (GraphTest, GridStepsFollowTheRange)
{
    const struct
    {
        float range;
        std::vector<int> lines;
    } cases[] = {
        { 12.0f, { -12, -9, -6, -3, 0, 3, 6, 9, 12 } },
        { 13.5f, { -12, -6, 0, 6, 12 } }, // between steps while easing
        { 9.0f, { -9, -6, -3, 0, 3, 6, 9 } },
        { 24.0f, { -24, -18, -12, -6, 0, 6, 12, 18, 24 } },
        { 48.0f, { -48, -36, -24, -12, 0, 12, 24, 36, 48 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.range);
        GraphRecord r;
        r.shownRange = c.range;
        const auto plot = graph::Plot::of (r);
        const auto grid = graph::dbGrid (plot);
        std::vector<int> values;
        for (const auto& line : grid)
            values.push_back (line.db);
        EXPECT_EQ (values, c.lines);
        EXPECT_EQ (grid.front().y, (int) plot.yOf ((float) c.lines.front()));
        EXPECT_EQ (grid.back().label, "+" + juce::String (c.lines.back()));
        EXPECT_EQ (grid.front().label, minus + juce::String (c.lines.back()));
        EXPECT_EQ (grid[grid.size() / 2].label, "0");
    }
}

TEST_F (GraphTest, ValuesBeyondTheRangeStayOnTheEdge)
{
    auto r = flatRecord();
    r.shownRange = 12.0f;
    const auto plot = plotOf (r);
    const struct
    {
        float db, y;
    } cases[] = { { 12.0f, plot.top },
                  { 30.0f, plot.top },
                  { -12.0f, plot.bottom },
                  { -400.0f, plot.bottom },
                  { std::nanf (""), (plot.top + plot.bottom) / 2.0f } };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (plot.yOf (c.db), c.y) << c.db;

    // A problem whose band reads far above the rest is marked on the top edge, not above the plot.
    r.averagedDb[bandOf (1000.0f)] = 40.0f;
    r.shownProblems = { { 1, 1000.0f, 60.0f, 0.1f } };
    const auto discs = graph::problemDiscs (r, light);
    ASSERT_EQ (discs.size(), 1u);
    EXPECT_FLOAT_EQ (discs[0].centre.y, plot.top);
}

TEST_F (GraphTest, ProblemDiscsSayTheirSideAndRoundedDeviation)
{
    const struct
    {
        float db;
        const char* label;
        juce::Colour colour;
    } cases[] = {
        { -3.4f, "-3 dB", light.accent }, // too quiet: accent
        { 2.6f, "+3 dB", light.warning }, // too loud: red
        { 0.0f, "0 dB", light.accent },   // not above 0: the quiet side
        { -12.6f, "-13 dB", light.accent },
    };
    auto r = flatRecord();
    for (const auto& c : cases)
    {
        r.shownProblems = { { 1, 10000.0f, c.db, 0.25f } };
        const auto discs = graph::problemDiscs (r, light);
        ASSERT_EQ (discs.size(), 1u);
        const auto plot = plotOf (r);
        EXPECT_EQ (discs[0].label.text, c.label);
        EXPECT_EQ (discs[0].colour, c.colour) << c.label;
        EXPECT_FLOAT_EQ (discs[0].centre.x, plot.xOf (10000.0f));
        EXPECT_FLOAT_EQ (discs[0].centre.y, plot.yOf (0.0f)); // the measured curve, relative to its mean
        EXPECT_EQ (discs[0].label.area.getX(), std::round (discs[0].centre.x + 17.0f));
    }
}

// The cards lie over the graph. A problem disc, its label and the dB grid's
// labels must never be hidden under one or run off the plot: discs far above
// and below the rest (held on the range's edges) at the lowest and highest
// frequencies and under each card, at scale 1 and 2. A disc's label moves off
// the curve through it (above a peak, below a dip) and to the left near the
// plot's right edge.
TEST_F (GraphTest, DiscsTheirLabelsAndGridLabelsStayClearOfTheCardsAndEdges)
{
    auto r = flatRecord();
    r.shownRange = 12.0f;
    r.optionsOpen = false;
    const auto plot = plotOf (r);
    const std::array<juce::Rectangle<float>, 3> cards{ r.topCard.toFloat(), r.viewCard.toFloat(),
                                                       r.bottomCard.toFloat() };
    const auto clear = [&] (juce::Rectangle<float> area, const char* what)
    {
        for (const auto& card : cards)
            EXPECT_FALSE (area.intersects (card)) << what << " under a card: " << area.toString();
        EXPECT_GE (area.getX(), (float) r.graphArea.getX()) << what << " off the panel's left edge";
        EXPECT_LE (area.getRight(), plot.area.getRight()) << what << " off the plot's right edge";
    };

    for (const float hz : { 25.0f, 40.0f, 300.0f, 1000.0f, 5000.0f, 10000.0f, 18000.0f })
        for (const float deviation : { 40.0f, -40.0f, 11.0f, -10.0f })
        {
            SCOPED_TRACE (testing::Message() << hz << " Hz, " << deviation << " dB");
            auto marked = r;
            marked.averagedDb[bandOf (hz)] += deviation;
            marked.shownProblems = { { 1, hz, deviation, 0.2f } };
            const auto discs = graph::problemDiscs (marked, light);
            ASSERT_EQ (discs.size(), 1u);
            const auto& d = discs[0];
            clear (juce::Rectangle<float> (20.0f, 20.0f).withCentre (d.centre), "disc");
            clear (d.label.area, "label");
            // Off the curve, which passes through the disc's centre: above a peak, below a dip, unless at the edge.
            const bool atEdge = d.centre.y <= plot.top || d.centre.y >= plot.bottom;
            if (!atEdge)
            {
                EXPECT_TRUE (deviation > 0.0f ? d.label.area.getBottom() <= d.centre.y
                                              : d.label.area.getY() >= d.centre.y);
            }
            EXPECT_FALSE (d.label.area.contains (d.centre));

            for (const float scale : { 1.0f, 2.0f })
            {
                const auto image = graph::renderEditor (marked, scale);
                EXPECT_TRUE (guitest::near (guitest::probe (image, d.centre.x, d.centre.y, scale), d.colour, 8))
                    << "the disc shows at scale " << scale;
            }
        }

    for (const auto& line : graph::dbGrid (plot))
        clear (juce::Rectangle<float> (r.graphArea.toFloat().getX() + 4.0f, (float) line.y - 7.0f, 24.0f, 14.0f),
               "grid label");
}

TEST_F (GraphTest, VerdictWordsAtTheBoundariesAreTheWorseOnes)
{
    auto r = flatRecord();
    r.toleranceIndex = 1; // 3 dB
    const float tol = 3.0f;
    const struct
    {
        float offDb;
        const char* word;
        juce::Colour colour;
    } cases[] = {
        { 0.0f, "ON TARGET", light.good },
        { std::nextafter (0.67f * tol, 0.0f), "ON TARGET", light.good },
        { 0.67f * tol, "CLOSE", light.accent },
        { tol, "CLOSE", light.accent },
        { 1.33f * tol, "OFF TARGET", light.warning },
    };
    for (const auto& c : cases)
    {
        r.offDb = c.offDb;
        const auto pieces = graph::verdictLine (r, light);
        ASSERT_EQ (pieces.size(), 2u);
        EXPECT_EQ (pieces[0].text, c.word) << c.offDb;
        EXPECT_EQ (pieces[0].colour, c.colour) << c.offDb;
    }

    // The pieces follow each other from the plot's left edge under the top card.
    r.offDb = 2.0f;
    r.held = true;
    r.mode = corvanel::Mode::Speech;
    const auto pieces = graph::verdictLine (r, light);
    ASSERT_EQ (pieces.size(), 3u);
    EXPECT_EQ (pieces[0].area.getPosition(), juce::Point<float> (76.0f, 126.0f));
    EXPECT_EQ (pieces[1].text, juce::String::fromUTF8 ("\xC2\xB1") + "2.0 dB from Flat");
    EXPECT_EQ (pieces[1].area.getX(), pieces[0].area.getRight());
    EXPECT_EQ (pieces[2].text, "HELD: waiting for the voice");
    EXPECT_EQ (pieces[2].area.getWidth(), 200.0f);
    r.mode = corvanel::Mode::Music;
    EXPECT_EQ (graph::verdictLine (r, light)[2].text, "HELD: waiting for the music");
}

TEST_F (GraphTest, MessageLineSaysTheFirstThingThatApplies)
{
    corvanel::Plan oneEq;
    oneEq.eq[2].on = true;
    corvanel::Plan busy;
    for (int i = 0; i < 3; ++i)
        busy.eq[(size_t) i].on = true;
    busy.mb[0].on = busy.mb[4].on = true;
    busy.supOn = true;
    corvanel::Plan lowCut;
    lowCut.lowCutHz = 80.0f;
    corvanel::Plan deEsser;
    deEsser.deEssOn = true;

    using Step = corvanel::NextStep;
    const struct
    {
        bool listening;
        Step nextStep;
        corvanel::Plan applied;
        juce::String text;
    } cases[] = {
        { true, Step::listening, busy, "Listening...  press Done when you have heard enough." },
        { false, Step::nothingSuggested, busy, "Play the loudest part of your mix, then press Learn." },
        { false, Step::suggestionApplied, oneEq, "1 EQ move" },
        { false, Step::suggestionApplied, busy, "3 EQ moves" + dot + "2 broad bands" + dot + "suppressor" },
        { false, Step::suggestionApplied, lowCut, "low cut 80 Hz" },
        { false, Step::suggestionApplied, deEsser, "de-esser" },
        { false, Step::suggestionNotApplied, {}, "Undone." },
    };
    auto r = flatRecord();
    r.statusText = "Undone.";
    for (const auto& c : cases)
    {
        r.listening = c.listening;
        r.nextStep = c.nextStep;
        r.applied = c.applied;
        const auto line = graph::messageLine (r, light);
        EXPECT_EQ (line.text, c.text);
        EXPECT_EQ (line.colour, c.listening ? light.accent : light.textDim);
        EXPECT_EQ (line.area, juce::Rectangle<float> (77.0f, 490.0f, 946.0f, 20.0f));
    }
}

TEST_F (GraphTest, OnlyEqAndAudibleMultibandMovesMakeACurve)
{
    corvanel::Plan plan;
    EXPECT_FALSE (graph::hasVisibleCurve (plan));
    plan.lowCutHz = 80.0f;
    plan.deEssOn = true;
    plan.supOn = true;
    EXPECT_FALSE (graph::hasVisibleCurve (plan));
    plan.mb[2] = { true, 0.005f, true, -20.0f, 2.0f };
    EXPECT_FALSE (graph::hasVisibleCurve (plan));
    plan.mb[2].gain = -0.5f;
    EXPECT_TRUE (graph::hasVisibleCurve (plan));
    corvanel::Plan eq;
    eq.eq[5].on = true;
    EXPECT_TRUE (graph::hasVisibleCurve (eq));

    // The curve is the layers at the audio path's scale: a 6 dB cut at Strength 100 % reads 4.2 dB.
    corvanel::Plan cut;
    cut.eq[0] = { true, 1000.0f, -6.0f, 1.0f };
    EXPECT_NEAR (graph::planCurveDb (cut, 0.7, 1000.0f, 48000.0), -4.2, 1e-3);
    EXPECT_NEAR (graph::planCurveDb (cut, 0.7, 50.0f, 48000.0), 0.0, 0.1);
}

TEST_F (GraphTest, ToleranceBandIsGreenAroundTheTarget)
{
    for (const bool dark : { false, true })
    {
        SCOPED_TRACE (dark);
        auto r = flatRecord();
        r.dark = dark;
        const auto p = dark ? family::FamilyPalette::dark() : light;
        const auto image = renderRecord (r, dark ? "dark" : "light");
        auto waiting = r;
        waiting.hasSignal = false;
        const auto base = renderRecord (waiting, dark ? "waiting-dark" : "waiting-light");

        const auto plot = plotOf (r);
        const float x = plot.xOf (12000.0f); // clear of the waiting view's sentence
        const float inside = plot.yOf (1.5f), outside = plot.yOf (4.5f);
        const auto expected = guitest::over (guitest::probe (base, x, inside), p.good.withAlpha ((juce::uint8) 0x2e));
        EXPECT_TRUE (guitest::near (guitest::probe (image, x, inside), expected));
        EXPECT_TRUE (guitest::near (guitest::probe (image, x, outside), guitest::probe (base, x, outside)));
    }
}

// With Average "Off" the measured line is the live spectrum already: the thin live line is left out.
TEST_F (GraphTest, TheLiveLineShowsOnlyBesideAnAverage)
{
    auto r = flatRecord();
    const auto plot = plotOf (r);
    // About 7.5 dB above the measured line, between the grid lines at 6 and 9, centred on a row of pixels.
    const float y = std::floor (plot.yOf (7.5f)) + 0.5f;
    for (auto& v : r.liveDb)
        v += plot.dbAt (y);
    const float x = plot.xOf (700.0f);
    r.averageIndex = 0;
    const auto off = renderRecord (r, "average-off");
    r.averageIndex = 2;
    const auto averaged = renderRecord (r, "average-5s");
    EXPECT_TRUE (guitest::near (guitest::probe (averaged, x, y),
                                guitest::over (guitest::probe (off, x, y), light.text.withAlpha ((juce::uint8) 0x38)),
                                12));
    EXPECT_GT (guitest::distance (guitest::probe (averaged, x, y), guitest::probe (off, x, y)), 8);
}

TEST_F (GraphTest, ProblemDiscsAreFilledInTheirColour)
{
    auto r = flatRecord();
    r.shownProblems = { { 1, 250.0f, 5.0f, 0.3f }, { 2, 5000.0f, -4.0f, 0.5f } };
    const auto image = renderRecord (r, "discs", 2.0f);
    const auto discs = graph::problemDiscs (r, light);
    ASSERT_EQ (discs.size(), 2u);
    EXPECT_TRUE (
        guitest::near (guitest::probe (image, discs[0].centre.x, discs[0].centre.y + 5.0f, 2.0f), light.warning));
    EXPECT_TRUE (
        guitest::near (guitest::probe (image, discs[1].centre.x, discs[1].centre.y + 5.0f, 2.0f), light.accent));
    // The ring in the panel colour keeps the disc apart from the curves under it.
    EXPECT_TRUE (
        guitest::near (guitest::probe (image, discs[0].centre.x + 9.0f, discs[0].centre.y, 2.0f), light.panel, 24));
}

// At a rate that cannot hold the top bands, the measured line, the tolerance band and the problem marks stop at the
// last band the rate holds; the target is still drawn whole. Probed at 14 kHz, above what 22.05 kHz holds and
// below what 48 kHz does: the measured line lies 7.5 dB above the target there, between two grid lines.
TEST_F (GraphTest, AtALowRateOnlyTheBandsTheRateHoldsAreDrawn)
{
    auto r = flatRecord();
    const auto& c = corvanel::centres();
    for (size_t m = 0; m < c.size(); ++m)
        if (c[m] > 11000.0f)
            r.averagedDb[m] = r.liveDb[m] = -12.5f;
    auto waiting = r;
    waiting.hasSignal = false;

    const auto plot = plotOf (r);
    const float x = plot.xOf (14000.0f), onLine = plot.yOf (7.5f), inBand = plot.yOf (-1.5f);
    for (const double rate : { 48000.0, 22050.0 })
    {
        SCOPED_TRACE (rate);
        const bool held = rate > 40000.0;
        r.analysisRate = waiting.analysisRate = rate;
        const auto label = juce::String (juce::roundToInt (rate));
        const auto image = renderRecord (r, label);
        const auto base = renderRecord (waiting, label + "-waiting");

        auto marked = r;
        marked.shownProblems = { { 1, 14000.0f, 7.5f, 0.5f } };
        EXPECT_EQ (graph::problemDiscs (marked, light).size(), held ? 1u : 0u);
        const auto tinted = guitest::over (guitest::probe (base, x, inBand), light.good.withAlpha ((juce::uint8) 0x2e));
        EXPECT_TRUE (
            guitest::near (guitest::probe (image, x, inBand), held ? tinted : guitest::probe (base, x, inBand)))
            << "the tolerance band";
        const int lineShows = guitest::distance (guitest::probe (image, x, onLine), guitest::probe (base, x, onLine));
        if (held)
        {
            EXPECT_GT (lineShows, 40) << "the measured line";
        }
        else
        {
            EXPECT_LE (lineShows, 2) << "no measured line";
        }
        // The target line at 0 dB is drawn at either rate.
        EXPECT_GT (
            guitest::distance (guitest::probe (image, x, plot.yOf (0.0f)), guitest::probe (base, x, plot.yOf (0.0f))),
            8);
    }
}

TEST_F (GraphTest, PictureHasTheDesignSizeTimesTheScale)
{
    for (const float scale : { 1.0f, 1.5f, 2.5f })
    {
        const auto image = graph::renderEditor (busyRecord(), scale);
        EXPECT_EQ (image.getWidth(), juce::roundToInt (1100 * scale));
        EXPECT_EQ (image.getHeight(), juce::roundToInt (640 * scale));
    }
}

TEST_F (GraphTest, SnapshotsOfEveryView)
{
    auto busy = busyRecord();
    renderRecord (busy, "analysis-light");
    busy.dark = true;
    busy.optionsOpen = true;
    renderRecord (busy, "analysis-dark-options");
    busy.dark = false;
    busy.optionsOpen = false;
    busy.listening = true;
    busy.learnTicks = 120;
    busy.held = true;
    renderRecord (busy, "listening-held", 2.0f);

    auto shaping = busyRecord();
    shaping.editMode = true;
    shaping.shapingDb = corvanel::sampleCurve (shaping.target);
    const auto mean = corvanel::anchorMean (shaping.shapingDb);
    for (auto& v : shaping.shapingDb)
        v -= mean;
    shaping.dragPoint = 3;
    shaping.hoverPoint = 3;
    const auto image = renderRecord (shaping, "shaping");

    // The held point shows its value above it.
    const auto plot = plotOf (shaping);
    EXPECT_TRUE (guitest::near (
        guitest::probe (image, plot.xOf (250.0f), plot.yOf (shaping.shapingDb[bandOf (250.0f)])), light.accent, 8));
}

// A window opened on a stopped session with a plan on shows that plan at
// once: its curve over the target, and a sentence that says it is on, not the
// one that says the plug-in changes nothing.
TEST_F (GraphTest, WhileNothingPlaysAPlanOnIsShownOverTheTarget)
{
    auto r = busyRecord();
    r.hasSignal = false;
    r.shownProblems.clear();
    r.supReduction = {};
    r.mbReduction = {};
    ASSERT_TRUE (graph::showsPlanWhileWaiting (r));
    const auto image = renderRecord (r, "plan");
    const auto plot = plotOf (r);

    // The plan's cut at 300 Hz, at the audio path's scale, drawn in the accent.
    const float cut = (float) graph::planCurveDb (r.applied, 0.7, 300.0f, r.analysisRate);
    ASSERT_LT (cut, -2.0f);
    bool found = false;
    for (float dy = -2.0f; dy <= 2.0f && !found; dy += 1.0f)
        found = guitest::near (guitest::probe (image, plot.xOf (300.0f), plot.yOf (cut) + dy), light.accent, 30);
    EXPECT_TRUE (found) << "no plan curve at 300 Hz";

    // The target's tolerance band is there: green around 0 dB at 12 kHz,
    // where the plan's curve is flat.
    auto empty = r;
    empty.applied = empty.suggested = corvanel::Plan{};
    ASSERT_FALSE (graph::showsPlanWhileWaiting (empty));
    const auto waiting = renderRecord (empty, "no-plan");
    const auto T = corvanel::anchored (corvanel::Spectrum{}, r.target);
    const float band = T[bandOf (12000.0f)];
    EXPECT_GT (guitest::distance (guitest::probe (image, plot.xOf (12000.0f), plot.yOf (band + 1.0f)),
                                  guitest::probe (waiting, plot.xOf (12000.0f), plot.yOf (band + 1.0f))),
               4);

    // Without a plan the waiting sentence stays, as before.
    EXPECT_STREQ (graph::planWaitingText, "Your plan is on. Play your mix to see it at work.");
}

// Before any music the plot shows one sentence, which must read as it stands:
// above the 0 dB line, not struck through by it, at either scale.
TEST_F (GraphTest, TheWaitingTextStandsClearOfTheZeroLine)
{
    EXPECT_STREQ (graph::waitingText, "Play your mix. QM Zuvavu listens, and changes nothing until you press Learn.");
    for (const float scale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE (scale);
        auto r = flatRecord();
        r.hasSignal = false;
        const auto image = renderRecord (r, scale == 1.0f ? "scale1" : "scale2", scale);
        const auto plot = plotOf (r);
        const float zero = plot.yOf (0.0f);
        const float left = plot.area.getX() + 20.0f;
        const float centre = plot.area.getCentreX();

        // Along the line and two pixels either side of it, the middle of the
        // plot (where the sentence is centred) looks as the line's empty start
        // does, but where a frequency's grid line crosses it.
        const auto gridAt = [&] (float x)
        {
            return guitest::distance (guitest::probe (image, x, zero - 50.0f, scale),
                                      guitest::probe (image, left, zero - 50.0f, scale)) > 2;
        };
        int struck = 0;
        for (float dy : { -2.0f, 0.0f, 2.0f })
            for (float x = centre - 150.0f; x < centre + 150.0f; x += 1.0f)
                if (!gridAt (x) && !gridAt (x - 1.0f) && !gridAt (x + 1.0f) &&
                    guitest::distance (guitest::probe (image, x, zero + dy, scale),
                                       guitest::probe (image, left, zero + dy, scale)) > 24)
                    ++struck;
        EXPECT_EQ (struck, 0) << "text pixels on the 0 dB line";

        // The words are there, just above it.
        int ink = 0;
        for (float y = zero - 30.0f; y < zero - 12.0f; y += 1.0f)
            for (float x = centre - 150.0f; x < centre + 150.0f; x += 1.0f)
                if (guitest::distance (guitest::probe (image, x, y, scale), guitest::probe (image, left, y, scale)) >
                    40)
                    ++ink;
        EXPECT_GT (ink, 100) << "no text above the 0 dB line";
    }
}

// The legend names a layer's activity only while the plot shows some: with
// the multiband and the suppressor on but idle, there is nothing to name.
TEST_F (GraphTest, TheLegendNamesOnlyActivityThatIsDrawn)
{
    const auto busy = busyRecord();
    auto idle = busy;
    idle.supReduction = {};
    idle.mbReduction = {};
    const auto plot = plotOf (busy);
    // The first swatch of the legend, left of its first word.
    const float x = plot.area.getX() + 13.0f, y = (float) busy.topCard.getBottom() + 47.0f;

    const auto working = renderRecord (busy, "working");
    const auto resting = renderRecord (idle, "resting");
    const auto background = guitest::probe (resting, x + 60.0f, y - 20.0f);
    EXPECT_GT (guitest::distance (guitest::probe (working, x, y), background), 30) << "a swatch while layers work";
    EXPECT_LT (guitest::distance (guitest::probe (resting, x, y), background), 12) << "no swatch while they rest";
}

// While a new set of problems waits its turn, the marks kept from the set before say what the curve under them
// says now: a mark never reads "+11 dB" in red on a point below the target. A table of spectra: the old mark at
// 320 Hz turned into a dip, the new problem at either end of the range, both signs, and far enough out to sit
// against the top and bottom cards. Each mark's figure and colour agree with the curve at its place at every
// tick, and once the new set shows it is marked where it is.
TEST_F (GraphTest, MarksNeverContradictTheCurveTheySitOn)
{
    const struct
    {
        float hz, db;
    } cases[] = { { 40.0f, 10.0f },     { 40.0f, -10.0f },  { 15000.0f, 12.0f },
                  { 15000.0f, -12.0f }, { 1000.0f, 40.0f }, { 5000.0f, -40.0f } };
    const auto target = flatTarget();
    const auto spectrumWith = [&] (std::initializer_list<std::pair<float, float>> bumps)
    {
        Spectrum averaged;
        averaged.fill (-20.0f);
        for (const auto& [hz, db] : bumps)
            averaged[bandOf (hz)] += db;
        return averaged;
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.hz << " Hz, " << c.db << " dB");
        corvanel::Picture picture;
        picture.hasSignal = true;
        const auto tick = [&] (const Spectrum& averaged, double now)
        {
            picture.averagedDb = averaged;
            const auto t = corvanel::anchored (averaged, target);
            for (size_t m = 0; m < averaged.size(); ++m)
                picture.deviation[m] = averaged[m] - t[m];
            picture.markProblems (now, true, 3.0f);
            GraphRecord r = flatRecord();
            r.setPicture (picture, false);
            r.shownRange = 48.0f;
            return r;
        };
        const auto check = [&] (const GraphRecord& r, const juce::String& label)
        {
            const auto discs = graph::problemDiscs (r, light);
            ASSERT_EQ (discs.size(), r.shownProblems.size());
            const auto image = renderRecord (r, label);
            for (size_t i = 0; i < discs.size(); ++i)
            {
                const auto& problem = r.shownProblems[i];
                const auto band = bandOf (problem.freq);
                const float underIt = picture.deviation[band];
                const auto figure = (int) std::lround (underIt);
                EXPECT_EQ (discs[i].label.text, (underIt > 0.0f ? "+" : "") + juce::String (figure) + " dB")
                    << "the mark at " << problem.freq << " Hz";
                EXPECT_EQ (discs[i].colour, underIt > 0.0f ? light.warning : light.accent);
                EXPECT_TRUE (
                    guitest::near (guitest::probe (image, discs[i].centre.x, discs[i].centre.y), discs[i].colour, 8));
            }
        };

        auto r = tick (spectrumWith ({ { 320.0f, 11.0f } }), 10.0);
        ASSERT_EQ (r.shownProblems.size(), 1u);
        check (r, "first");

        // The bump at 320 Hz has become a dip and the case's problem has come: for 2 s the old mark stays.
        const auto now = spectrumWith ({ { 320.0f, -5.0f }, { c.hz, c.db } });
        for (const double at : { 10.5, 11.0, 12.0 })
        {
            r = tick (now, at);
            ASSERT_FALSE (r.shownProblems.empty());
            EXPECT_NEAR (r.shownProblems[0].freq, 320.0f, 20.0f);
            check (r, "waiting");
        }
        r = tick (now, 14.5);
        check (r, "new set");
        const bool marked = std::any_of (r.shownProblems.begin(), r.shownProblems.end(),
                                         [&] (const auto& p) { return bandOf (p.freq) == bandOf (c.hz); });
        EXPECT_TRUE (marked);
    }
}
