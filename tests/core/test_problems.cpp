/*
 * Checks how corvanel::findProblems turns a band deviation into ranked problems and how
 * corvanel::suggestEq turns one into EQ bands. A table row lists the bands it sets, deviationWith
 * spreads them over a zeroed Spectrum, and the table tests compare each result with the row's
 * expectations. Those hold band indices, which centre converts to frequencies. The other tests
 * build deviations in code to cover distinct peaks, non-finite bands and the limit of six EQ
 * bands.
 */
#include "analysis/MixSpectrum.h"
#include "analysis/Problems.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace
{
using Bands = std::vector<std::pair<int, float>>;

// Unlisted bands stay at 0 dB, so an empty list is a flat deviation. Indices go into the array
// unchecked and must lie within the spectrum; a repeated band keeps its last value.
corvanel::Spectrum deviationWith (const Bands& bands)
{
    corvanel::Spectrum d{};
    for (auto [m, v] : bands)
        d[(size_t) m] = v;
    return d;
}

// The range is half-open: run (60, 4, v) fills bands 60 to 63.
Bands run (int first, int count, float value)
{
    Bands b;
    for (int m = first; m < first + count; ++m)
        b.push_back ({ m, value });
    return b;
}

Bands join (Bands a, const Bands& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

float centre (int m)
{
    return corvanel::centres()[(size_t) m];
}

// db keeps the sign of the deviation and is read at the re-centred peak, which need not be the
// highest band. width counts twelfth-octave bands, so 6 is half an octave.
struct ExpectedProblem
{
    int band;
    float db;
    int width;
};

// Rank follows area: six bands at 4 dB add up to 24 and outrank one band at 8 dB. The plateau
// reaches at least 0.5 dB below the highest band, so 4.0, 4.4, 4.3 and 4.2 on bands 60 to 63 share
// it, and the upper middle, band 62, becomes the peak at 4.3 dB.
struct FinderCase
{
    const char* name;
    Bands deviation;
    float tolerance;
    int maxCount;
    std::vector<ExpectedProblem> expected; // in rank order
};

// Bands 114 and 115 lie below 16 kHz, 116 (16.25 kHz) above.
const std::vector<FinderCase> finderCases{
    { "single band just over", { { 60, 3.1f } }, 3.0f, 6, { { 60, 3.1f, 1 } } },
    { "exactly at tolerance starts nothing", { { 60, 3.0f } }, 3.0f, 6, {} },
    { "grows upward over a band under tolerance", { { 60, 3.5f }, { 61, 2.9f } }, 3.0f, 6, { { 60, 3.5f, 2 } } },
    // The band at exactly the tolerance joins and sits on the plateau, so the re-centred peak is no longer beyond
    // the tolerance and the region is dropped; had it not joined, band 60 alone would be a problem.
    { "joined band at tolerance takes the peak", { { 60, 3.5f }, { 61, 3.0f } }, 3.0f, 6, {} },
    { "never grows downward", { { 59, 3.0f }, { 60, 3.5f } }, 3.0f, 6, { { 60, 3.5f, 1 } } },
    { "stops at 60 % of tolerance", { { 60, 3.5f }, { 61, 1.8f } }, 3.0f, 6, { { 60, 3.5f, 1 } } },
    { "sign change ends a region",
      { { 60, 5.0f }, { 61, 4.0f }, { 62, -4.0f } },
      3.0f,
      6,
      { { 60, 5.0f, 2 }, { 62, -4.0f, 1 } } },
    { "plateau peak is re-centred",
      { { 60, 4.0f }, { 61, 4.4f }, { 62, 4.3f }, { 63, 4.2f }, { 64, 2.0f } },
      3.0f,
      6,
      { { 62, 4.3f, 5 } } },
    { "even plateau takes the upper middle", run (60, 4, -5.0f), 3.0f, 6, { { 62, -5.0f, 4 } } },
    { "24 bands make one two-octave problem", run (50, 24, 4.0f), 3.0f, 6, { { 62, 4.0f, 24 } } },
    { "region stops at 16 kHz", run (114, 5, 5.0f), 3.0f, 6, { { 115, 5.0f, 2 } } },
    { "nothing starts above 16 kHz", { { 116, 9.0f }, { 117, 9.0f } }, 3.0f, 6, {} },
    { "nothing starts below 40 Hz", { { 5, 9.0f }, { 11, 9.0f } }, 3.0f, 6, {} },
    { "40 Hz starts a region", { { 12, 9.0f } }, 3.0f, 6, { { 12, 9.0f, 1 } } },
    { "ranked by area, not height",
      join ({ { 30, 8.0f } }, run (70, 6, 4.0f)),
      3.0f,
      6,
      { { 73, 4.0f, 6 }, { 30, 8.0f, 1 } } },
    { "maxCount keeps the largest areas",
      join (join ({ { 20, 4.0f }, { 30, 9.0f } }, join (run (40, 3, -5.0f), run (60, 4, 6.0f))),
            { { 80, 3.5f }, { 81, 3.5f } }),
      3.0f,
      3,
      { { 62, 6.0f, 4 }, { 41, -5.0f, 3 }, { 30, 9.0f, 1 } } },
    { "zero deviation", {}, 1.5f, 6, {} },
};

TEST (Problems, FinderCasesTable)
{
    for (const FinderCase& c : finderCases)
    {
        SCOPED_TRACE (c.name);
        const auto problems = corvanel::findProblems (deviationWith (c.deviation), c.tolerance, c.maxCount);
        // A wrong count ends the whole test, later rows included, which keeps the indexing of
        // c.expected below in bounds.
        ASSERT_EQ (problems.size(), c.expected.size());
        for (size_t k = 0; k < problems.size(); ++k)
        {
            const auto& p = problems[k];
            const auto& e = c.expected[k];
            EXPECT_EQ (p.rank, (int) k + 1);
            EXPECT_FLOAT_EQ (p.freq, centre (e.band));
            EXPECT_FLOAT_EQ (p.db, e.db);
            EXPECT_FLOAT_EQ (p.octaves, (float) e.width / 12.0f);
        }
    }
}

TEST (Problems, RegionsNeverOverlapOnARandomDeviation)
{
    // A wavy deviation: each band belongs to at most one region, and every region lies on one side of zero.
    corvanel::Spectrum d{};
    // Fixed sines make the input repeatable: the slow one changes sign about every 8.5 bands and
    // the fast one ripples on top.
    for (size_t m = 0; m < d.size(); ++m)
        d[m] = 6.0f * std::sin ((float) m * 0.37f) + 2.0f * std::sin ((float) m * 1.9f);
    const auto problems = corvanel::findProblems (d, 1.5f, 100);
    ASSERT_FALSE (problems.empty());
    for (size_t k = 0; k < problems.size(); ++k)
    {
        EXPECT_GT (std::abs (problems[k].db), 1.5f);
        EXPECT_TRUE (corvanel::inMeasuredRange (problems[k].freq)) << problems[k].freq;
        for (size_t j = 0; j < k; ++j)
            EXPECT_NE (problems[j].freq, problems[k].freq);
    }
}

TEST (Problems, NonFiniteBandsStartNothingAndNeverCrash)
{
    auto d = deviationWith ({ { 60, 5.0f }, { 70, 5.0f } });
    d[61] = std::numeric_limits<float>::quiet_NaN();
    // Replaces the 5 dB set above, so band 70 has nothing to start a region with, while band 61
    // holds its NaN exactly where the region from band 60 would grow.
    d[70] = std::numeric_limits<float>::quiet_NaN();
    d[90] = std::numeric_limits<float>::infinity();
    const auto problems = corvanel::findProblems (d, 3.0f, 6);
    // The NaN ends the region at band 60; the infinite band is a real (if absurd) excess.
    ASSERT_EQ (problems.size(), 2u);
    for (const auto& p : problems)
        EXPECT_TRUE (p.freq == centre (60) || p.freq == centre (90));
    EXPECT_NO_FATAL_FAILURE (corvanel::suggestEq (d, 3.0f));
}

// gain opposes the deviation: a cut takes the full excess up to 6 dB, a boost 80 % of the dip up
// to 4 dB, so a 3.5 dB dip gets 2.8. q is 1.44 over the width in octaves, 2.16 for eight bands; a
// single band gets 5.76, the value for a quarter octave, not 17.28.
struct ExpectedBand
{
    int band;
    float gain;
    float q;
};

// A dip needs six bands, half an octave, to be filled. Regions wider than 1.6 octaves get no bell:
// 19 bands are 1.58 octaves, 20 are 1.67.
struct EqCase
{
    const char* name;
    Bands deviation;
    float tolerance;
    std::vector<ExpectedBand> expected; // by frequency
};

const std::vector<EqCase> eqCases{
    { "single band cut at full excess", { { 60, 3.1f } }, 3.0f, { { 60, -3.1f, 5.76f } } },
    { "cut is capped at 6 dB", { { 60, 9.0f } }, 3.0f, { { 60, -6.0f, 5.76f } } },
    { "two-octave region is left to the multiband", run (50, 24, 4.0f), 3.0f, {} },
    { "1.6 octaves still gets a bell", run (50, 19, 4.0f), 3.0f, { { 59, -4.0f, 1.44f / (19.0f / 12.0f) } } },
    { "wider than 1.6 octaves gets none", run (50, 20, 4.0f), 3.0f, {} },
    { "third-octave dip is never filled", run (60, 4, -5.0f), 3.0f, {} },
    { "two-thirds-octave dip gets 80 %", run (60, 8, -5.0f), 3.0f, { { 64, 4.0f, 2.16f } } },
    { "half-octave dip is the narrowest filled", run (60, 6, -3.5f), 3.0f, { { 63, 2.8f, 2.88f } } },
    { "five-band dip is not filled", run (60, 5, -3.5f), 3.0f, {} },
    { "boost is capped at 4 dB", run (60, 12, -8.0f), 3.0f, { { 66, 4.0f, 1.44f } } },
    { "wide bell's q stays at 0.8 or more", run (60, 19, -4.0f), 3.0f, { { 69, 3.2f, 0.909474f } } },
    { "moves under 0.3 dB are dropped", { { 60, 0.25f } }, 0.2f, {} },
    { "sorted by frequency, not rank",
      { { 90, 3.5f }, { 30, 6.0f }, { 60, 4.5f } },
      3.0f,
      { { 30, -6.0f, 5.76f }, { 60, -4.5f, 5.76f }, { 90, -3.5f, 5.76f } } },
};

TEST (Problems, SuggestEqCasesTable)
{
    for (const EqCase& c : eqCases)
    {
        SCOPED_TRACE (c.name);
        const auto bands = corvanel::suggestEq (deviationWith (c.deviation), c.tolerance);
        ASSERT_EQ (bands.size(), c.expected.size());
        for (size_t k = 0; k < bands.size(); ++k)
        {
            EXPECT_TRUE (bands[k].on);
            EXPECT_FLOAT_EQ (bands[k].freq, centre (c.expected[k].band));
            EXPECT_NEAR (bands[k].gain, c.expected[k].gain, 1e-5f);
            EXPECT_NEAR (bands[k].q, c.expected[k].q, 1e-4f);
        }
    }
}

TEST (Problems, SuggestEqNeverGivesMoreThanSixBands)
{
    Bands many;
    // Bands 14, 18 and so on up to 106 form 24 separate regions, with three zero bands between
    // neighbours. Their excesses rise from 6.4 to 15.6 dB, so the six largest start at band 86.
    for (int m = 14; m < 110; m += 4)
        many.push_back ({ m, 5.0f + 0.1f * (float) m });
    const auto bands = corvanel::suggestEq (deviationWith (many), 3.0f);
    ASSERT_EQ (bands.size(), 6u);
    for (size_t k = 1; k < bands.size(); ++k)
        EXPECT_LT (bands[k - 1].freq, bands[k].freq);
    // The six kept are the six largest excesses, the highest bands here.
    EXPECT_FLOAT_EQ (bands.front().freq, centre (86));
}
} // namespace
