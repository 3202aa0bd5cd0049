#include "CliTestSupport.h"
#include "library/TargetLibrary.h"
#include "offline/CurveFiles.h"

#include <gtest/gtest.h>

#include <cmath>

// Targets from several references and from curve files, and targets written out, through the tool's command line.
namespace
{
using namespace clitest;

corvanel::SavedTarget saved (const std::string& name)
{
    corvanel::SavedTarget entry;
    EXPECT_TRUE (corvanel::TargetLibrary::readFile (
        corvanel::TargetLibrary::fileFor (corvanel::TargetLibrary::folder(), name), entry))
        << name;
    return entry;
}

double largestDifference (const corvanel::Curve& a, const corvanel::Curve& b)
{
    EXPECT_EQ (a.points.size(), b.points.size());
    double worst = 0.0;
    for (size_t i = 0; i < std::min (a.points.size(), b.points.size()); ++i)
        worst = std::max (worst, (double) std::abs (a.points[i].second - b.points[i].second));
    return worst;
}

TEST_F (CliTest, TheMedianOfThreeReferencesWhereTwoAreAlikeIsThatOne)
{
    // Two references with a broad bump at 300 Hz (the same recording twice), one bright one; each is heard whole.
    const auto a = dir / "a.wav", b = dir / "refs" / "b.flac", odd = dir / "refs" / "odd.wav";
    fs::create_directories (dir / "refs");
    const auto bumped = pinkWithBump (44100.0, 14.0, 300.0, 6.0);
    writeAudio (a, bumped, 44100.0, 24);
    writeAudio (b, bumped, 44100.0, 24);
    writeAudio (odd, pinkWithBump (44100.0, 6.0, 6000.0, 9.0), 44100.0, 24);

    ASSERT_EQ (runInProcess ({ "target", a.string(), "--name", "Alone", "--combine", "median" }).status, 0);
    const auto r = runInProcess ({ "target", a.string(), (dir / "refs").string(), "--name", "My Ref", "--json", "--csv",
                                   (dir / "b.csv").string() });
    ASSERT_EQ (r.status, 0) << r.err;
    EXPECT_LT (largestDifference (saved ("My Ref").curve, saved ("Alone").curve), 0.1);

    // The mean is pulled toward the odd one.
    ASSERT_EQ (
        runInProcess ({ "target", a.string(), (dir / "refs").string(), "--name", "Mean", "--combine", "mean" }).status,
        0);
    EXPECT_GT (largestDifference (saved ("Mean").curve, saved ("Alone").curve), 1.0);

    // The report names the odd one: the same two at the same distance, the bright one farthest.
    EXPECT_NE (r.err.find ("(the farthest)"), std::string::npos) << r.err;
    EXPECT_NE (r.out.find ("\"combine\": \"median\""), std::string::npos) << r.out;
    const auto odds = r.out.find ("odd.wav");
    ASSERT_NE (odds, std::string::npos);
    EXPECT_NE (r.out.find ("\"farthest\": true", odds), std::string::npos) << r.out;
    EXPECT_EQ (r.out.find ("\"farthest\": true"), r.out.find ("\"farthest\": true", odds));
    EXPECT_NE (r.out.find ("\"distance_db\": 0.00"), std::string::npos) << r.out;

    // One row per band: the result, the spread, each reference.
    std::istringstream csv (readText (dir / "b.csv"));
    std::string line;
    std::getline (csv, line);
    EXPECT_EQ (line, "band,centre_hz,target_db,spread_db,reference_1_db,reference_2_db,reference_3_db");
    int rows = 0;
    while (std::getline (csv, line))
    {
        double band, hz, target, spread, r1, r2, r3;
        ASSERT_EQ (
            std::sscanf (line.c_str(), "%lf,%lf,%lf,%lf,%lf,%lf,%lf", &band, &hz, &target, &spread, &r1, &r2, &r3), 7);
        EXPECT_NEAR (target, r1, 0.011);
        EXPECT_NEAR (spread, std::max ({ r1, r2, r3 }) - std::min ({ r1, r2, r3 }), 0.02);
        ++rows;
    }
    EXPECT_EQ (rows, 120);
}

TEST_F (CliTest, ACurveFileBecomesASavedTargetAndATargetTravelsOutAsATable)
{
    std::ofstream (dir / "room.txt") << "* Measurement data measured by REW\n"
                                        "Freq(Hz) SPL(dB) Phase(degrees)\n"
                                        "20 80 0\n200 76 0\n2000 75 0\n20000 69 0\n";
    const auto r = runInProcess ({ "target", "--curve", (dir / "room.txt").string(), "--name", "Room" });
    ASSERT_EQ (r.status, 0) << r.err;
    EXPECT_NE (r.out.find ("Read 4 points"), std::string::npos) << r.out;
    const auto room = saved ("Room");
    EXPECT_FALSE (room.speech);
    ASSERT_EQ (room.curve.points.size(), 60u);
    EXPECT_GT (room.curve.points.front().second, room.curve.points.back().second + 5.0f);

    // Written out and read back in, it is the same target, within what a second pass over each band's width
    // smooths off its bends.
    const auto csv = dir / "room.csv";
    const auto out = runInProcess ({ "target", "--export", "Room", "--curve-out", csv.string() });
    ASSERT_EQ (out.status, 0) << out.err;
    ASSERT_EQ (runInProcess ({ "target", "--curve", csv.string(), "--name", "Again" }).status, 0);
    EXPECT_LT (largestDifference (saved ("Again").curve, room.curve), 0.1);

    // A built-in target travels too.
    ASSERT_EQ (runInProcess ({ "target", "--export", "Warm", "--curve-out", (dir / "warm.csv").string() }).status, 0);
    EXPECT_EQ (readText (dir / "warm.csv").rfind ("frequency_hz,level_db\n", 0), 0u);

    // A bad line is one line of error naming the file and the line, and nothing is saved.
    std::ofstream (dir / "bad.csv") << "frequency,raw\n100,1\n1000,1,5\n2000,oops\n";
    const auto bad = runInProcess ({ "target", "--curve", (dir / "bad.csv").string(), "--name", "Bad" });
    EXPECT_EQ (bad.status, 1);
    EXPECT_EQ (bad.err, "qm-zuvavu: \"" + (dir / "bad.csv").string() + "\" line 4: \"oops\" is not a level in dB.\n");
    EXPECT_FALSE (fs::exists (corvanel::TargetLibrary::fileFor (corvanel::TargetLibrary::folder(), "Bad")));
}

TEST_F (CliTest, ExportWritesEachFormatAndLeavesNothingBehindOnFailure)
{
    corvanel::Plan plan;
    plan.eq[0] = { true, 400.0f, -3.0f, 1.0f };
    std::ofstream (dir / "p.plan") << corvanel::planToString (plan) << "\n";
    const auto p = (dir / "p.plan").string();

    const auto apo = runProgram ({ "export", p, "--format", "apo", "-o", (dir / "eq.txt").string() }, dir);
    ASSERT_EQ (apo.status, 0) << apo.err;
    EXPECT_NE (readText (dir / "eq.txt").find ("Filter 1: ON PK Fc 400.00 Hz Gain -2.10 dB Q 1.000\n"),
               std::string::npos)
        << readText (dir / "eq.txt");

    const auto ir =
        runInProcess ({ "export", p, "--format", "ir", "--rate", "96000", "-o", (dir / "ir.wav").string() });
    ASSERT_EQ (ir.status, 0) << ir.err;
    const auto wav = readAudio (dir / "ir.wav");
    EXPECT_EQ (wav.rate, 96000.0);
    EXPECT_EQ (wav.bits, 32);
    ASSERT_EQ (wav.channels.size(), 1u);
    EXPECT_GT (wav.length(), 64u);
    // IEEE float samples (format tag 3), not 32-bit integers.
    const auto bytes = readText (dir / "ir.wav");
    const auto fmt = bytes.find ("fmt ");
    ASSERT_NE (fmt, std::string::npos);
    EXPECT_EQ ((unsigned char) bytes[fmt + 8] | ((unsigned char) bytes[fmt + 9] << 8), 3);

    const auto pw = runInProcess ({ "export", p, "--format", "pipewire", "-o", (dir / "eq.conf").string() });
    ASSERT_EQ (pw.status, 0) << pw.err;
    const auto conf = readText (dir / "eq.conf");
    EXPECT_NE (conf.find ("filename = \"" + fs::weakly_canonical (dir / "eq-ir.wav").string() + "\""),
               std::string::npos)
        << conf;
    EXPECT_TRUE (fs::is_regular_file (dir / "eq-ir.wav"));

    // An output folder that does not exist: an error, and no file of either kind.
    const auto before = listing();
    const auto failed =
        runInProcess ({ "export", p, "--format", "pipewire", "-o", (dir / "none" / "eq.conf").string() });
    EXPECT_EQ (failed.status, 1);
    EXPECT_EQ (listing(), before);
}
} // namespace
