#include "analysis/Curves.h"
#include "analysis/Plan.h"
#include "analysis/TextNumbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace text = corvanel::text;

// The one number reader of the text forms, as the framework's string reader reads a number.
TEST (TextNumbers, LeadingNumbersReadLikeTheFrameworkReader)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        const char* text;
        double value;
    } cases[] = {
        { "  120", 120.0 },    { "\t\n\v\f\r7", 7.0 }, { "120Hz", 120.0 }, { "+45.5", 45.5 },  { "-2.25;", -2.25 },
        { "1e2", 100.0 },      { "2e", 2.0 },          { "2e+", 2.0 },     { "1.e1", 10.0 },   { ".5e2x", 50.0 },
        { ".", 0.0 },          { "-.", 0.0 },          { "abc", 0.0 },     { "", 0.0 },        { "+-3", 0.0 },
        { "--3", 0.0 },        { "0x10", 0.0 },        { "1e999", inf },   { "-1e999", -inf }, { "inf", inf },
        { "-Infinity", -inf }, { "1e-400", 0.0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (text::readLeadingNumber (c.text), c.value) << '"' << c.text << '"';

    EXPECT_TRUE (std::isnan (text::readLeadingNumber ("NaN")));
    EXPECT_TRUE (std::signbit (text::readLeadingNumber ("-0.000")));
    EXPECT_TRUE (std::signbit (text::readLeadingNumber ("-1e-999")));
}

/** Beyond the range of a double a number is 0 or infinite by where its first digit stands, however long the number:
    the exponent is summed until it outweighs a mantissa of any length. (The plan's old reader stopped summing at
    100000 and read the first of these as infinite, so its field kept the default instead of its lowest value.) */
TEST (TextNumbers, VeryLongNumbersOverflowOrUnderflowByTheirValue)
{
    const std::string tinyWithLongMantissa = "1" + std::string (150000, '0') + "e-1000000";  // 1e-850000
    const std::string hugeWithLongFraction = "0." + std::string (150000, '0') + "1e1000000"; // 1e849999
    const std::string tinyBeyondAMillion = "1" + std::string (1500000, '0') + "e-10000000";  // 1e-8500000
    EXPECT_EQ (text::readLeadingNumber (tinyWithLongMantissa), 0.0);
    EXPECT_EQ (text::readLeadingNumber (hugeWithLongFraction), std::numeric_limits<double>::infinity());
    EXPECT_EQ (text::readLeadingNumber (tinyBeyondAMillion), 0.0);

    // The plan clamps the 0 to the suppressor's lowest limit; the curve skips a frequency of 0.
    std::string plan = corvanel::planToString (corvanel::Plan{});
    const auto at = plan.rfind (",150|");
    ASSERT_NE (at, std::string::npos) << plan;
    plan.replace (at + 1, 3, tinyWithLongMantissa);
    EXPECT_EQ (corvanel::planFromString (plan).supLowHz, 60.0f);
    EXPECT_TRUE (corvanel::curveFromString (tinyWithLongMantissa + ",1;", "X").points.empty());
}

TEST (TextNumbers, WhiteSpaceTrimmingAndTheByteOrderMark)
{
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ (text::isSpace ((char) c), c == ' ' || (c >= '\t' && c <= '\r')) << c;
    EXPECT_EQ (text::trimmed (" \t1 2\r\n"), "1 2");
    EXPECT_EQ (text::trimmed (" \n "), "");
    EXPECT_EQ (text::withoutByteOrderMark ("\xEF\xBB\xBFmusic"), "music");
    EXPECT_EQ (text::withoutByteOrderMark ("music\xEF\xBB\xBF"), "music\xEF\xBB\xBF");
    EXPECT_TRUE (text::startsWithNoCase ("INFinity", "inf"));
    EXPECT_FALSE (text::startsWithNoCase ("in", "inf"));
}
