// Files are judged and learned over the whole recording: the average balance of every frame that holds sound, so
// that neither the verdict nor the plan depends on which stretch was heard.
#include "CliTestSupport.h"

#include "analysis/Plan.h"

#include <cmath>

using namespace clitest;

namespace
{
constexpr double rate = 48000.0;
using Sections = std::vector<std::vector<std::vector<float>>>;

std::vector<std::vector<float>> joined (const Sections& sections)
{
    std::vector<std::vector<float>> out (2);
    for (const auto& s : sections)
        for (size_t c = 0; c < 2; ++c)
            out[c].insert (out[c].end(), s[c].begin(), s[c].end());
    return out;
}

// The frequency of the first problem a report's prose lists ("  1. 302 Hz  +4.6 dB (too loud)"), 0 when none.
double firstProblemHz (const std::string& prose)
{
    const auto at = prose.find ("  1. ");
    if (at == std::string::npos)
        return 0.0;
    const auto rest = prose.substr (at + 5);
    const double value = std::stod (rest);
    return rest.find (" kHz") < rest.find ('\n') ? value * 1000.0 : value;
}

// The EQ moves that are on.
std::vector<corvanel::EqBand> movesOf (const corvanel::Plan& plan)
{
    std::vector<corvanel::EqBand> on;
    for (const auto& band : plan.eq)
        if (band.on)
            on.push_back (band);
    return on;
}

corvanel::Plan learnedPlan (const fs::path& dir, const fs::path& input, const std::vector<std::string>& extra = {})
{
    std::vector<std::string> args{ "learn",      input.string(),
                                   "-o",         (dir / "out.wav").string(),
                                   "--plan-out", (dir / "plan.txt").string(),
                                   "--target",   "Pink" };
    args.insert (args.end(), extra.begin(), extra.end());
    fs::remove (dir / "out.wav");
    fs::remove (dir / "plan.txt");
    const auto result = runInProcess (args);
    EXPECT_EQ (result.status, 0) << result.err;
    return corvanel::planFromString (readText (dir / "plan.txt"));
}
} // namespace

TEST_F (CliTest, TheSameRecordingInAnotherOrderGivesTheSamePlan)
{
    // Three sections of different balance, twelve seconds each, in two orders.
    const Sections sections{ pinkWithBump (rate, 12.0, 250.0, 12.0), pinkWithBump (rate, 12.0, 3000.0, 10.0),
                             pinkWithBump (rate, 12.0, 8000.0, -10.0) };
    const auto first = dir / "abc.wav", second = dir / "cab.wav";
    writeAudio (first, joined (sections), rate, 24);
    writeAudio (second, joined ({ sections[2], sections[0], sections[1] }), rate, 24);

    const auto a = learnedPlan (dir, first), b = learnedPlan (dir, second);
    const auto movesA = movesOf (a), movesB = movesOf (b);
    ASSERT_FALSE (movesA.empty());
    ASSERT_EQ (movesA.size(), movesB.size()) << corvanel::planToString (a) << "\n" << corvanel::planToString (b);
    for (size_t i = 0; i < movesA.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_NEAR (std::log2 (movesA[i].freq / movesB[i].freq), 0.0, 1.0 / 12.0);
        EXPECT_NEAR (movesA[i].gain, movesB[i].gain, 0.5);
    }
    for (size_t band = 0; band < a.mb.size(); ++band)
    {
        EXPECT_EQ (a.mb[band].on, b.mb[band].on) << band;
        EXPECT_NEAR (a.mb[band].gain, b.mb[band].gain, 0.5) << band;
    }

    // Learn of ten seconds at the start of each hears a different section, and plans for it.
    const auto fromA = learnedPlan (dir, first, { "--from", "0" }),
               fromB = learnedPlan (dir, second, { "--from", "0" });
    EXPECT_NE (corvanel::planToString (fromA), corvanel::planToString (fromB));
}

TEST_F (CliTest, AVerdictIsTheWholeRecordingsAndAStretchIsJudgedOnItsOwn)
{
    // Forty seconds boomy at 300 Hz, then ten seconds harsh at 5 kHz: the end is not what the recording is.
    const auto input = dir / "ending.wav";
    writeAudio (input, joined ({ pinkWithBump (rate, 40.0, 300.0, 8.0), pinkWithBump (rate, 10.0, 5000.0, 8.0) }), rate,
                24);
    const auto whole = runInProcess ({ "analyse", input.string(), "--target", "Pink" });
    ASSERT_EQ (whole.status, 0) << whole.err;
    EXPECT_NEAR (std::log2 (firstProblemHz (whole.out) / 300.0), 0.0, 0.5) << whole.out;
    EXPECT_NE (whole.out.find ("(too loud)"), std::string::npos) << whole.out;

    const auto end = runInProcess ({ "analyse", input.string(), "--target", "Pink", "--from", "40", "--to", "50" });
    ASSERT_EQ (end.status, 0) << end.err;
    EXPECT_NE (end.out.find ("Judged from 0:40.0 to 0:50.0."), std::string::npos) << end.out;
    EXPECT_NEAR (std::log2 (firstProblemHz (end.out) / 5000.0), 0.0, 0.5) << end.out;

    // Learn over the whole recording cuts the boom; the same file's Learn before/after verdicts are the whole's.
    const auto plan = learnedPlan (dir, input);
    const auto moves = movesOf (plan);
    ASSERT_FALSE (moves.empty());
    EXPECT_NEAR (std::log2 (moves[0].freq / 300.0), 0.0, 0.5) << corvanel::planToString (plan);
    EXPECT_LT (moves[0].gain, -2.0f);

    // A stretch that ends before it starts, or starts past the end, is a usage error.
    EXPECT_EQ (runInProcess ({ "analyse", input.string(), "--from", "20", "--to", "10" }).status, 2);
    EXPECT_EQ (runInProcess ({ "analyse", input.string(), "--from", "99" }).status, 2);
}

// --mode auto is the default: a voice is learned as speech and music as music, each saying why; --mode or a target
// of a mode names it instead.
TEST_F (CliTest, TheModeIsDetectedUnlessNamed)
{
    const auto voice = dir / "voice.wav";
    writeAudio (voice, qmz::cli::demoSpeech (48000.0), 48000.0, 24);
    const auto music = dir / "music.wav";
    writeAudio (music, pinkWithBump (44100.0, 6.0, 300.0, 6.0), 44100.0, 24);

    const auto learned = runInProcess (
        { "learn", voice.string(), "-o", (dir / "v.wav").string(), "--plan-out", (dir / "v.plan").string() });
    ASSERT_EQ (learned.status, 0) << learned.err;
    EXPECT_NE (learned.out.find ("Mode: speech, detected (pauses "), std::string::npos) << learned.out;
    EXPECT_NE (learned.out.find ("from Natural"), std::string::npos) << "speech's first target";
    EXPECT_GT (corvanel::planFromString (readText (dir / "v.plan")).lowCutHz, 0.0f) << "planned as speech";

    const auto analysed = runInProcess ({ "analyse", music.string() });
    ASSERT_EQ (analysed.status, 0) << analysed.err;
    EXPECT_NE (analysed.out.find ("Mode: music, detected ("), std::string::npos) << analysed.out;

    for (const std::vector<std::string>& named :
         std::vector<std::vector<std::string>>{ { "--mode", "music" }, { "--target", "Warm" } })
    {
        std::vector<std::string> args{ "analyse", voice.string() };
        args.insert (args.end(), named.begin(), named.end());
        const auto r = runInProcess (args);
        ASSERT_EQ (r.status, 0) << r.err;
        EXPECT_EQ (r.out.find ("detected"), std::string::npos) << r.out;
        EXPECT_NE (r.out.find ("from " + std::string (named[0] == "--mode" ? "Balanced" : "Warm")), std::string::npos)
            << r.out;
    }
    EXPECT_EQ (runInProcess ({ "analyse", voice.string(), "--mode", "talk" }).status, 2);
}
