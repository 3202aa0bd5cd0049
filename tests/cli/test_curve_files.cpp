/*
 * Checks the path from curve text to a target and back. readCurveText gives either frequency and
 * level points or a one-line error, readCurveFile takes a path on disk, targetFromPoints puts
 * points on a target's grid, and curveTable writes a target as text that readCurveText takes
 * again. The reading cases sit in one table, and a single loop judges both outcomes. The tests
 * share no state and can run in any order; the one that needs files makes its own directory and
 * removes it.
 */
#include "analysis/Curves.h"
#include "offline/CurveFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

namespace
{
namespace fs = std::filesystem;
using qmz::offline::readCurveText;

// One row of the table below. A row that reads sets points, firstHz and firstDb and leaves message
// null; a row that fails sets points to -1 and must give a message, because the loop searches for
// it.
struct CurveCase
{
    const char* what;
    std::string text;
    // Empty takes the default level column; otherwise a header name or a number counted from 1
    // with the frequency as column 1, so "3" on the row 20,1,7 picks 7.
    std::string column;
    int points; // expected when it reads, else -1
    double firstHz, firstDb;
    const char* message; // a part of the error, when it fails
};

TEST (CurveFiles, ReadsTheFormatsToolsWriteAndNamesTheLineOfAFault)
{
    // Most faults sit on a known line, so the expected text pins the line number too. For the far
    // level, the middle of 70, 70, 71 and 120 is (70 + 71) / 2 = 70.5, and 120 lies 49.5 from it,
    // shown as 50.
    const std::vector<CurveCase> cases{
        { "REW text export with comments and a header",
          "* Measurement data measured by REW V5.20\n* Source: Mic\nFreq(Hz) SPL(dB) Phase(degrees)\n"
          "20.000 72.5 10.1\n100.0 74.0 2.0\n1000 75.5 0\n10000 71.0 -4\n",
          "", 4, 20.0, 72.5, nullptr },
        { "AutoEq CSV, its raw column by default",
          "frequency,raw,error,smoothed\n20.0,5.1,0.2,5.0\n200,3.0,0.1,2.9\n2000,-1.0,0,-0.9\n20000,-6,0,-5\n", "", 4,
          20.0, 5.1, nullptr },
        { "AutoEq CSV, the smoothed column by name",
          "frequency,raw,error,smoothed\n20.0,5.1,0.2,5.0\n200,3.0,0.1,2.9\n2000,-1.0,0,-0.9\n", "smoothed", 3, 20.0,
          5.0, nullptr },
        { "AutoEq CSV, a column by number", "frequency,raw,error\n20,1,7\n200,2,8\n2000,3,9\n", "3", 3, 20.0, 7.0,
          nullptr },
        { "Equalizer APO GraphicEQ line among other lines",
          "Preamp: -6 dB\nGraphicEQ: 25 -1.5; 100 0; 1000 2.5; 16000 -3\n", "", 4, 25.0, -1.5, nullptr },
        { "semicolons with decimal commas, CR LF and a byte-order mark",
          "\xEF\xBB\xBF"
          "Hz;dB\r\n31,5;1,25\r\n250;0\r\n4000;-2,5\r\n",
          "", 3, 31.5, 1.25, nullptr },
        { "tabs, # comments and blank lines", "# my curve\n\n50\t1\n# mid\n500\t0\n5000\t-1\n\n", "", 3, 50.0, 1.0,
          nullptr },
        { "a bad line", "freq,level\n100,1\n1000,x\n10000,0\n", "", -1, 0, 0, "line 3: \"x\" is not a level" },
        { "text after the points", "100 1\n1000 0\nhello there\n", "", -1, 0, 0, "line 3: \"hello there\"" },
        { "falling frequencies", "100 1\n1000 0\n500 2\n", "", -1, 0, 0,
          "line 3: the frequency 500 Hz does not rise above the 1000 Hz" },
        { "two points", "100 1\n1000 0\n", "", -1, 0, 0, "it holds 2 points; a curve needs at least 3" },
        { "a frequency out of range", "5 0\n100 1\n1000 0\n", "", -1, 0, 0,
          "line 1: the frequency 5 Hz is outside 10 Hz to 24 kHz" },
        { "a level far from the others", "100 71\n1000 120\n2000 70\n4000 70\n", "", -1, 0, 0,
          "line 2: the level 120 dB lies 50 dB from the curve's middle (70.5 dB)" },
        { "a missing level", "freq,raw,error\n100,1,2\n1000,1\n", "3", -1, 0, 0, "line 3: \"1000,1\" has no level" },
        { "an unknown column", "frequency,raw\n100,1\n1000,2\n2000,3\n", "smoothed", -1, 0, 0,
          "there is no column \"smoothed\" (it has raw)" },
        { "a broken GraphicEQ pair", "GraphicEQ: 25 -1.5; 100; 1000 2.5\n", "", -1, 0, 0,
          "line 1: \"100\" in the GraphicEQ line" },
        { "nothing at all", "", "", -1, 0, 0, "it holds 0 points" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto read = readCurveText (c.text, "\"curve.txt\"", c.column);
        if (c.points < 0)
        {
            EXPECT_FALSE (read.ok());
            EXPECT_NE (read.error.find (c.message), std::string::npos) << read.error;
            // rfind from position 0 matches only at the start: the error has to open with the
            // label passed in, quotes included.
            EXPECT_EQ (read.error.rfind ("\"curve.txt\"", 0), 0u) << read.error;
            EXPECT_EQ (read.error.find ('\n'), std::string::npos);
            EXPECT_TRUE (read.points.empty());
            continue;
        }
        // The asserts end the whole test, later rows included, but they keep points[0] below from
        // indexing an empty vector.
        ASSERT_TRUE (read.ok()) << read.error;
        ASSERT_EQ ((int) read.points.size(), c.points);
        EXPECT_DOUBLE_EQ (read.points[0].first, c.firstHz);
        EXPECT_DOUBLE_EQ (read.points[0].second, c.firstDb);
    }
}

TEST (CurveFiles, RefusesAFileOf64KilobytesOrMoreWithoutReadingIt)
{
    // A random suffix keeps runs at the same time out of each other's directory.
    const auto dir = fs::temp_directory_path() / ("qmz-curves-" + std::to_string (std::random_device{}()));
    fs::create_directories (dir);
    const auto big = dir / "big.csv";
    {
        // The inner block closes the stream, so the bytes are on disk before the file is read.
        std::ofstream out (big, std::ios::binary);
        const std::string line = "1000,0.0\n";
        // Each row is 9 bytes and valid in itself, so size is the reason to refuse: 1165085 rows
        // make 10485765 bytes.
        for (size_t written = 0; written < 10u * 1024 * 1024; written += line.size())
            out << line;
    }
    const auto read = qmz::offline::readCurveFile (big);
    EXPECT_FALSE (read.ok());
    EXPECT_NE (read.error.find ("big.csv\" is too large to be a curve file"), std::string::npos) << read.error;

    const auto missing = qmz::offline::readCurveFile (dir / "none.csv");
    EXPECT_NE (missing.error.find ("does not exist"), std::string::npos);
    fs::remove_all (dir);
}

// A tilt of 3 dB per octave comes out as that tilt, levelled to 0 dB over 200 Hz to 4 kHz, on the points a learned
// target has; beyond the file's ends the end levels hold.
TEST (CurveFiles, ACurveBecomesATargetLevelledOnTheTargetsPoints)
{
    std::vector<std::pair<double, double>> tilt;
    // Doubling from 20 Hz gives ten points, the last at 10240 Hz, since 20480 is past the limit.
    for (double f = 20.0; f <= 20000.0; f *= 2.0)
        tilt.emplace_back (f, 3.0 * std::log2 (f / 1000.0));
    const auto curve = qmz::offline::targetFromPoints (tilt, "Tilt");
    EXPECT_EQ (curve.name, "Tilt");
    // Stops here on another size, which keeps 2 * i in the loop below at 114 or less.
    ASSERT_EQ (curve.points.size(), 60u);

    const auto& c = corvanel::centres();
    double mid = 0.0;
    // The tilt's mean level over the anchor bands, both ends included; levelling takes this off,
    // so the expected values do too. The divisor has to equal the number of bands summed.
    for (int m = corvanel::anchorLowBand; m <= corvanel::anchorHighBand; ++m)
        mid += 3.0 * std::log2 (c[(size_t) m] / 1000.0);
    mid /= corvanel::numAnchorBands;
    for (size_t i = 2; i + 2 < curve.points.size(); ++i)
    {
        EXPECT_FLOAT_EQ (curve.points[i].first, c[2 * i]);
        // The last point is at 10240 Hz; next to the bend the band's own width rounds it off.
        if (std::abs (std::log2 (c[2 * i] / 10240.0)) < 0.25)
            continue;
        // Above 10240 Hz the expected level stays at 3 * log2 (10.24), about 10.07 dB, before mid
        // comes off. There is no such clamp at the low end, so the formula suits points from 20 Hz
        // up.
        const double expected = std::min (3.0 * std::log2 (c[2 * i] / 1000.0), 3.0 * std::log2 (10.24)) - mid;
        EXPECT_NEAR (curve.points[i].second, expected, 0.05) << curve.points[i].first << " Hz";
    }
}

TEST (CurveFiles, ATargetWrittenAsATableReadsBackAsTheSameTarget)
{
    const auto& pink = corvanel::builtinCurves().back();
    // The built-in curve goes through targetFromPoints first, so that both sides of the comparison
    // are on the target's points. The lambda rebuilds its points as the pairs of doubles that
    // function takes.
    const auto target = qmz::offline::targetFromPoints (
        [&]
        {
            std::vector<std::pair<double, double>> p;
            for (const auto& [f, db] : pink.points)
                p.emplace_back (f, db);
            return p;
        }(),
        "Pink");
    const auto table = qmz::offline::curveTable (target);
    EXPECT_EQ (table.rfind ("frequency_hz,level_db\n", 0), 0u);
    const auto read = readCurveText (table, "\"pink.csv\"");
    ASSERT_TRUE (read.ok()) << read.error;
    // Equal sizes make the shared index below valid for both lists.
    ASSERT_EQ (read.points.size(), target.points.size());
    for (size_t i = 0; i < read.points.size(); ++i)
    {
        // 0.005 is the most that rounding to two decimals can move a value.
        EXPECT_NEAR (read.points[i].first, target.points[i].first, 0.005);
        EXPECT_NEAR (read.points[i].second, target.points[i].second, 0.005);
    }
}
} // namespace
