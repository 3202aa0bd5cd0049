// What the tool reports beyond the tonal balance: the loudness figures of its inputs and outputs, the JSON document
// that a program reads instead of the prose, and the loudness target that sets the output's level.
#include "CliTestSupport.h"

#include "analysis/Loudness.h"
#include "analysis/Plan.h"
#include "cli/Format.h"
#include "cli/GraphPicture.h"
#include "cli/Json.h"

#include <cmath>
#include <numbers>
#include <set>
#include <tuple>

using namespace clitest;

namespace
{
corvanel::LoudnessReport loudnessOf (const Audio& audio)
{
    return corvanel::measureLoudness (audio.channels, audio.rate);
}

// The number after label in the prose ("Loudness after:  -20.3 LUFS, ..." gives -20.3), NaN when absent.
double numberAfter (const std::string& text, const std::string& label)
{
    const auto at = text.find (label);
    return at == std::string::npos ? std::nan ("") : std::atof (text.c_str() + at + label.size());
}

// Every key of a parsed JSON value, as paths ("files[].before.loudness.range_lu"), arrays' elements merged.
void collectKeys (const juce::var& value, const std::string& path, std::set<std::string>& keys)
{
    if (auto* object = value.getDynamicObject())
        for (const auto& property : object->getProperties())
        {
            const auto name = (path.empty() ? "" : path + ".") + property.name.toString().toStdString();
            keys.insert (name);
            collectKeys (property.value, name, keys);
        }
    else if (const auto* array = value.getArray())
        for (const auto& element : *array)
            collectKeys (element, path + "[]", keys);
}

juce::var parseJson (const std::string& text)
{
    juce::var parsed;
    const auto result = juce::JSON::parse (juce::String::fromUTF8 (text.c_str(), (int) text.size()), parsed);
    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage() << "\n" << text;
    return parsed;
}

// Pink noise scaled to the given integrated loudness.
std::vector<std::vector<float>> pinkAt (double rate, double seconds, double lufs)
{
    auto channels = pinkWithBump (rate, seconds, 0.0, 0.0);
    const auto measured = corvanel::measureLoudness (channels, rate);
    const auto gain = (float) std::pow (10.0, (lufs - *measured.integrated) / 20.0);
    for (auto& channel : channels)
        for (auto& x : channel)
            x *= gain;
    return channels;
}
} // namespace

// The figures the tool prints are those of the file it read and of the file it wrote, at both common rates.
TEST_F (CliTest, LoudnessFiguresAreThoseOfTheInputAndTheWrittenOutput)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        // EBU Tech 3341's first case: a stereo 1 kHz sine at -23 dBFS reads -23.0 LUFS, its peaks -23 dBFS.
        const int n = (int) (rate * 6.0);
        std::vector<float> sine ((size_t) n);
        for (int i = 0; i < n; ++i)
            sine[(size_t) i] =
                (float) (std::pow (10.0, -23.0 / 20.0) * std::sin (2.0 * std::numbers::pi * 1000.0 * i / rate));
        const auto tone = dir / "tone.wav";
        writeAudio (tone, { sine, sine }, rate, 24);
        const auto analysed = runInProcess ({ "analyse", tone.string() });
        ASSERT_EQ (analysed.status, 0) << analysed.err;
        EXPECT_NEAR (numberAfter (analysed.out, "Loudness: "), -23.0, 0.051) << analysed.out;
        EXPECT_NEAR (numberAfter (analysed.out, "sample peak "), -23.0, 0.051) << analysed.out;
        EXPECT_NEAR (numberAfter (analysed.out, "true peak "), -23.0, 0.1) << analysed.out;

        // learn's before and after are the input's and the output's own, whatever the plan did to the level.
        const auto input = dir / "bump.wav";
        writeAudio (input, pinkWithBump (rate, 6.0, 2500.0, 8.0), rate, 24);
        const auto learned = runInProcess ({ "learn", input.string(), "-o", (dir / "out.wav").string() });
        ASSERT_EQ (learned.status, 0) << learned.err;
        const auto in = loudnessOf (readAudio (input)), out = loudnessOf (readAudio (dir / "out.wav"));
        const std::pair<const char*, const corvanel::LoudnessReport*> sides[] = { { "Loudness before: ", &in },
                                                                                  { "Loudness after:  ", &out } };
        for (const auto& [label, report] : sides)
        {
            const auto line = learned.out.substr (learned.out.find (label));
            EXPECT_NEAR (numberAfter (line, label), *report->integrated, 0.051) << learned.out;
            EXPECT_NEAR (numberAfter (line, "range "), report->range, 0.051) << learned.out;
            EXPECT_NEAR (numberAfter (line, "sample peak "), report->samplePeakDb, 0.051) << learned.out;
            EXPECT_NEAR (numberAfter (line, "true peak "), report->truePeakDb, 0.051) << learned.out;
        }
        EXPECT_GT (std::abs (*in.integrated - *out.integrated), 0.2) << "the plan changes the level";
    }
}

TEST_F (CliTest, AHissUnderTheGateHasNoIntegratedLoudness)
{
    // A quiet hiss the analyser still sees, but under the absolute gate.
    const auto channels = pinkAt (48000.0, 4.0, -75.0);
    const auto file = dir / "hiss.wav";
    writeAudio (file, channels, 48000.0, 24);
    const auto r = runInProcess ({ "analyse", file.string(), "--json" });
    ASSERT_EQ (r.status, 0) << r.err;
    EXPECT_NE (r.err.find ("Loudness: below the -70 LUFS gate"), std::string::npos) << r.err;
    const auto doc = parseJson (r.out);
    EXPECT_TRUE (doc["files"][0]["before"]["loudness"]["integrated_lufs"].isVoid()) << r.out;
}

// The JSON document: one per run on standard output, the documented keys and no others, the prose's figures.
TEST_F (CliTest, JsonReportHasTheDocumentedKeysAndTheProseFigures)
{
    const auto input = dir / "bump.wav";
    writeAudio (input, pinkWithBump (48000.0, 6.0, 400.0, 6.0), 48000.0, 24);
    const auto learned = runProgram ({ "learn", input.string(), "-o", (dir / "out.wav").string(), "--plan-out",
                                       (dir / "plan.txt").string(), "--loudness", "-20", "--json" },
                                     dir);
    ASSERT_EQ (learned.status, 0) << learned.err;
    const auto doc = parseJson (learned.out);

    std::set<std::string> keys;
    collectKeys (doc, "", keys);
    const std::set<std::string> loudnessKeys{ "integrated_lufs", "range_lu", "sample_peak_dbfs", "true_peak_dbtp" };
    std::set<std::string> expected{ "tool", "version", "command", "failed", "files" };
    for (const char* key :
         { "input", "format", "channels", "sample_rate", "bits", "frames", "length_seconds", "mode", "mode_detected",
           "target", "forgiveness_db", "before", "after", "plan", "loudness_target", "written", "seconds", "error" })
        expected.insert (std::string ("files[].") + key);
    for (const char* side : { "files[].before", "files[].after" })
    {
        for (const char* key : { "verdict", "distance_db", "problems", "loudness" })
            expected.insert (std::string (side) + "." + key);
        for (const char* key : { "rank", "hz", "db", "octaves", "too_loud" })
            expected.insert (std::string (side) + ".problems[]." + key);
        for (const auto& key : loudnessKeys)
            expected.insert (std::string (side) + ".loudness." + key);
    }
    for (const char* key : { "summary", "message", "text", "eq", "low_cut_hz", "multiband", "suppressor", "de_esser",
                             "eq[].hz", "eq[].gain_db", "eq[].q" })
        expected.insert (std::string ("files[].plan.") + key);
    for (const char* key :
         { "target_lufs", "true_peak_max_dbtp", "gain_db", "reached_lufs", "stopped_at_ceiling", "preset", "limiter" })
        expected.insert (std::string ("files[].loudness_target.") + key);
    // Neither --mode nor --target: the recording chose the mode, and says on what grounds.
    for (const char* key : { "mode", "pause_share", "syllable_swing_db", "reason" })
        expected.insert (std::string ("files[].mode_detected.") + key);
    // The plan's optional moves have their keys too when present.
    const auto plan = doc["files"][0]["plan"];
    if (plan["multiband"].size() > 0)
        for (const char* key : { "band", "gain_db", "dynamic", "threshold_db", "ratio" })
            expected.insert (std::string ("files[].plan.multiband[].") + key);
    if (plan["suppressor"].isObject())
        for (const char* key : { "from_hz", "depth_percent" })
            expected.insert (std::string ("files[].plan.suppressor.") + key);
    if (plan["de_esser"].isObject())
        for (const char* key : { "hz", "depth_db" })
            expected.insert (std::string ("files[].plan.de_esser.") + key);
    EXPECT_EQ (keys, expected);

    // The figures are the prose's, which went to standard error.
    const auto file = doc["files"][0];
    EXPECT_EQ (doc["command"].toString(), "learn");
    EXPECT_EQ ((int) doc["failed"], 0);
    EXPECT_EQ (file["input"].toString().toStdString(), input.string());
    EXPECT_EQ ((int) file["channels"], 2);
    EXPECT_EQ ((int) file["sample_rate"], 48000);
    EXPECT_EQ ((int) file["bits"], 24);
    EXPECT_EQ ((int) file["frames"], 6 * 48000);
    EXPECT_EQ (file["mode"].toString(), "music");
    EXPECT_EQ (file["target"].toString(), "Balanced");
    EXPECT_TRUE (file["error"].isVoid());
    EXPECT_NEAR ((double) file["before"]["distance_db"], distanceAfter (learned.err, "Before: "), 0.051);
    EXPECT_NEAR ((double) file["after"]["distance_db"], distanceAfter (learned.err, "After: "), 0.051);
    EXPECT_NE (learned.err.find ("Before: " + file["before"]["verdict"].toString().toStdString()), std::string::npos);
    EXPECT_NEAR ((double) file["before"]["loudness"]["integrated_lufs"], numberAfter (learned.err, "Loudness before: "),
                 0.051);
    EXPECT_NEAR ((double) file["after"]["loudness"]["integrated_lufs"], numberAfter (learned.err, "Loudness after:  "),
                 0.051);
    EXPECT_EQ (file["plan"]["text"].toString().toStdString() + "\n", readText (dir / "plan.txt"));
    EXPECT_NE (learned.err.find ("Plan: " + file["plan"]["summary"].toString().toStdString()), std::string::npos);
    EXPECT_EQ (file["written"].size(), 2);
    EXPECT_EQ (file["written"][0].toString().toStdString(), (dir / "out.wav").string());
    EXPECT_NEAR ((double) file["loudness_target"]["reached_lufs"], -20.0, 0.1);

    // analyse and apply give the same document shape; analyse has no after and no plan.
    const auto analysed = runProgram ({ "analyse", input.string(), "--json" }, dir);
    ASSERT_EQ (analysed.status, 0) << analysed.err;
    const auto analysedDoc = parseJson (analysed.out);
    EXPECT_TRUE (analysedDoc["files"][0]["after"].isVoid());
    EXPECT_TRUE (analysedDoc["files"][0]["plan"].isVoid());
    EXPECT_EQ (analysedDoc["files"][0]["before"]["verdict"], file["before"]["verdict"]);
    const auto applied = runProgram ({ "apply", input.string(), "--plan", (dir / "plan.txt").string(), "-o",
                                       (dir / "applied.wav").string(), "--json" },
                                     dir);
    ASSERT_EQ (applied.status, 0) << applied.err;
    const auto appliedDoc = parseJson (applied.out);
    EXPECT_EQ (appliedDoc["files"][0]["plan"]["text"], file["plan"]["text"]);
    EXPECT_TRUE (appliedDoc["files"][0]["plan"]["message"].isVoid());
}

// A file that fails still gives one document, with its error, and an odd file name stays valid JSON.
TEST_F (CliTest, JsonReportOfAFailedFileAndOfAnOddName)
{
    const auto damaged = dir / "not \"audio\"\\ at\tall\x01 \xff.wav";
    std::ofstream (damaged) << "this is no audio file";
    const auto r = runProgram ({ "learn", damaged.string(), "-o", (dir / "out.wav").string(), "--json" }, dir);
    EXPECT_EQ (r.status, 1);
    EXPECT_NE (r.err.find ("qm-zuvavu: "), std::string::npos) << r.err;
    const auto doc = parseJson (r.out);
    const auto file = doc["files"][0];
    EXPECT_EQ ((int) doc["failed"], 1);
    EXPECT_FALSE (file["error"].toString().isEmpty()) << r.out;
    EXPECT_TRUE (file["format"].isVoid());
    EXPECT_EQ (file["written"].size(), 0);
    EXPECT_EQ (file["input"].toString(),
               juce::String::fromUTF8 ((dir.string() + "/not \"audio\"\\ at\tall\x01 \\xFF.wav").c_str()));

    // A wrong command line is no file's failure: its error alone.
    const auto usage = runProgram ({ "learn", (dir / "x.wav").string(), "--json" }, dir);
    EXPECT_EQ (usage.status, 2);
    EXPECT_TRUE (usage.out.empty()) << usage.out;

    qmz::cli::JsonWriter j;
    j.beginObject().key ("nan").number (std::nan (""), 1).key ("inf").number (-INFINITY, 1);
    j.key ("zero").number (-0.0001, 2).key ("list").beginArray().endArray().endObject();
    EXPECT_EQ (j.text(), "{\n  \"nan\": null,\n  \"inf\": null,\n  \"zero\": 0.00,\n  \"list\": []\n}\n");
}

// --loudness: one gain to the target, or up to the true-peak ceiling and no further.
TEST_F (CliTest, LoudnessTargetReachesTheTargetOrStopsAtTheCeiling)
{
    // Pink noise at -24 LUFS, whose peaks lie near -10 dBTP: +8 dB takes it to -16 LUFS well under -1 dBTP.
    const auto quiet = dir / "quiet.wav";
    writeAudio (quiet, pinkAt (48000.0, 8.0, -24.0), 48000.0, 24);
    const auto in = loudnessOf (readAudio (quiet));
    ASSERT_NEAR (*in.integrated, -24.0, 0.05);
    ASSERT_LT (in.truePeakDb, -9.0);
    const auto reached = runInProcess (
        { "learn", quiet.string(), "-o", (dir / "reached.wav").string(), "--loudness", "-16", "--target", "Pink" });
    ASSERT_EQ (reached.status, 0) << reached.err;
    const auto out = loudnessOf (readAudio (dir / "reached.wav"));
    EXPECT_NEAR (*out.integrated, -16.0, 0.1);
    EXPECT_LT (out.truePeakDb, -1.0);
    EXPECT_NE (reached.out.find ("Loudness target: -16.0 LUFS with a gain of +"), std::string::npos) << reached.out;

    // The same noise with clicks at -3 dBFS: +8 dB would put them over the ceiling, so the gain stops short.
    auto clicky = pinkAt (48000.0, 8.0, -24.0);
    for (auto& channel : clicky)
        for (size_t i = 24000; i < channel.size(); i += 48000)
            channel[i] = 0.7f;
    const auto loud = dir / "clicky.wav";
    writeAudio (loud, clicky, 48000.0, 24);
    for (const std::string ceiling : { "-1", "-3" })
    {
        SCOPED_TRACE (ceiling);
        std::vector<std::string> args{ "apply",      loud.string(),
                                       "--plan",     (dir / "plan.txt").string(),
                                       "-o",         (dir / "stopped.wav").string(),
                                       "--loudness", "-16",
                                       "--json",     "--no-limiter" };
        std::ofstream (dir / "plan.txt") << corvanel::planToString (corvanel::Plan{}) << "\n";
        if (ceiling != "-1")
            args.insert (args.end(), { "--true-peak-max", ceiling });
        const auto stopped = runInProcess (args);
        ASSERT_EQ (stopped.status, 0) << stopped.err;
        const auto result = loudnessOf (readAudio (dir / "stopped.wav"));
        const double ceilingDb = std::stod (ceiling);
        EXPECT_NEAR (result.truePeakDb, ceilingDb, 0.05);
        EXPECT_LT (*result.integrated, -16.5);
        EXPECT_NE (stopped.err.find ("not reached"), std::string::npos) << stopped.err;
        EXPECT_NE (stopped.err.find ("ceiling of " + qmz::cli::fixed (ceilingDb, 1) + " dBTP, at " +
                                     qmz::cli::fixed (*result.integrated, 1) + " LUFS"),
                   std::string::npos)
            << stopped.err;
        const auto target = parseJson (stopped.out)["files"][0]["loudness_target"];
        EXPECT_TRUE ((bool) target["stopped_at_ceiling"]);
        EXPECT_NEAR ((double) target["reached_lufs"], *result.integrated, 0.051);
    }

    // With the limiter (the default) the clicks are turned down and the named targets are met by the meter.
    for (const auto& [name, lufs, ceilingDb] :
         { std::tuple{ "podcast", -16.0, -1.0 }, std::tuple{ "streaming", -14.0, -1.0 },
           std::tuple{ "-15", -15.0, -1.0 } })
    {
        SCOPED_TRACE (name);
        std::ofstream (dir / "plan.txt") << corvanel::planToString (corvanel::Plan{}) << "\n";
        const auto limited = runInProcess ({ "apply", loud.string(), "--plan", (dir / "plan.txt").string(), "-o",
                                             (dir / "limited.wav").string(), "--loudness", name, "--json" });
        ASSERT_EQ (limited.status, 0) << limited.err;
        const auto result = loudnessOf (readAudio (dir / "limited.wav"));
        EXPECT_NEAR (*result.integrated, lufs, 0.3);
        EXPECT_LE (result.truePeakDb, ceilingDb);
        const auto target = parseJson (limited.out)["files"][0]["loudness_target"];
        EXPECT_FALSE ((bool) target["stopped_at_ceiling"]);
        EXPECT_NEAR ((double) target["target_lufs"], lufs, 1e-9);
        EXPECT_NEAR ((double) target["true_peak_max_dbtp"], ceilingDb, 1e-9);
        EXPECT_NEAR ((double) target["reached_lufs"], *result.integrated, 0.006);
        const double largest = target["limiter"]["largest_reduction_db"], share = target["limiter"]["limited_share"];
        EXPECT_GT (largest, 1.0);
        // One click a second, each held and released over some 150 ms.
        EXPECT_LT (share, 0.2);
        EXPECT_EQ ((bool) target["limiter"]["heavy"], largest > 6.0 || share > 0.25);
        EXPECT_NE (limited.err.find ("limited up to "), std::string::npos) << limited.err;
        fs::remove (dir / "limited.wav");
    }

    // Without --loudness nothing changes level; --true-peak-max or --no-limiter alone, or a name that is no
    // target, is a usage error.
    for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{
             { "--true-peak-max", "-2" }, { "--no-limiter" }, { "--loudness", "podcasts" } })
    {
        std::vector<std::string> args{ "learn", quiet.string(), "-o", (dir / "x.wav").string() };
        args.insert (args.end(), extra.begin(), extra.end());
        const auto alone = runInProcess (args);
        EXPECT_EQ (alone.status, 2) << extra[0];
        EXPECT_FALSE (fs::exists (dir / "x.wav"));
    }
}

// Times are rounded to tenths before minutes and seconds are split, so a time just under a whole second or minute
// never reads as "0:010.0" or "0:60.0".
TEST (ClockTime, RoundsToTenthsBeforeSplittingMinutes)
{
    const std::pair<double, const char*> cases[] = { { 0.0, "0:00.0" },     { 9.94, "0:09.9" }, { 9.97, "0:10.0" },
                                                     { 59.97, "1:00.0" },   { 65.3, "1:05.3" }, { 119.96, "2:00.0" },
                                                     { 3600.0, "60:00.0" }, { -0.01, "0:00.0" } };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ (qmz::cli::clockTime (seconds), text) << seconds;
}

// The tool's picture is a still of the report beside it: its marks are the problems of the curve it draws, even
// where the window, keeping its marks calm, would still show the set of a few seconds before.
TEST (ToolPicture, MarksTheProblemsOfItsOwnCurveAndReport)
{
    corvanel::Picture picture;
    picture.hasSignal = true;
    picture.averagedDb.fill (-30.0f);
    const auto band = [] (float hz) { return (size_t) corvanel::nearestBand (hz); };
    picture.deviation[band (10000.0f)] = -19.0f;
    picture.deviation[band (1000.0f)] = -7.5f;
    picture.shownProblems = { { 1, 320.0f, 8.0f, 0.2f } }; // what the window still showed
    corvanel::MeterSettings meter;
    meter.target = corvanel::builtinCurves()[0];

    auto record = qmz::cli::graphRecord (picture, false, meter, 48000.0);
    const auto expected = corvanel::findProblems (picture.deviation, meter.tolerance(), 3);
    ASSERT_EQ (record.shownProblems.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (record.shownProblems[i].freq, expected[i].freq);
        EXPECT_EQ (record.shownProblems[i].db, expected[i].db);
    }

    corvanel::Verdict verdict;
    verdict.hasSignal = true;
    verdict.averaged.fill (-28.0f);
    verdict.offDb = 4.2f;
    verdict.problems = { { 1, 15300.0f, -16.2f, 0.3f }, { 2, 1020.0f, -7.6f, 0.2f }, { 3, 320.0f, 6.1f, 0.2f } };
    qmz::cli::showVerdict (record, verdict);
    ASSERT_EQ (record.shownProblems.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (record.shownProblems[i].freq, verdict.problems[i].freq);
        EXPECT_EQ (record.shownProblems[i].db, verdict.problems[i].db);
    }
    EXPECT_EQ (record.averagedDb, verdict.averaged);
    EXPECT_EQ (record.offDb, verdict.offDb);
}
