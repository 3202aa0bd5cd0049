/*
 * Checks the text form of a plan in both directions, and the questions asked about plans: equal,
 * empty, and whether a text is a plan at all. The text has five sections parted by '|', with ';'
 * between band entries and ',' between values. A typical test reads a text and looks at the
 * fields, or writes the result again and compares it with the default text, so one change of
 * format or default shows in several tests. Absent sections, short entries and non-finite numbers
 * leave defaults in place, while values out of range are clamped.
 */
#include "analysis/Plan.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using corvanel::Plan;
using corvanel::planFromString;
using corvanel::planToString;

namespace
{
// Zero or negative times gives an empty string.
std::string repeat (const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Sections in order: six EQ entries (on, freq, gain, q); the suppressor's 14 values (on, depth,
// threshold, ten sensitivities, lowest frequency); six multiband entries (on, gain, dynamic,
// threshold, ratio); the low cut; the de-esser (on, frequency, depth, threshold). Each band entry
// ends in ';', the last one too.
const std::string defaultText = repeat ("0,1000.00,0.000,1.000;", 6) +
                                "|0,0.900,1.50,-24.0,-24.0,-24.0,-24.0,-24.0,-24.0,-24.0,-24.0,-24.0,-24.0,150|" +
                                repeat ("0,0.00,0,-24.00,2.000;", 6) + "|0|0,6500,6.0,5.0";

// Gives each of the five sections values that differ from the defaults, so a swapped or dropped
// field shows. The numbers lie inside the read ranges and have no more decimals than the writer
// keeps, so the round trip loses nothing: -3.25 is written as -3.250.
Plan busyPlan()
{
    Plan p;
    p.eq[0] = { true, 63.5f, -3.25f, 2.5f };
    p.eq[3] = { true, 4123.45f, 4.5f, 0.3f };
    p.supOn = true;
    p.supLowHz = 220.0f;
    p.supDepth = 0.45f;
    p.supThresholdDb = 3.75f;
    p.supSensitivityDb[2] = 0.0f;
    p.supSensitivityDb[9] = 11.5f;
    p.mb[1] = { true, -2.5f, true, -31.25f, 3.5f };
    p.mb[5] = { true, 1.75f, false, -24.0f, 2.0f };
    p.deEssOn = true;
    p.deEssFreqHz = 7200.0f;
    p.deEssDepthDb = 4.5f;
    p.deEssThresholdDb = 9.5f;
    p.lowCutHz = 85.0f;
    return p;
}
} // namespace

TEST (PlanText, DefaultPlanWritesTheDocumentedTextAndReadsBack)
{
    // The writer is held to the fixed text first. The line after it would also pass with a reader
    // that ignored its input; the busy plan in the next test rules that out.
    EXPECT_EQ (planToString (Plan{}), defaultText);
    EXPECT_EQ (planToString (planFromString (defaultText)), defaultText);
    EXPECT_TRUE (corvanel::isEmptyPlan (Plan{}));
}

TEST (PlanText, BusyPlanRoundTrips)
{
    const Plan p = busyPlan();
    const std::string text = planToString (p);
    const Plan back = planFromString (text);
    EXPECT_EQ (planToString (back), text);
    EXPECT_TRUE (corvanel::plansEqual (p, back));
    EXPECT_FALSE (corvanel::isEmptyPlan (back));
    // Equal texts do not show where a value landed, so some fields are looked at directly. Bands 1
    // and 5 cover both states of the dynamic flag.
    EXPECT_FLOAT_EQ (back.eq[3].freq, 4123.45f);
    EXPECT_FLOAT_EQ (back.mb[1].thresholdDb, -31.25f);
    EXPECT_TRUE (back.mb[1].dynamic);
    EXPECT_FALSE (back.mb[5].dynamic);
    EXPECT_FLOAT_EQ (back.supLowHz, 220.0f);
    EXPECT_FLOAT_EQ (back.lowCutHz, 85.0f);
    EXPECT_FLOAT_EQ (back.deEssFreqHz, 7200.0f);
}

TEST (PlanText, NumberFormats)
{
    Plan p;
    p.eq[0].gain = -0.0004f; // rounds to zero but keeps its sign
    p.mb[0].gain = -0.001f;
    p.lowCutHz = 1.5f;       // no decimals asked: six significant digits
    p.supLowHz = 1234567.0f; // outside the read range, written in the general form
    const std::string text = planToString (p);
    // EQ gains have three decimals and multiband gains two, so -0.0004 becomes -0.000 and -0.001
    // becomes -0.00.
    EXPECT_NE (text.find ("0,1000.00,-0.000,1.000;"), std::string::npos);
    EXPECT_NE (text.find ("|0,-0.00,0,-24.00,2.000;"), std::string::npos);
    EXPECT_NE (text.find ("|1.5|"), std::string::npos);
    EXPECT_NE (text.find (",1.23457e+06|"), std::string::npos);
}

TEST (PlanText, RoundingBelowTheWrittenPrecisionCountsAsEqual)
{
    Plan a;
    Plan b;
    a.eq[2].gain = 1.0f;
    // 1.0004 is written as 1.000, just like 1.0. The 1.0006 used further down is written as 1.001
    // and so counts as a change.
    b.eq[2].gain = 1.0004f;
    EXPECT_EQ (planToString (a), planToString (b));
    EXPECT_NE (planToString (a).find (",1.000,"), std::string::npos);
    EXPECT_TRUE (corvanel::plansEqual (a, b));
    b.eq[2].gain = 1.0006f;
    EXPECT_FALSE (corvanel::plansEqual (a, b));
}

// A value out of range moves to the nearest limit, but an entry or section with too few parts is
// dropped whole, not read in part. Surplus entries and parts are passed over.
TEST (PlanText, ClampsAndShortSections)
{
    struct Case
    {
        const char* name;
        std::string text;
        // The lambdas in the table capture nothing, which is what lets them convert to this plain
        // function pointer.
        void (*check) (const Plan&);
    };
    // On, depth, threshold and nine sensitivities: one value short of what the section needs.
    const std::string sens12 = "1,0.5,3,0,0,0,0,0,0,0,0,0";
    const Case cases[] = {
        { "eq entry clamped", "1,10,9,0.1;",
          [] (const Plan& p)
          {
              EXPECT_TRUE (p.eq[0].on);
              EXPECT_FLOAT_EQ (p.eq[0].freq, 20.0f);
              EXPECT_FLOAT_EQ (p.eq[0].gain, 4.5f);
              EXPECT_FLOAT_EQ (p.eq[0].q, 0.3f);
          } },
        { "eq entry clamped high", "0,1;1,99999,-20,50",
          [] (const Plan& p)
          {
              EXPECT_FLOAT_EQ (p.eq[0].freq, 1000.0f); // two parts: left alone
              EXPECT_FLOAT_EQ (p.eq[1].freq, 20000.0f);
              EXPECT_FLOAT_EQ (p.eq[1].gain, -6.5f);
              EXPECT_FLOAT_EQ (p.eq[1].q, 8.0f);
          } },
        { "extra eq entries and parts ignored", repeat ("1,500,1,2,77;", 8),
          [] (const Plan& p)
          {
              // Eight entries are offered for six bands, and the fifth part, 77, has no field to
              // go to.
              for (const auto& band : p.eq)
                  EXPECT_FLOAT_EQ (band.freq, 500.0f);
          } },
        { "suppressor with 13 values", "|" + sens12 + ",5",
          [] (const Plan& p)
          {
              EXPECT_TRUE (p.supOn);
              EXPECT_FLOAT_EQ (p.supDepth, 0.5f);
              EXPECT_FLOAT_EQ (p.supThresholdDb, 3.0f);
              EXPECT_FLOAT_EQ (p.supSensitivityDb[0], 0.0f);
              // The thirteenth value is the last sensitivity. The fourteenth, the lowest
              // frequency, may be left out and then stays at 150.
              EXPECT_FLOAT_EQ (p.supSensitivityDb[9], 5.0f);
              EXPECT_FLOAT_EQ (p.supLowHz, 150.0f);
          } },
        { "suppressor with 12 values", "|" + sens12,
          [] (const Plan& p)
          {
              // The leading 1 is not taken either: twelve parts leave the whole section at its
              // defaults.
              EXPECT_FALSE (p.supOn);
              EXPECT_FLOAT_EQ (p.supDepth, 0.9f);
              EXPECT_FLOAT_EQ (p.supSensitivityDb[0], -24.0f);
          } },
        { "suppressor clamped", "|1,3,0,-99,99,0,0,0,0,0,0,0,0,10",
          [] (const Plan& p)
          {
              EXPECT_FLOAT_EQ (p.supDepth, 1.0f);
              EXPECT_FLOAT_EQ (p.supThresholdDb, 0.5f);
              EXPECT_FLOAT_EQ (p.supSensitivityDb[0], -24.0f);
              EXPECT_FLOAT_EQ (p.supSensitivityDb[1], 12.0f);
              EXPECT_FLOAT_EQ (p.supLowHz, 60.0f);
          } },
        { "two pieces leave the rest", "1,200,2,1;|1,0.5,3,0,0,0,0,0,0,0,0,0,0,300",
          [] (const Plan& p)
          {
              EXPECT_TRUE (p.eq[0].on);
              EXPECT_TRUE (p.supOn);
              EXPECT_FLOAT_EQ (p.supLowHz, 300.0f);
              // The text ends after the second section, so the other three keep their defaults.
              for (const auto& band : p.mb)
                  EXPECT_FALSE (band.on);
              EXPECT_FLOAT_EQ (p.lowCutHz, 0.0f);
              EXPECT_FALSE (p.deEssOn);
              EXPECT_FLOAT_EQ (p.deEssFreqHz, 6500.0f);
          } },
        { "multiband clamped, short entry skipped", "||1,20,1,-200,0.5;1,2,3,4;0,-20,0,5,20",
          [] (const Plan& p)
          {
              EXPECT_TRUE (p.mb[0].on);
              EXPECT_FLOAT_EQ (p.mb[0].gain, 8.5f);
              EXPECT_TRUE (p.mb[0].dynamic);
              EXPECT_FLOAT_EQ (p.mb[0].thresholdDb, -80.0f);
              EXPECT_FLOAT_EQ (p.mb[0].ratio, 1.0f);
              // The second entry has four parts where five are needed. It is skipped but still
              // uses up its place, so the third entry lands in band 2 and not here.
              EXPECT_FALSE (p.mb[1].on);
              EXPECT_FLOAT_EQ (p.mb[1].gain, 0.0f);
              EXPECT_FLOAT_EQ (p.mb[2].gain, -8.5f);
              EXPECT_FLOAT_EQ (p.mb[2].thresholdDb, 0.0f);
              EXPECT_FLOAT_EQ (p.mb[2].ratio, 8.0f);
          } },
        { "low cut below range", "|||-5", [] (const Plan& p) { EXPECT_FLOAT_EQ (p.lowCutHz, 0.0f); } },
        { "low cut above range", "|||500", [] (const Plan& p) { EXPECT_FLOAT_EQ (p.lowCutHz, 300.0f); } },
        { "de-esser clamped", "||||1,100,50,0",
          [] (const Plan& p)
          {
              EXPECT_TRUE (p.deEssOn);
              EXPECT_FLOAT_EQ (p.deEssFreqHz, 3000.0f);
              EXPECT_FLOAT_EQ (p.deEssDepthDb, 12.0f);
              EXPECT_FLOAT_EQ (p.deEssThresholdDb, 1.0f);
          } },
        { "de-esser with three values", "||||1,4000,3",
          [] (const Plan& p)
          {
              // This section has no optional value: with three parts of four, all of it is left
              // alone, the on flag included.
              EXPECT_FALSE (p.deEssOn);
              EXPECT_FLOAT_EQ (p.deEssFreqHz, 6500.0f);
          } },
        { "pieces after the fifth ignored", "||||0,6500,6,5|1,1,1,1",
          [] (const Plan& p) { EXPECT_EQ (planToString (p), defaultText); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.check (planFromString (c.text));
    }
}

TEST (PlanText, BooleansReadAsWholeNumbers)
{
    struct Case
    {
        const char* part;
        bool on;
    };
    // The flag is the leading whole number, and anything but 0 means on. "0.9" stops at the point
    // and gives 0, "true" has no digits and gives 0, and a number too large for an integer still
    // counts as on.
    const Case cases[] = { { "2", true },   { "true", false }, { " -1", true }, { "0.9", false },
                           { "1.0", true }, { "", false },     { "00", false }, { "99999999999999999999", true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.part);
        // The part stands first in a full EQ entry of four, because a shorter entry would be
        // skipped and the flag never used.
        const Plan p = planFromString (std::string (c.part) + ",1000,0,1;");
        EXPECT_EQ (p.eq[0].on, c.on);
    }
}

TEST (PlanText, NumbersReadLeniently)
{
    struct Case
    {
        const char* part;
        float lowCut;
    };
    // The longest valid start of the part is the number: "2e" gives 2 because its exponent has no
    // digits, ".5e2x" gives 50, and "0x10" gives 0 because hexadecimal is not read. Without a
    // number the low cut ends at 0, which is also its default.
    const Case cases[] = {
        { "  120", 120.0f }, { "120Hz", 120.0f }, { "+45.5", 45.5f }, { "1e2", 100.0f },  { "2e", 2.0f },
        { ".5e2x", 50.0f },  { "abc", 0.0f },     { "", 0.0f },       { "1e-400", 0.0f }, { "0x10", 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.part);
        // Three bars lead to the fourth section, the low cut. The expected values lie within 0 to
        // 300, so clamping plays no part here.
        EXPECT_FLOAT_EQ (planFromString (std::string ("|||") + c.part).lowCutHz, c.lowCut);
    }
}

TEST (PlanText, GarbageGivesTheDefaultPlan)
{
    // The words without a comma make a single EQ entry of one part, which is too short to be read.
    for (const char* text : { "", "garbage", "|", "||||", ";;;;;;;;", "<STATE version=\"2\"/>" })
    {
        SCOPED_TRACE (text);
        EXPECT_EQ (planToString (planFromString (text)), defaultText);
    }
}

// One rule for a text offered as a plan, the same reading as the reader's: a byte-order mark and white space around
// the text are fine, and it must hold the five sections.
TEST (PlanText, PlanTextRuleMatchesTheReader)
{
    Plan withFirstBand;
    // The first flag has to be on: a flag garbled by a leading mark would read as 0, and with an
    // off band nobody would notice.
    withFirstBand.eq[0] = { true, 1000.0f, 3.0f, 1.0f };
    const std::string text = planToString (withFirstBand);

    struct Case
    {
        std::string text;
        bool isPlan;
    };
    const Case cases[] = {
        { text, true },
        { "\xEF\xBB\xBF" + text + "\r\n", true },
        { " \t\r\n" + text + "\n\n", true },
        { "-1" + text.substr (1), true }, // "-1" is a true flag
        { defaultText, true },
        { "1|2", false },
        { "1|2|3|4", false },
        { "", false },
        { "\xEF\xBB\xBF \r\n", false },
        { "garbage", false },
        { "<STATE version=\"2\"/>", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (corvanel::isPlanText (c.text), c.isPlan);
    }

    // What the rule lets through reads as the plan that was written: the mark does not eat the first flag.
    EXPECT_EQ (planToString (planFromString ("\xEF\xBB\xBF" + text + "\r\n")), text);
    EXPECT_EQ (planToString (planFromString (" \n" + text + " \n")), text);
}

// The reader looks only at the pieces a plan has: a huge text of separators costs no memory at all.
TEST (PlanText, LongTextsAreReadWithoutAllocating)
{
    // The long texts are made before the counter starts, because building them allocates.
    const std::string bars (20 * 1024 * 1024, '|');
    const std::string busy = planToString (busyPlan());
    // Six good entries and about four million empty ones, then a suppressor section of more than
    // four million empty parts. One bar makes two sections, so this is no plan text, yet the
    // reader still takes what it finds.
    const std::string longEntries =
        repeat ("1,2000,3,2;", 6) + std::string (4 * 1024 * 1024, ';') + "|" + std::string (4 * 1024 * 1024, ',');
    const std::string longTail = busy + std::string (4 * 1024 * 1024, '|');

    std::string read[3];
    bool plans[3] = {};
    {
        // The count is taken right after the six calls under test. Writing the plans comes later,
        // since the strings it returns need memory of their own.
        const testing_support::AllocationCounter counter;
        const Plan fromBars = planFromString (bars);
        const Plan fromEntries = planFromString (longEntries);
        const Plan fromTail = planFromString (longTail);
        plans[0] = corvanel::isPlanText (bars);
        plans[1] = corvanel::isPlanText (longEntries);
        plans[2] = corvanel::isPlanText (longTail);
        EXPECT_EQ (counter.count(), 0u);
        read[0] = planToString (fromBars);
        read[1] = planToString (fromEntries);
        read[2] = planToString (fromTail);
    }
    // Bars alone change nothing. In the comparison that follows, 13 commas make 14 empty parts, so
    // the lowest frequency is set too: 0, clamped to 60. With one comma fewer it would stay at
    // 150.
    EXPECT_EQ (read[0], defaultText);
    // As its short form: six EQ entries, then a suppressor section of empty parts (they read as 0).
    EXPECT_EQ (read[1], planToString (planFromString (repeat ("1,2000,3,2;", 6) + "|" + std::string (13, ','))));
    EXPECT_EQ (read[2], busy) << "pieces after the fifth are ignored";
    // Empty sections count as sections, and more than five are accepted, so a text of nothing but
    // bars passes the rule.
    EXPECT_TRUE (plans[0]);
    EXPECT_FALSE (plans[1]);
    EXPECT_TRUE (plans[2]);
}

TEST (PlanText, NonFiniteValuesKeepTheirDefaults)
{
    // Each non-finite part leaves just its own field alone. 1e999 overflows to infinity and
    // therefore keeps the default 1000 Hz; it is not clamped to 20000.
    const Plan p = planFromString ("1,nan,inf,-inf;1,1e999,-1e999,NaN;|1,nan,INF,nan,0,0,0,0,0,0,0,0,0,infinity|"
                                   "1,nan,1,-nan,inf;|nan|1,inf,nan,-inf");
    EXPECT_TRUE (p.eq[0].on);
    EXPECT_FLOAT_EQ (p.eq[0].freq, 1000.0f);
    EXPECT_FLOAT_EQ (p.eq[0].gain, 0.0f);
    EXPECT_FLOAT_EQ (p.eq[0].q, 1.0f);
    EXPECT_FLOAT_EQ (p.eq[1].freq, 1000.0f);
    EXPECT_FLOAT_EQ (p.eq[1].gain, 0.0f);
    EXPECT_TRUE (p.supOn);
    EXPECT_FLOAT_EQ (p.supDepth, 0.9f);
    EXPECT_FLOAT_EQ (p.supThresholdDb, 1.5f);
    EXPECT_FLOAT_EQ (p.supSensitivityDb[0], -24.0f);
    // The part after a nan is still taken: sensitivity 0 keeps -24 while this one becomes 0.
    EXPECT_FLOAT_EQ (p.supSensitivityDb[1], 0.0f);
    EXPECT_FLOAT_EQ (p.supLowHz, 150.0f);
    EXPECT_TRUE (p.mb[0].on);
    EXPECT_FLOAT_EQ (p.mb[0].gain, 0.0f);
    EXPECT_FLOAT_EQ (p.mb[0].thresholdDb, -24.0f);
    EXPECT_FLOAT_EQ (p.mb[0].ratio, 2.0f);
    EXPECT_FLOAT_EQ (p.lowCutHz, 0.0f);
    EXPECT_FLOAT_EQ (p.deEssFreqHz, 6500.0f);
    EXPECT_FLOAT_EQ (p.deEssDepthDb, 6.0f);
    EXPECT_FLOAT_EQ (p.deEssThresholdDb, 5.0f);

    // A non-finite value in memory writes as text that reads back to the default, never to a NaN.
    Plan bad;
    bad.eq[4].gain = std::nanf ("");
    bad.deEssFreqHz = INFINITY;
    const Plan back = planFromString (planToString (bad));
    EXPECT_FLOAT_EQ (back.eq[4].gain, 0.0f);
    EXPECT_FLOAT_EQ (back.deEssFreqHz, 6500.0f);
}

// A plan counts as empty when no band or layer is on and the low cut is 0. Values stored in a band
// that is off do not matter.
TEST (PlanText, EmptyPlanTest)
{
    struct Case
    {
        const char* name;
        void (*change) (Plan&);
        bool empty;
    };
    const Case cases[] = {
        { "default", [] (Plan&) {}, true },
        { "eq band", [] (Plan& p) { p.eq[5].on = true; }, false },
        { "suppressor", [] (Plan& p) { p.supOn = true; }, false },
        { "multiband band", [] (Plan& p) { p.mb[2].on = true; }, false },
        { "de-esser", [] (Plan& p) { p.deEssOn = true; }, false },
        { "low cut", [] (Plan& p) { p.lowCutHz = 40.0f; }, false },
        { "dynamic flag alone", [] (Plan& p) { p.mb[2].dynamic = true; }, true },
        { "eq gain on an off band", [] (Plan& p) { p.eq[1].gain = 3.0f; }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new plan for each case, so no change carries over to the next.
        Plan p;
        c.change (p);
        EXPECT_EQ (corvanel::isEmptyPlan (p), c.empty);
    }
}
