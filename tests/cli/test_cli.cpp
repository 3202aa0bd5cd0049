/*
 * Drives the command-line tool as a user would: tests write small audio and plan files into the
 * folder `dir`, run a command, then check the exit status, the printed text and the files it left.
 * `runProgram` goes through the built program and a launcher, while `runInProcess` calls the same
 * commands inside the test, which is quicker and lets the test's own locale apply. Results are
 * compared with independent readings, such as `readAudio`, a later `analyse`, or a reference file
 * encoded here. The failure tests take a listing of the folder before the run and compare it
 * afterwards, so inputs have to be created before that listing. Local helpers build WAV files byte
 * by byte, so that their headers can disagree with their samples.
 */
#include "CliTestSupport.h"

#include "analysis/Plan.h"
#include "cli/CommandTable.h"
#include "library/TargetLibrary.h"
#include "offline/AudioFiles.h"
#include "tests/support/CommaLocale.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

using namespace clitest;

namespace
{
// Reads a saved plan back into a Plan. Plan files end in a line break, as those written by these
// tests do, so trailing "\n" and "\r" are stripped and the parser gets the bare line; "...\r\n"
// loses both characters.
corvanel::Plan planFile (const fs::path& path)
{
    auto text = readText (path);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return corvanel::planFromString (text);
}

// Index of the sample with the largest magnitude, whatever its sign. The strict comparison keeps
// the first of equal peaks: {0.1, -0.9, 0.9} gives 1. An empty vector also gives 0, so callers
// check the length before they index with the result.
size_t peakIndex (const std::vector<float>& v)
{
    size_t best = 0;
    for (size_t i = 1; i < v.size(); ++i)
        if (std::abs (v[i]) > std::abs (v[best]))
            best = i;
    return best;
}
} // namespace

TEST_F (CliTest, HelpForTheProgramAndEachCommand)
{
    const auto program = runInProcess ({ "--help" });
    EXPECT_EQ (program.status, 0);
    EXPECT_NE (program.out.find ("Usage: qm-zuvavu COMMAND"), std::string::npos);

    // The names come from the tool's own command table, so a command added there is checked here
    // without a change to this test.
    for (const auto& spec : qmz::cli::commandTable())
    {
        const std::string command = spec.name;
        const auto r = runInProcess ({ command, "--help" });
        EXPECT_EQ (r.status, 0) << command;
        EXPECT_NE (r.out.find ("Usage: qm-zuvavu " + command), std::string::npos) << r.out;
        EXPECT_TRUE (r.err.empty());
    }
    // 0 % must not be taken for a pass-through: the low cut stays.
    // The help is wrapped to the terminal, so the sentence is looked for with its line breaks taken out.
    for (const std::string command : { "learn", "apply" })
    {
        std::istringstream words (runInProcess ({ command, "--help" }).out);
        std::string word, flowing;
        // Reading word by word drops line breaks and indentation alike, and one space is put back
        // after each word, so "cut\n    does" becomes "cut does ".
        while (words >> word)
            flowing += word + " ";
        EXPECT_NE (flowing.find ("low cut does not follow it and cuts at 0 % too"), std::string::npos) << command;
    }
}

// The main path through the built program: a pink mix with a 400 Hz bump is learned, corrected and re-applied.
TEST_F (CliTest, LearnCutsABumpAndApplyRepeatsItExactly)
{
    const auto input = dir / "bump.wav";
    writeAudio (input, pinkWithBump (44100.0, 8.0, 400.0, 6.0), 44100.0, 24);

    // This run goes through the built program, and it writes both files that the rest of the test
    // reads: the corrected audio and the plan.
    const auto learned = runProgram ({ "learn", input.string(), "-o", (dir / "learned.wav").string(), "--plan-out",
                                       (dir / "plan.txt").string(), "--target", "Pink" },
                                     dir);
    // A failed run stops the test here, since the later steps would otherwise read files that may
    // not exist.
    ASSERT_EQ (learned.status, 0) << learned.err;
    EXPECT_TRUE (learned.err.empty()) << learned.err;
    EXPECT_NE (learned.out.find ("Learned from"), std::string::npos) << learned.out;
    // Matches the start of a printed figure, so anything from +4.0 up to just under +5 will do;
    // the exact decimals are left open.
    EXPECT_NE (learned.out.find ("+4."), std::string::npos) << "the bump is found: " << learned.out;

    // The plan cuts near 400 Hz.
    const auto plan = planFile (dir / "plan.txt");
    // The window from 280 to 570 Hz reaches about half an octave to either side of 400 Hz. A cut
    // of more than 1 dB counts whether it sits in one of the `eq` entries or in `mb[2]`, so the
    // test does not fix how the correction is shared out.
    bool cutNear400 = false;
    for (const auto& band : plan.eq)
        if (band.on && band.freq > 280.0f && band.freq < 570.0f && band.gain < -1.0f)
            cutNear400 = true;
    EXPECT_TRUE (cutNear400 || (plan.mb[2].on && plan.mb[2].gain < -1.0f)) << corvanel::planToString (plan);

    // The output is closer to the target than the input, measured by the tool's own analyse.
    const auto before = runInProcess ({ "analyse", input.string(), "--target", "Pink" });
    const auto after = runInProcess ({ "analyse", (dir / "learned.wav").string(), "--target", "Pink" });
    ASSERT_EQ (before.status, 0) << before.err;
    ASSERT_EQ (after.status, 0) << after.err;
    const double offBefore = distanceAfter (before.out, ""), offAfter = distanceAfter (after.out, "");
    // The input has to be clearly off target first, or the ratio on the next line would say
    // little. With 3.0 dB before, the output must then come in under 2.1 dB.
    EXPECT_GT (offBefore, 1.0) << before.out;
    EXPECT_LT (offAfter, offBefore * 0.7) << after.out;
    // `learn` and `analyse` both measure the same input file here, so their figures have to agree
    // closely. The figures after correction get the wider margin of 0.2.
    EXPECT_NEAR (distanceAfter (learned.out, "Before: "), offBefore, 0.051);
    EXPECT_NEAR (distanceAfter (learned.out, "After: "), offAfter, 0.2);
    EXPECT_NE (before.out.find ("(too loud)"), std::string::npos) << before.out;

    // 24-bit stereo stays 24-bit stereo at the same rate and length.
    const auto in = readAudio (input), out = readAudio (dir / "learned.wav");
    EXPECT_EQ (out.bits, 24);
    EXPECT_EQ (out.rate, 44100.0);
    // Stops the test on a wrong channel count, because the comparison at the end indexes channels
    // 0 and 1.
    ASSERT_EQ (out.channels.size(), 2u);
    EXPECT_EQ (out.length(), in.length());

    // The plan now takes the way through its text file. Equal output shows that the text form
    // keeps everything that affects the samples, and that `learn` and `apply` process audio alike.
    const auto applied = runProgram (
        { "apply", input.string(), "--plan", (dir / "plan.txt").string(), "-o", (dir / "applied.wav").string() }, dir);
    ASSERT_EQ (applied.status, 0) << applied.err;
    const auto again = readAudio (dir / "applied.wav");
    ASSERT_EQ (again.length(), out.length());
    // The vectors are compared sample for sample with no tolerance. Wrapping the comparison in
    // EXPECT_TRUE makes a failure name the channel rather than print samples.
    for (size_t c = 0; c < 2; ++c)
        EXPECT_TRUE (again.channels[c] == out.channels[c]) << "channel " << c;
}

// A click stays where it was with and without the suppressor's 2048 samples of latency, and in Live, in mono.
TEST_F (CliTest, OutputIsAlignedWithTheInput)
{
    const double rate = 48000.0;
    std::vector<float> mono ((size_t) (3.0 * rate));
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> quiet (-0.01f, 0.01f);
    for (auto& x : mono)
        x = quiet (rng);
    // The click sits well inside the 144000 samples, with room on both sides for a shift by the
    // full latency. At 0.9 it is ninety times the loudest noise, so the peak search cannot settle
    // on noise as long as the click survives.
    const size_t clickAt = 70001;
    mono[clickAt] = 0.9f;
    const auto input = dir / "click.wav";
    writeAudio (input, { mono }, rate, 16);

    corvanel::Plan withSuppressor;
    withSuppressor.supOn = true;
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the tool opens it.
    std::ofstream (dir / "sup.txt") << corvanel::planToString (withSuppressor) << "\n";
    corvanel::Plan withEq;
    withEq.eq[0] = corvanel::EqBand{ true, 2000.0f, 3.0f, 1.0f };
    std::ofstream (dir / "eq.txt") << corvanel::planToString (withEq) << "\n";

    // One run of `apply`: the plan file, the options added after the usual arguments, and the
    // latency text expected in the report. A null `latencyText` means the report must not mention
    // a latency at all.
    struct Case
    {
        const char* plan;
        std::vector<std::string> extra;
        const char* latencyText;
    };
    const Case cases[] = {
        { "sup.txt", {}, "latency of 2048 samples" },
        { "sup.txt", { "--no-suppressor" }, nullptr },
        { "eq.txt", { "--strength", "50" }, nullptr },
        // Live's latency is the same with the suppressor and without, and comes out too.
        { "sup.txt", { "--live" }, "Live's latency of 128 samples" },
        { "eq.txt", { "--live" }, "Live's latency of 128 samples" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.plan) + (c.extra.empty() ? "" : " " + c.extra[0]));
        std::vector<std::string> args{ "apply",  input.string(),
                                       "--plan", (dir / c.plan).string(),
                                       "-o",     (dir / "aligned.wav").string() };
        args.insert (args.end(), c.extra.begin(), c.extra.end());
        const auto r = runInProcess (args);
        ASSERT_EQ (r.status, 0) << r.err;
        // Compares two yes-or-no answers, so it fails both when an expected latency line is
        // missing and when an unexpected one appears. With --no-suppressor the left side is false,
        // and finding "latency of" would fail the row.
        EXPECT_EQ (c.latencyText != nullptr, r.out.find ("latency of") != std::string::npos) << r.out;
        if (c.latencyText != nullptr)
        {
            EXPECT_NE (r.out.find (c.latencyText), std::string::npos) << r.out;
        }

        const auto out = readAudio (dir / "aligned.wav");
        ASSERT_EQ (out.channels.size(), 1u) << "mono stays mono";
        EXPECT_EQ (out.bits, 16);
        // Taking the latency out must neither shorten nor lengthen the file. The check also makes
        // sure that the peak search below has samples to look at.
        ASSERT_EQ (out.length(), mono.size());
        const auto peak = peakIndex (out.channels[0]);
        // The click may come up to two samples late but not early. Left uncompensated, 2048
        // samples of latency would put it at 72049. The casts to long matter: a peak at 70000
        // gives -1, where unsigned subtraction would wrap to a huge number.
        EXPECT_LE ((long) peak - (long) clickAt, 2);
        EXPECT_GE ((long) peak - (long) clickAt, 0);
        // The noise stays within 0.01, so a peak above 0.3 has to be the click itself and not a
        // noise sample that happens to lie in the right place.
        EXPECT_GT (std::abs (out.channels[0][peak]), 0.3f);
    }
}

// Each row writes an input in one format, applies the same one-band plan to it and reads the
// output back. Rate and channel count have to survive every conversion; depth and length are
// compared where both ends are lossless.
TEST_F (CliTest, FormatsKeepRateChannelsAndDepth)
{
    const auto eqPlan = dir / "eq.txt";
    corvanel::Plan plan;
    plan.eq[0] = corvanel::EqBand{ true, 1000.0f, -3.0f, 1.0f };
    std::ofstream (eqPlan) << corvanel::planToString (plan) << "\n";

    // One conversion. The file extensions choose the formats, `bits` is the depth the input is
    // written with, and `expectBits` the depth expected in the output.
    struct Case
    {
        const char* in;
        const char* out;
        double rate;
        int channels;
        int bits;
        int expectBits; // 0: not compared (lossy)
    };
    // Depth follows the input where the output format can hold it: 32-bit WAV stays 32-bit in WAV
    // but is expected as 24-bit in FLAC. The two rows with an Ogg end compare neither depth nor
    // length.
    const Case cases[] = {
        { "a.flac", "b.flac", 22050.0, 1, 16, 16 }, { "a.aiff", "b.aif", 96000.0, 2, 24, 24 },
        { "a.wav", "b.flac", 192000.0, 1, 32, 24 }, { "a.wav", "b.wav", 88200.0, 2, 32, 32 },
        { "a.flac", "b.ogg", 44100.0, 2, 16, 0 },   { "a.ogg", "b.wav", 48000.0, 1, 32, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.in) + " -> " + c.out + " at " + std::to_string ((int) c.rate));
        // A bump of 0 dB leaves plain pink noise. The generator gives two channels, so resizing to
        // 1 for the mono rows keeps just the first.
        auto signal = pinkWithBump (c.rate, 1.5, 0.0, 0.0);
        signal.resize ((size_t) c.channels);
        writeAudio (dir / c.in, signal, c.rate, c.bits);
        const auto r =
            runInProcess ({ "apply", (dir / c.in).string(), "--plan", eqPlan.string(), "-o", (dir / c.out).string() });
        ASSERT_EQ (r.status, 0) << r.err;
        // The report names what was written: a bit depth, or for Vorbis (which has none) the encoding.
        const auto wrote = "Wrote " + (dir / c.out).string() + " (";
        const bool vorbis = fs::path (c.out).extension() == ".ogg";
        const auto depth = vorbis ? std::string ("Ogg Vorbis, quality 9") : std::to_string (c.expectBits) + "-bit";
        // An Ogg output is checked for its quality text even though its `expectBits` is 0. The row
        // that reads Ogg and writes WAV is left out, as no depth is laid down for it.
        if (vorbis || c.expectBits > 0)
        {
            EXPECT_NE (r.out.find (wrote + depth), std::string::npos) << r.out;
        }
        const auto out = readAudio (dir / c.out);
        EXPECT_EQ (out.rate, c.rate);
        EXPECT_EQ ((int) out.channels.size(), c.channels);
        if (c.expectBits > 0)
        {
            EXPECT_EQ (out.bits, c.expectBits);
            EXPECT_EQ (out.length(), signal[0].size());
        }
        // Rows reuse names such as a.flac and b.flac. Removing both files keeps an output left by
        // an earlier row from passing for this one's.
        fs::remove (dir / c.in);
        fs::remove (dir / c.out);
    }
}

// Uses a dip instead of a bump, so the report must say "too quiet" and the lowest deviation in the
// CSV must lie near 2 kHz.
TEST_F (CliTest, AnalyseWritesTheBandsAsCsv)
{
    const auto input = dir / "pink.wav";
    writeAudio (input, pinkWithBump (48000.0, 4.0, 2000.0, -6.0), 48000.0, 16);
    const auto r = runInProcess ({ "analyse", input.string(), "--csv", (dir / "bands.csv").string(), "--target", "Pink",
                                   "--forgiveness", "1.5", "--average", "3" });
    ASSERT_EQ (r.status, 0) << r.err;
    EXPECT_NE (r.out.find ("dB from Pink"), std::string::npos) << r.out;
    EXPECT_NE (r.out.find ("(too quiet)"), std::string::npos) << r.out;

    std::istringstream csv (readText (dir / "bands.csv"));
    std::string line;
    std::getline (csv, line);
    EXPECT_EQ (line, "band,centre_hz,measured_db,target_db,deviation_db");
    int rows = 0;
    double deepest = 0.0, deepestHz = 0.0;
    while (std::getline (csv, line))
    {
        double band, hz, measured, target, deviation;
        // All five columns have to parse as numbers. A short or malformed row stops the test
        // before unset variables are used.
        ASSERT_EQ (std::sscanf (line.c_str(), "%lf,%lf,%lf,%lf,%lf", &band, &hz, &measured, &target, &deviation), 5)
            << line;
        // The columns are checked against each other: deviation is measured minus target. The
        // small tolerance leaves room for the rounding of the printed figures.
        EXPECT_NEAR (deviation, measured - target, 0.011);
        // Starts from 0, so only bands below the target count. If there were none, `deepestHz`
        // would stay 0, its logarithm would be minus infinity and the last check would fail as
        // well.
        if (deviation < deepest)
        {
            deepest = deviation;
            deepestHz = hz;
        }
        ++rows;
    }
    EXPECT_EQ (rows, corvanel::numSpectrumBands);
    EXPECT_LT (deepest, -3.0);
    // The distance is taken in octaves, since bands are spaced by ratio rather than by hertz. A
    // limit of 0.35 octave accepts a lowest band between about 1570 and 2550 Hz.
    EXPECT_NEAR (std::log2 (deepestHz / 2000.0), 0.0, 0.35);
}

TEST_F (CliTest, TargetSavesALearnedCurveThePluginCanList)
{
    const auto input = dir / "ref.wav";
    writeAudio (input, pinkWithBump (44100.0, 7.0, 150.0, 5.0), 44100.0, 16);

    // The name carries spaces, a slash and an exclamation mark on purpose. What remains after
    // cleaning, "MyVoice", has to be used in the message, the file name and the library entry
    // alike.
    const auto r = runProgram ({ "target", input.string(), "--name", " My/Voice! " }, dir);
    ASSERT_EQ (r.status, 0) << r.err;
    EXPECT_NE (r.out.find ("Saved as MyVoice"), std::string::npos) << r.out;

    const auto folder = dir / "home" / "config" / "Quenmoor Audio" / "Targets";
    // The library code inside the test has to arrive at the same folder that the separate program
    // wrote to; the lookups by name further down rely on it.
    EXPECT_EQ (corvanel::TargetLibrary::folder(), folder);
    const auto text = readText (folder / "MyVoice.target");
    // `rfind` with position 0 can match only at the very start, so this tests for a prefix without
    // searching the rest of the text.
    ASSERT_EQ (text.rfind ("music\r\n", 0), 0u) << text;
    ASSERT_GE (text.size(), 4u);
    EXPECT_EQ (text.substr (text.size() - 2), "\r\n");

    const auto entries = corvanel::TargetLibrary::list (folder);
    ASSERT_EQ (entries.size(), 1u);
    EXPECT_EQ (entries[0].name, "MyVoice");
    EXPECT_FALSE (entries[0].speech);
    // Stops on a wrong count because the code below takes the last point, which an empty curve
    // would not have.
    ASSERT_EQ (entries[0].curve.points.size(), 60u);
    // Line 2 is exactly the curve's text form, and the curve is levelled over 200 Hz to 4 kHz with the bump kept.
    EXPECT_EQ (text, "music\r\n" + corvanel::curveToString (entries[0].curve) + "\r\n");
    EXPECT_NEAR (entries[0].curve.points.back().first, 18245.0f, 1.0f);
    // The impossible level of -100 dB stands until a point near 150 Hz is found, so a curve
    // without one fails the bump check rather than passing by accident.
    float at150 = -100.0f, mean = 0.0f;
    int count = 0;
    for (const auto& [f, db] : entries[0].curve.points)
    {
        // Accepts a point within 0.09 octave of 150 Hz, which is roughly 141 to 160 Hz.
        if (std::abs (std::log2 (f / 150.0f)) < 0.09f)
            at150 = db;
        if (corvanel::inAnchorRange (f))
        {
            mean += db;
            ++count;
        }
    }
    // Levelling is checked as a mean close to 0 dB over the anchor range. Were no point inside
    // that range, 0/0 would give NaN, and the comparison would fail too.
    EXPECT_NEAR (mean / (float) count, 0.0f, 0.6f);
    EXPECT_GT (at150, 2.5f);

    // The saved name works as a target, and Speech saves go into the Speech menu.
    const auto byName = runInProcess ({ "analyse", input.string(), "--target", "MyVoice" });
    ASSERT_EQ (byName.status, 0) << byName.err;
    EXPECT_NE (byName.out.find ("ON TARGET"), std::string::npos) << byName.out;
    const auto byPath = runInProcess ({ "analyse", input.string(), "--target", (folder / "MyVoice.target").string() });
    EXPECT_EQ (byPath.status, 0) << byPath.err;

    ASSERT_EQ (runInProcess ({ "target", input.string(), "--name", "Booth", "--mode", "speech" }).status, 0);
    EXPECT_EQ (readText (folder / "Booth.target").rfind ("speech\r\n", 0), 0u);
    // With one target saved per mode, a count of 1 in both lists shows that neither mode's target
    // turns up in the other's list.
    EXPECT_EQ (corvanel::TargetLibrary::listForMode (folder, true).size(), 1u);
    EXPECT_EQ (corvanel::TargetLibrary::listForMode (folder, false).size(), 1u);

    // Only the two targets: no temporary file is left in the folder.
    EXPECT_EQ (std::distance (fs::directory_iterator (folder), fs::directory_iterator()), 2);
}

// Every way to get it wrong: one sentence, the right status, the input untouched and nothing written.
TEST_F (CliTest, ErrorsSayWhatIsWrongAndWriteNothing)
{
    const auto input = (dir / "in.wav").string();
    writeAudio (input, pinkWithBump (44100.0, 4.0, 0.0, 0.0), 44100.0, 16);
    // At 1.5 s this file is readable but shorter than the three seconds `learn` asks for, so its
    // rows fail on length and not on format.
    const auto shortInput = (dir / "short.wav").string();
    writeAudio (shortInput, pinkWithBump (44100.0, 1.5, 0.0, 0.0), 44100.0, 16);
    const auto silent = (dir / "silent.wav").string();
    writeAudio (silent, { std::vector<float> (44100, 0.0f) }, 44100.0, 16);
    std::ofstream (dir / "text.wav") << "this is not audio";
    std::ofstream (dir / "junk.txt") << "hello";
    fs::create_directories (dir / "empty");
    // A default plan is still a valid plan file. The `export` rows that use it therefore fail
    // because of their options and not because of the plan's contents.
    corvanel::Plan empty;
    std::ofstream (dir / "plan.txt") << corvanel::planToString (empty) << "\n";

    const auto out = (dir / "out.wav").string();
    const auto plan = (dir / "plan.txt").string();
    // The folder "nowhere" is not created by this test, so the path serves both as an output that
    // cannot be opened and as a value for --out-dir in rows that must fail earlier.
    const auto missingFolder = (dir / "nowhere" / "out.wav").string();

    // A command line, the exit status and a fragment of the message. The rows fix the split
    // between 2, as for an unknown option, and 1, as for a missing or silent file. An unknown name
    // gives 2 after --target but 1 after --export, so the split cannot be inferred from the
    // wording alone.
    struct Case
    {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        { {}, 2, "Name a command" },
        { { "mix" }, 2, "Unknown command \"mix\"" },
        { { "analyse" }, 2, "needs an audio file" },
        { { "analyse", input, "--colour", "red" }, 2, "Unknown option --colour" },
        { { "analyse", input, "--mode" }, 2, "--mode needs a value" },
        { { "analyse", input, "--mode", "jazz" }, 2, "music or speech" },
        { { "analyse", input, "--forgiveness", "2" }, 2, "1.5, 3, 4.5 or 6" },
        { { "analyse", input, "--average", "7" }, 2, "off, 3, 5 or 10" },
        { { "analyse", input, "--target", "Nonesuch" }, 2, "Unknown target \"Nonesuch\"" },
        { { "target", input, "--curve", "c.txt", "--name", "x" }, 2, "one at a time" },
        { { "target", "--name", "x" }, 2, "target needs audio files, --curve FILE or --export NAME" },
        { { "target", input, input, "--name", "x", "--combine", "mode" }, 2, "median or mean" },
        { { "target", input, input, "--name", "x", "--from", "1" }, 2, "references are heard whole" },
        { { "target", "--export", "Warm" }, 2, "both --export NAME and --curve-out" },
        { { "export", plan, "-o", out }, 2, "--format apo, ir or pipewire" },
        { { "export", plan, "--format", "apo" }, 2, "needs an output file" },
        { { "export", plan, "--format", "ir", "-o", (dir / "ir.txt").string() }, 2, "name it .wav" },
        { { "export", plan, "--format", "apo", "--linear-phase", "-o", out }, 2, "concerns the impulse response" },
        { { "export", plan, "--format", "ir", "--rate", "8000", "-o", out }, 2, "from 22050 to 192000" },
        { { "export", plan, plan, "--format", "apo", "-o", out }, 2, "takes one plan file" },
        { { "learn", input, input, "-o", out }, 2, "with --out-dir, not -o" },
        { { "learn", input, input }, 2, "give --out-dir" },
        { { "analyse", input, input, "--csv", "bands.csv" }, 2, "give --out-dir" },
        { { "learn", input, "--out-dir", missingFolder, "--plan-out", plan }, 2, "takes the ending" },
        { { "learn", input, "--out-dir", missingFolder, "--jobs", "0" }, 2, "from 1 to 256" },
        { { "learn", input, "--out-dir", missingFolder, "--jobs", "1.5" }, 2, "whole number" },
        { { "learn", input, "--out-dir", missingFolder, "--from", "1" }, 2, "each one is heard whole" },
        { { "apply", input, input, "--out-dir", missingFolder }, 2, "needs a plan" },
        { { "analyse", input, "--csv", input }, 2, "is the input file" },
        { { "learn", input }, 2, "needs an output file" },
        { { "learn", input, "-o", input }, 2, "is the input file" },
        { { "learn", input, "-o", (dir / "out.mp3").string() }, 2, "name the output .wav" },
        { { "learn", input, "-o", out, "--strength", "150" }, 2, "from 0 to 100" },
        { { "learn", input, "-o", out, "--strength", "lots" }, 2, "from 0 to 100" },
        { { "learn", input, "-o", out, "--from", "60" }, 2, "past the end" },
        { { "learn", input, "-o", out, "--no-eq=1" }, 2, "takes no value" },
        { { "learn", input, "-o", out, "--plan-out", out }, 2, "cannot be the same file" },
        { { "apply", input, "-o", out }, 2, "needs a plan" },
        { { "target", input }, 2, "needs a name" },
        { { "target", input, "--name", "///" }, 2, "no usable characters" },
        { { "analyse", (dir / "missing.wav").string() }, 1, "does not exist" },
        { { "analyse", (dir / "text.wav").string() }, 1, "is not an audio file" },
        { { "analyse", (dir / "empty").string() }, 1, "holds no audio files" },
        { { "analyse", silent }, 1, "is silent" },
        { { "learn", shortInput, "-o", out }, 1, "at least three seconds" },
        { { "learn", input, "-o", missingFolder }, 1, "does not exist" },
        { { "apply", input, "--plan", (dir / "none.txt").string(), "-o", out }, 1, "does not exist" },
        { { "apply", input, "--plan", (dir / "junk.txt").string(), "-o", out }, 1, "does not hold a plan" },
        { { "export", (dir / "junk.txt").string(), "--format", "apo", "-o", out }, 1, "does not hold a plan" },
        { { "target", "--curve", (dir / "junk.txt").string(), "--name", "x" }, 1, "junk.txt\": it holds 0 points" },
        { { "target", "--export", "Nonesuch", "--curve-out", (dir / "n.csv").string() }, 1, "no saved or built-in" },
        { { "analyse", input, "--target", (dir / "junk.txt.target").string() }, 1, "does not exist" },
        { { "analyse", input, "--picture", (dir / "graph.jpg").string() }, 2, "name the picture .png" },
        { { "analyse", input, "--picture", (dir / "graph.png").string(), "--scale", "3" }, 2, "from 1 to 2.5" },
        { { "analyse", input, "--picture", (dir / "graph.png").string(), "--scale", "0.5" }, 2, "from 1 to 2.5" },
        { { "analyse", input, "--picture", (dir / "graph.png").string(), "--scale", "big" }, 2, "from 1 to 2.5" },
        { { "analyse", input, "--scale", "2" }, 2, "give --picture" },
        { { "learn", input, "-o", out, "--dark" }, 2, "give --picture" },
        { { "analyse", input, "--picture", "" }, 2, "needs a file name" },
        { { "analyse", input, "--picture", dir.string() + "/" }, 2, "name the picture .png" },
        { { "learn", input, "-o", out, "--picture", out }, 2, "name the picture .png" },
        { { "learn", input, "-o", out, "--plan-out", (dir / "g.png").string(), "--picture", (dir / "g.png").string() },
          2,
          "cannot be the same file" },
        { { "apply", input, "--plan", plan, "-o", out, "--picture", (dir / "graph.png").string() },
          2,
          "Unknown option --picture" },
        { { "analyse", input, "--picture", (dir / "nowhere" / "graph.png").string() }, 1, "does not exist" },
        { { "analyse", silent, "--picture", (dir / "graph.png").string() }, 1, "is silent" },
        { { "learn", shortInput, "-o", out, "--picture", (dir / "graph.png").string() }, 1, "at least three seconds" },
    };

    // Both snapshots are taken after the last input is written; a file created later would show up
    // as a difference in the first row.
    const auto inputBytes = readText (input);
    const auto before = listing();
    for (const auto& c : cases)
    {
        std::string line;
        for (const auto& a : c.args)
            line += a + " ";
        SCOPED_TRACE (line);
        const auto r = runProgram (c.args, dir);
        EXPECT_EQ (r.status, c.status);
        EXPECT_NE (r.err.find (c.message), std::string::npos) << r.err;
        // One sentence on one line.
        EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // With status 2 nothing may reach standard output. With status 1 the run may already have
        // printed something before it met the problem, so output is allowed there.
        EXPECT_TRUE (r.out.empty() || c.status == 1) << r.out;
        // Compared after each row rather than once at the end, so the trace names the command line
        // that left a file behind.
        EXPECT_EQ (listing(), before);
    }
    EXPECT_EQ (readText (input), inputBytes);
}

// The demo runs quickly and improves both of its examples.
TEST_F (CliTest, DemoFindsAndFixesItsFaults)
{
    const auto r = runInProcess ({ "demo", (dir / "demo").string() });
    ASSERT_EQ (r.status, 0) << r.err;
    // The demo has to leave an input, an output, a plan and a graph for each of its two examples.
    for (const char* name : { "music-input.wav", "music-output.wav", "music-plan.txt", "music-graph.png",
                              "speech-input.wav", "speech-output.wav", "speech-plan.txt", "speech-graph.png" })
        EXPECT_TRUE (fs::is_regular_file (dir / "demo" / name)) << name;

    const auto music = r.out.find ("  music: ");
    const auto speech = r.out.find ("  speech: ");
    ASSERT_NE (music, std::string::npos) << r.out;
    ASSERT_NE (speech, std::string::npos) << r.out;
    for (const auto at : { music, speech })
    {
        const auto firstPm = r.out.find ("\xC2\xB1", at);
        // The two bytes are the plus-minus sign in UTF-8, hence the step of 2 to get past it.
        // After each heading the first sign precedes the distance before correction and the second
        // the distance after.
        const auto secondPm = r.out.find ("\xC2\xB1", firstPm + 2);
        // `atof` stops at the first character that cannot belong to the number, so "4.2 dB" reads
        // as 4.2 and the rest of the report is ignored.
        const double before = std::atof (r.out.c_str() + firstPm + 2);
        const double after = std::atof (r.out.c_str() + secondPm + 2);
        EXPECT_LT (after, before) << r.out;
    }
    EXPECT_NE (planFile (dir / "demo" / "speech-plan.txt").lowCutHz, 0.0f);
}

// The window's graph as a picture, drawn without a display: the size its scale asks for, PNG, written whole.
TEST_F (CliTest, PictureOfTheGraph)
{
    const auto input = (dir / "bump.wav").string();
    writeAudio (input, pinkWithBump (44100.0, 6.0, 400.0, 6.0), 44100.0, 16);
    const auto inputBytes = readText (input);

    // A command line, the picture it should write and that picture's size in pixels. At scale 1
    // the picture is 1100 by 640, so 2.5 gives 2750 by 1600 and 1.5 gives 1650 by 960.
    const struct
    {
        std::vector<std::string> args;
        const char* picture;
        int width, height;
    } cases[] = {
        { { "analyse", input, "--picture", (dir / "a.png").string() }, "a.png", 1100, 640 },
        { { "analyse", input, "--picture", (dir / "b.png").string(), "--scale", "2.5", "--dark" },
          "b.png",
          2750,
          1600 },
        { { "learn", input, "-o", (dir / "fixed.wav").string(), "--picture", (dir / "c.png").string(), "--scale",
            "1.5" },
          "c.png",
          1650,
          960 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.picture);
        // No display at all: the picture is drawn into an image.
        const auto r = runProgram (c.args, dir, "env -u DISPLAY -u WAYLAND_DISPLAY");
        ASSERT_EQ (r.status, 0) << r.err;
        EXPECT_NE (r.out.find ("Wrote " + (dir / c.picture).string()), std::string::npos) << r.out;
        const auto image = juce::ImageFileFormat::loadFrom (juce::File (juce::String ((dir / c.picture).string())));
        // An image that failed to load has no pixels, so the test stops here before its size is
        // compared.
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
        // A PNG file starts with one non-text byte followed by the letters "PNG", which is why the
        // comparison skips the first byte.
        EXPECT_EQ (readText (dir / c.picture).substr (1, 3), "PNG");
    }
    EXPECT_EQ (readText (input), inputBytes);

    // Without the window's controls the picture writes into its cards what they would show: the target card
    // carries words.
    {
        const auto picture = juce::ImageFileFormat::loadFrom (juce::File (juce::String ((dir / "a.png").string())));
        // A pixel taken as the plain fill to compare against. This position and the area scanned
        // below are pixel coordinates at scale 1, so they suit a.png and would miss the card in
        // the scaled pictures.
        const auto fill = picture.getPixelAt (600, 75);
        int strongest = 0;
        // Scans an area 200 pixels wide and 26 high and keeps the largest difference from the fill
        // in any one colour channel. Text gives strong differences, while an empty card would stay
        // close to the fill.
        for (int y = 80; y < 106; ++y)
            for (int x = 50; x < 250; ++x)
            {
                const auto c = picture.getPixelAt (x, y);
                strongest =
                    std::max ({ strongest, std::abs (c.getRed() - fill.getRed()),
                                std::abs (c.getGreen() - fill.getGreen()), std::abs (c.getBlue() - fill.getBlue()) });
            }
        EXPECT_GT (strongest, 100) << "the target card is empty";
    }

    // Dark and light differ where the background is.
    const auto light = juce::ImageFileFormat::loadFrom (juce::File (juce::String ((dir / "a.png").string())));
    const auto dark = juce::ImageFileFormat::loadFrom (juce::File (juce::String ((dir / "b.png").string())));
    // The pixel near the corner lies on the background in both pictures, although b.png is 2.5
    // times as large. Brightness runs from 0 to 1, so the two limits leave a wide gap between the
    // themes.
    EXPECT_GT (light.getPixelAt (5, 5).getBrightness(), 0.8f);
    EXPECT_LT (dark.getPixelAt (5, 5).getBrightness(), 0.2f);

    // Nothing but the outputs is left behind: no temporary files.
    for (const auto& entry : fs::directory_iterator (dir))
        EXPECT_EQ (entry.path().filename().string().find (".part"), std::string::npos) << entry.path();

    // An existing picture is replaced only once the new one is complete: a run that fails after it began keeps the
    // old one and leaves no temporary file.
    const auto silent = (dir / "silent.wav").string();
    // Silence is used because the file opens normally and the command fails only when it comes to
    // the audio. It is written before the listing is taken, so it does not count as a change.
    writeAudio (silent, { std::vector<float> (44100, 0.0f) }, 44100.0, 16);
    const auto old = readText (dir / "a.png");
    const auto before = listing();
    const auto failed = runInProcess ({ "analyse", silent, "--picture", (dir / "a.png").string() });
    EXPECT_EQ (failed.status, 1);
    EXPECT_EQ (readText (dir / "a.png"), old);
    EXPECT_EQ (listing(), before);
}

namespace
{
// Appends the lowest `bytes` bytes of the value, least significant first, whatever the byte order
// of the machine: 44100 is 0xAC44, so two bytes give 0x44, 0xAC. Higher bits are dropped. `bytes`
// may be at most 8, since a larger count would shift by 64 bits or more.
void appendLittleEndian (std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += (char) ((value >> (8 * i)) & 0xff);
}

/** A WAV file written byte by byte, so that its header can say what a damaged file's header says: the canonical
    44-byte header, 16-bit or 32-bit float samples, and the RIFF and data lengths as given (else as they should be). */
std::string wavBytes (const std::vector<std::vector<float>>& channels, int rate, bool floating,
                      std::optional<std::uint32_t> dataSize = {}, std::optional<std::uint32_t> riffSize = {})
{
    const int sampleBytes = floating ? 4 : 2;
    std::string samples;
    // Frames on the outside and channels on the inside, because WAV interleaves its samples: left
    // 0, right 0, left 1, right 1.
    for (size_t i = 0; i < channels[0].size(); ++i)
        for (const auto& channel : channels)
        {
            if (floating)
            {
                // Copies the float's bit pattern unchanged, so NaN and infinity reach the file as
                // they are.
                std::uint32_t bits = 0;
                std::memcpy (&bits, &channel[i], 4);
                appendLittleEndian (samples, bits, 4);
            }
            else
            {
                // Clamping comes first so that the scaled value fits in 16 bits. 0.25 becomes
                // 8191.75 and rounds to 8192, while -1 becomes -32767.
                const auto value = (std::int16_t) std::lround (std::clamp (channel[i], -1.0f, 1.0f) * 32767.0f);
                appendLittleEndian (samples, (std::uint16_t) value, 2);
            }
        }

    const auto frameBytes = (std::uint32_t) (channels.size() * (size_t) sampleBytes);
    const auto dataLength = dataSize.value_or ((std::uint32_t) samples.size());
    std::string out = "RIFF";
    // The RIFF length counts what follows its own field: 4 bytes for "WAVE", 24 for the format
    // chunk and 8 for the data chunk's header make 36, and the samples come on top.
    appendLittleEndian (out, riffSize.value_or (36 + dataLength), 4);
    out += "WAVEfmt ";
    appendLittleEndian (out, 16, 4);
    // In a WAV header, format code 3 stands for floating-point samples and 1 for integer PCM.
    appendLittleEndian (out, floating ? 3 : 1, 2);
    appendLittleEndian (out, channels.size(), 2);
    appendLittleEndian (out, (std::uint32_t) rate, 4);
    appendLittleEndian (out, (std::uint32_t) rate * frameBytes, 4);
    appendLittleEndian (out, frameBytes, 2);
    appendLittleEndian (out, (std::uint64_t) sampleBytes * 8, 2);
    out += "data";
    appendLittleEndian (out, dataLength, 4);
    return out + samples;
}

/** The same file in the RF64 layout (the header's lengths in a ds64 chunk, 0xFFFFFFFF in the 32-bit fields), its
    data length as given. */
std::string asRf64 (const std::string& wav, std::uint64_t dataSize)
{
    const auto fmtChunk = wav.substr (12, 24);
    const auto samples = wav.substr (44);
    std::string ds64 = "ds64";
    // The chunk's 28 bytes are two 8-byte lengths, an 8-byte sample count and a 4-byte table
    // length; the last two are left at 0.
    appendLittleEndian (ds64, 28, 4);
    // Adds up what follows the first eight bytes: "WAVE" with 4, the whole ds64 chunk with 36, the
    // format chunk, the data header with 8, and the claimed samples.
    appendLittleEndian (ds64, 4 + 36 + fmtChunk.size() + 8 + dataSize, 8);
    appendLittleEndian (ds64, dataSize, 8);
    appendLittleEndian (ds64, 0, 8);
    appendLittleEndian (ds64, 0, 4);
    std::string out = "RF64";
    appendLittleEndian (out, 0xffffffffu, 4);
    out += "WAVE" + ds64 + fmtChunk + "data";
    appendLittleEndian (out, 0xffffffffu, 4);
    return out + samples;
}

void writeBytes (const fs::path& path, const std::string& bytes)
{
    std::ofstream (path, std::ios::binary) << bytes;
}

// A NaN or infinity printed as a number ("nan", "-nan", "inf"), not the words of a message.
bool printsNonFinite (const std::string& text)
{
    // The search is case-sensitive and wants a non-letter, or the end of the text, on both sides.
    // "-nan" and "inf dB" match, while "information" and the tool's own "(NaN or infinity)" do
    // not.
    static const std::regex number ("(^|[^A-Za-z])-?(nan|inf)([^A-Za-z]|$)");
    return std::regex_search (text, number);
}
} // namespace

/** Damaged and unusual input, as a new user meets it: every row checks the exit status, the message, what was
    written (only the output, with exactly the frames the input holds, all finite; or nothing) and that no input
    changed. */
TEST_F (CliTest, DamagedAndUnusualInput)
{
    constexpr int rate = 44100;
    const auto pink = pinkWithBump (rate, 4.0, 0.0, 0.0);
    // Returns a shortened copy of the pink noise and leaves the original whole. The length asked
    // for should stay within its 4 seconds, as resizing beyond that would add silence.
    const auto second = [&] (double seconds)
    {
        auto cut = pink;
        for (auto& c : cut)
            c.resize ((size_t) (seconds * rate));
        return cut;
    };

    writeBytes (dir / "pink.wav", wavBytes (pink, rate, false));
    // Cut short after one second; the header still claims ten.
    writeBytes (dir / "truncated.wav", wavBytes (second (1.0), rate, false, 10 * rate * 4));
    // Left unfinished by a streaming recorder, or by one that was cut off before it could write the lengths.
    writeBytes (dir / "streamed.wav", wavBytes (pink, rate, false, 0xffffffffu, 0xffffffffu));
    writeBytes (dir / "zero-length.wav", wavBytes (pink, rate, false, 0, 0));
    writeBytes (dir / "rf64-truncated.wav", asRf64 (wavBytes (second (1.0), rate, false), 10 * rate * 4));
    // A chunk after the samples is not audio: the header's length holds when the file has that much.
    writeBytes (dir / "trailing-chunk.wav", wavBytes (pink, rate, false, {}, 36 + 4 * rate * 4 + 14) + "LIST" +
                                                std::string ("\x06\0\0\0INFOab", 10));

    auto withNaN = pink;
    // Fifty NaNs per channel and one infinity in each make the 102 that the message must report:
    // samples are counted, not frames. The second channel's run starts 7 samples later, so some
    // frames are bad in one channel only.
    for (size_t i = 0; i < 50; ++i)
    {
        withNaN[0][2 * rate + i] = std::numeric_limits<float>::quiet_NaN();
        withNaN[1][2 * rate + 7 + i] = std::numeric_limits<float>::quiet_NaN();
    }
    withNaN[0][3 * rate] = std::numeric_limits<float>::infinity();
    withNaN[1][3 * rate + 1] = -std::numeric_limits<float>::infinity();
    writeBytes (dir / "not-a-number.wav", wavBytes (withNaN, rate, true));

    // A second of samples near 1e30, then ordinary audio.
    auto huge = pinkWithBump (rate, 5.0, 0.0, 0.0);
    for (auto& c : huge)
        for (size_t i = 0; i < (size_t) rate; ++i)
            c[i] *= 1.0e31f;
    writeBytes (dir / "huge.wav", wavBytes (huge, rate, true));

    writeBytes (dir / "dc.wav", wavBytes ({ std::vector<float> (4 * rate, 0.25f) }, rate, false));
    writeBytes (dir / "short.wav", wavBytes (second (0.02), rate, false));

    corvanel::Plan eq;
    eq.eq[0] = corvanel::EqBand{ true, 1000.0f, 3.0f, 1.0f };
    writeBytes (dir / "eq.txt", corvanel::planToString (eq) + "\n");
    // The same plan as in eq.txt, but with a UTF-8 byte-order mark in front and a Windows line
    // ending, as some editors save text. It must still read as a plan with one EQ move.
    writeBytes (dir / "bom-plan.txt", "\xEF\xBB\xBF" + corvanel::planToString (eq) + "\r\n");
    writeBytes (dir / "two-pieces.txt", "1|2\n");
    std::string endless;
    // Fills 20 MB with plan-like pieces and no line break, so reading just the first line would
    // not keep the amount small.
    while (endless.size() < 20u * 1024 * 1024)
        endless += "1|";
    writeBytes (dir / "endless.txt", endless);
    // The first line is that of a genuine target, so the file has to be refused for its size and
    // not for its opening.
    writeBytes (dir / "endless.target", "music\r\n" + std::string (1024 * 1024, ';') + "\r\n");

    // A target made outside the product under a name with a character that names are cleaned of, beside the
    // target its cleaned name would give.
    const auto targets = dir / "home" / "config" / "Quenmoor Audio" / "Targets";
    fs::create_directories (targets);
    writeBytes (targets / "Caf\xC3\xA9.target", "music\r\n20,12;20000,-12;\r\n");
    writeBytes (targets / "Caf.target", "music\r\n20,0;20000,0;\r\n");

    const auto path = [&] (const char* name) { return (dir / name).string(); };
    const auto out = path ("out.wav");
    // Builds the command line shared by many rows. They all write to the same out.wav, which is
    // why the loop removes it after each row.
    const auto apply = [&] (const char* input, const char* plan)
    { return std::vector<std::string>{ "apply", path (input), "--plan", path (plan), "-o", out }; };

    // How a row is run: through the built program, through it with the home variables unset, or
    // inside the test process under a locale with a decimal comma.
    enum class Run
    {
        program,
        noHome,
        commaLocale
    };
    // One input and what must come of it. `message` may appear in either stream, since warnings on
    // a successful run are looked for the same way as errors. The last two fields have defaults,
    // so ordinary rows can leave them out.
    struct Row
    {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* message; // in standard error or output
        size_t outputFrames; // of out.wav; 0 when nothing may be written
        Run run = Run::program;
        const char* absent = nullptr; // in neither
    };
    const Row rows[] = {
        { "truncated", apply ("truncated.wav", "eq.txt"), 0,
          "says its audio lasts 0:10.0, but the file holds only 0:01.0", (size_t) rate },
        { "data length 0xFFFFFFFF", apply ("streamed.wav", "eq.txt"), 0, "leaves the length of its audio open",
          (size_t) (4 * rate) },
        { "data length 0", apply ("zero-length.wav", "eq.txt"), 0,
          "says it holds no audio, but 0:04.0 of audio follow it", (size_t) (4 * rate) },
        { "RF64 truncated", apply ("rf64-truncated.wav", "eq.txt"), 0,
          "says its audio lasts 0:10.0, but the file holds only 0:01.0", (size_t) rate },
        { "chunk after the samples", apply ("trailing-chunk.wav", "eq.txt"), 0, "16-bit WAV file, 0:04.0)",
          (size_t) (4 * rate), Run::program, "header" },
        { "NaN and infinite samples", apply ("not-a-number.wav", "eq.txt"), 0,
          "holds 102 samples that are not numbers (NaN or infinity); they read as silence.", (size_t) (4 * rate) },
        { "huge samples", { "analyse", path ("huge.wav") }, 0, "dB from Balanced", 0 },
        // Only the step from silence into the offset, at the start, is sound.
        { "DC only", { "learn", path ("dc.wav"), "-o", out }, 1, "Learn heard only 0.1 s of sound", 0 },
        { "20 ms", { "analyse", path ("short.wav") }, 1, "is too short to measure: it lasts 20 ms", 0 },
        { "plan with a byte-order mark", apply ("pink.wav", "bom-plan.txt"), 0, "Plan: 1 EQ move",
          (size_t) (4 * rate) },
        { "plan \"1|2\"", apply ("pink.wav", "two-pieces.txt"), 1, "does not hold a plan", 0 },
        { "20 MB plan", apply ("pink.wav", "endless.txt"), 1, "is too large to be a plan", 0 },
        { "1 MB target file",
          { "analyse", path ("pink.wav"), "--target", path ("endless.target") },
          1,
          "is too large to be a target file",
          0 },
        { "non-ASCII target name",
          { "analyse", path ("pink.wav"), "--target", "Caf\xC3\xA9" },
          0,
          "dB from Caf\xC3\xA9\n",
          0 },
        { "the target its cleaned name gives",
          { "analyse", path ("pink.wav"), "--target", "Caf" },
          0,
          "dB from Caf\n",
          0 },
        { "HOME unset",
          { "target", path ("pink.wav"), "--name", "Booth" },
          1,
          "There is no folder for saved targets",
          0,
          Run::noHome },
        { "comma locale",
          { "learn", path ("pink.wav"), "-o", out, "--target", "Pink", "--forgiveness", "4.5", "--strength", "50.5" },
          0,
          "Already on target, within \xC2\xB1"
          "4.5 dB. Nothing to do.",
          (size_t) (4 * rate),
          Run::commaLocale },
    };

    // Keeps the bytes of every file under the folder, including the saved targets in their
    // subfolder, so that a change to any of them is noticed after each row.
    std::map<std::string, std::string> inputs;
    for (const auto& entry : fs::recursive_directory_iterator (dir))
        if (entry.is_regular_file())
            inputs[entry.path().string()] = readText (entry.path());
    const auto before = listing();

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        RunResult r;
        if (row.run == Run::commaLocale)
        {
            // The locale object lives only as long as this block, so the run has to happen inside
            // it. `r` is declared outside, which lets the checks below use the result afterwards.
            const testing_support::ScopedCommaLocale commaLocale;
            ASSERT_TRUE (commaLocale.ok()) << "no locale with a decimal comma could be installed or built";
            r = runInProcess (row.args);
        }
        else
        {
            // A tool that believed a damaged header would run for hours; the time limit turns that into a failure.
            std::string launcher = "timeout 120";
            // Changing to the test folder first means that a file written to a relative path, for
            // want of a home folder, would land where the listing can show it. Both variables go,
            // as either could lead to a settings folder.
            if (row.run == Run::noHome)
                launcher = "cd " + shellQuote (dir.string()) + " && env -u HOME -u XDG_CONFIG_HOME " + launcher;
            r = runProgram (row.args, dir, launcher);
        }

        EXPECT_EQ (r.status, row.status) << r.err;
        EXPECT_NE ((r.err + r.out).find (row.message), std::string::npos) << r.err << r.out;
        EXPECT_FALSE (printsNonFinite (r.out + r.err)) << r.out << r.err;
        if (row.absent != nullptr)
        {
            EXPECT_EQ ((r.err + r.out).find (row.absent), std::string::npos) << r.err << r.out;
        }
        if (row.status != 0)
        {
            EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << "one sentence: " << r.err;
        }
        if (row.run == Run::commaLocale)
        {
            // Numbers must keep their decimal point under the comma locale: "4,5" in the output
            // would match and fail the row.
            EXPECT_FALSE (std::regex_search (r.out + r.err, std::regex ("[0-9],[0-9]"))) << r.out << r.err;
        }

        // Starts from the listing before the run and adds out.wav only where the row expects
        // output. Sorting puts the new name where the listing would have it, because the two are
        // compared in order.
        auto expected = before;
        if (row.outputFrames > 0)
        {
            expected.push_back ("out.wav");
            std::sort (expected.begin(), expected.end());
            const auto written = readAudio (out);
            EXPECT_EQ (written.length(), row.outputFrames) << "aligned with the input sample for sample";
            for (const auto& channel : written.channels)
                EXPECT_TRUE (std::all_of (channel.begin(), channel.end(), [] (float x) { return std::isfinite (x); }));
        }
        EXPECT_EQ (listing(), expected);
        // Compared inside EXPECT_TRUE so that a failure prints the file's name instead of
        // megabytes of content.
        for (const auto& [file, bytes] : inputs)
            EXPECT_TRUE (readText (file) == bytes) << file << " changed";
        // Removing a file that does not exist does no harm, so rows without output need no special
        // case. Without this step the next row would start with an extra file and its listing
        // would not match.
        fs::remove (out);
    }
}

// The input is decoded ahead in large pieces; whatever stretches are asked for, in whatever order, they hold the
// file's own samples (zeros past its end), and samples that are not numbers are counted once however often read.
TEST_F (CliTest, InputGivesTheFileSamplesForAnyStretchInAnyOrder)
{
    const double rate = 44100.0;
    const int length = 200001; // a few of the reader's pieces and a ragged end
    std::vector<std::vector<float>> channels (2, std::vector<float> ((size_t) length));
    // Random samples make neighbouring positions differ, so a stretch read from the wrong place
    // shows up at once.
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> sample (-0.9f, 0.9f);
    for (auto& c : channels)
        for (auto& v : c)
            v = sample (rng);
    channels[1][70000] = std::numeric_limits<float>::quiet_NaN();
    channels[0][199999] = std::numeric_limits<float>::infinity();

    for (const int bits : { 8, 16, 24, 32 })
    {
        SCOPED_TRACE (bits);
        const auto path = dir / ("stretches-" + std::to_string (bits) + ".wav");
        writeAudio (path, channels, rate, bits);
        // The expected values come from the written file and not from `channels`, because writing
        // at 8 or 16 bits has already rounded the samples.
        const auto reference = readAudio (path);
        ASSERT_EQ (reference.length(), (size_t) length);

        qmz::cli::InputAudio in (path);
        // Holds 70000 frames, the largest stretch requested below; a longer request would need a
        // larger buffer.
        juce::AudioBuffer<float> buffer (2, 70000);
        auto check = [&] (std::int64_t position, int count)
        {
            in.read (buffer, position, count);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < count; ++i)
                {
                    const auto at = (size_t) position + (size_t) i;
                    float want = at < reference.length() ? reference.channels[(size_t) c][at] : 0.0f;
                    if (!std::isfinite (want))
                        want = 0.0f;
                    // A failed ASSERT inside the lambda leaves only the lambda, so each wrong
                    // stretch reports its first mismatch and the test goes on to the next.
                    ASSERT_EQ (buffer.getSample (c, i), want) << "channel " << c << " sample " << at;
                }
        };
        // First the whole file in order, in blocks of 512 with a last one of 321. The same reader
        // then serves the scattered requests, so whatever it kept from this pass is put to the
        // test.
        for (std::int64_t pos = 0; pos < length; pos += 512)
            check (pos, (int) std::min<std::int64_t> (512, length - pos));
        // The stretches cross 65536, jump backwards, overlap and run past the end: 199990 with 512
        // has 11 real samples and then zeros, and 250000 lies wholly beyond the file. Two of them
        // read the infinity at 199999 again, which must not raise the count.
        for (const auto& [position, count] : std::vector<std::pair<std::int64_t, int>>{ { 65530, 13 },
                                                                                        { 3, 1 },
                                                                                        { 199990, 512 },
                                                                                        { 131071, 70000 },
                                                                                        { 0, 65536 },
                                                                                        { 65536, 1 },
                                                                                        { 250000, 100 } })
            check (position, count);

        std::ostringstream notes;
        in.reportNotes (notes);
        // Only the 32-bit file can carry NaN and infinity; the integer depths cannot store them,
        // so those runs must report nothing. The count stays at 2 although one of the samples was
        // read three times.
        EXPECT_EQ (notes.str(), bits == 32 ? "qm-zuvavu: \"" + path.string() +
                                                 "\" holds 2 samples that are not numbers (NaN or infinity); they "
                                                 "read as silence.\n"
                                           : std::string());
    }
}

// The Vorbis encoder guesses the audio before the start from the first samples it is handed, so an Ogg output is
// only the same file run after run, release after release, when the samples reach it as the tool has always handed
// them over: block by block as they leave the chain. A plan that does nothing leaves them as they were read.
TEST_F (CliTest, OggOutputIsTheEncodingOfTheBlocksAsTheyCome)
{
    const double rate = 44100.0;
    writeAudio (dir / "in.wav", pinkWithBump (rate, 3.0, 0.0, 0.0), rate, 32);
    std::ofstream (dir / "nothing.txt") << corvanel::planToString (corvanel::Plan{}) << "\n";
    const auto r = runInProcess ({ "apply", (dir / "in.wav").string(), "--plan", (dir / "nothing.txt").string(), "-o",
                                   (dir / "out.ogg").string() });
    ASSERT_EQ (r.status, 0) << r.err;

    const auto in = readAudio (dir / "in.wav");
    juce::OggVorbisAudioFormat ogg;
    // juce::File expects an absolute path, hence the conversion before the reference file is
    // opened.
    auto stream =
        std::make_unique<juce::FileOutputStream> (juce::File (juce::String (fs::absolute (dir / "ref.ogg").string())));
    ASSERT_TRUE (stream->openedOk());
    // Rate, channels and quality have to match what the tool itself uses, or the two encodings
    // differ from the start. `indexOf` gives -1 for a label it does not find, and `max` turns that
    // into the first quality option.
    std::unique_ptr<juce::AudioFormatWriter> writer (ogg.createWriterFor (
        stream.get(), rate, 2, 16, {}, std::max (0, ogg.getQualityOptions().indexOf ("320 kbps"))));
    ASSERT_NE (writer, nullptr);
    // Once created, the writer owns the stream and deletes it, so the unique pointer has to let
    // go. This comes after the null check, because a failed creation leaves the stream with its
    // caller.
    stream.release();
    // The reference is fed in blocks of 512, since the encoder's result depends on how the first
    // samples are handed over. If the tool's block size changed, this number would have to follow.
    for (size_t pos = 0; pos < in.length(); pos += 512)
    {
        const float* block[] = { in.channels[0].data() + pos, in.channels[1].data() + pos };
        ASSERT_TRUE (writer->writeFromFloatArrays (block, 2, (int) std::min<size_t> (512, in.length() - pos)));
    }
    // Destroying the writer finishes the encoding and closes the file, which has to happen before
    // the pages are read back.
    writer.reset();

    // Page by page, leaving out the stream's serial number (random for every file) and the checksum that covers it.
    auto pages = [] (const fs::path& path)
    {
        const auto bytes = readText (path);
        std::vector<std::string> out;
        for (size_t at = 0; at + 27 <= bytes.size();)
        {
            // The cast to unsigned char comes first because a plain char may be signed, and a
            // length byte of 255 would then count as -1.
            const auto segments = (size_t) (unsigned char) bytes[at + 26];
            size_t body = 0;
            for (size_t s = 0; s < segments && at + 27 + s < bytes.size(); ++s)
                body += (unsigned char) bytes[at + 27 + s];
            auto page = bytes.substr (at, 27 + segments + body);
            // Zeroes the serial number in bytes 14 to 17 and the checksum in bytes 22 to 25. The
            // loop condition guarantees a full 27-byte header, so both ranges lie inside the page.
            std::fill (page.begin() + 14, page.begin() + 18, '\0');
            std::fill (page.begin() + 22, page.begin() + 26, '\0');
            out.push_back (page);
            at += 27 + segments + body;
        }
        return out;
    };
    const auto made = pages (dir / "out.ogg");
    // Makes sure there is a real stream to compare: two files without any pages would otherwise
    // count as equal.
    EXPECT_GT (made.size(), 3u);
    EXPECT_TRUE (made == pages (dir / "ref.ogg"));
}
