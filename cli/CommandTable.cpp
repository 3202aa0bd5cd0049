/*
 * Holds the vocabulary of the command line: which commands exist, the options of each, their help
 * text and the functions that run them. Shared OptionSpec constants are copied into the entries of
 * makeTable, and commandTable builds that table once and hands out the same one on later calls.
 * findCommand and findOption search by exact text and return pointers into these lasting lists, or
 * null. The ranges and defaults in the help sentences are only prose: code elsewhere applies them,
 * so changing one means changing both places.
 */
#include "cli/CommandTable.h"

#include "cli/Commands.h"

namespace qmz::cli
{
namespace
{
    // The options several commands share, each with the one sentence its help gives.
    const OptionSpec modeOption{ "--mode", "auto|music|speech",
                                 "The material: music, speech or auto (the default), where a target names its mode "
                                 "and otherwise the recording's pauses and syllable-rate swings decide, and the "
                                 "report says which." };
    // The built-in names are written out by hand, so a curve added or renamed in the library needs
    // this sentence changed too. Warm stands in both lists, once for each kind of material.
    const OptionSpec targetOption{ "--target", "NAME|PATH",
                                   "A built-in target (Balanced, Warm, Bright, Open, Pink; Natural, Broadcast, Warm, "
                                   "Clear, Plain for speech), a saved target's name or a .target file (default the "
                                   "mode's first target)." };
    // In the second field a bar separates alternatives, while a range is written with two dots, as
    // in 0..100.
    const OptionSpec forgivenessOption{ "--forgiveness", "1.5|3|4.5|6", "The tolerance in dB (default 3)." };
    // The target command reuses neither this entry nor modeOption: its own --average counts only
    // when longer than 5 seconds, and its --mode offers no auto.
    const OptionSpec averageOption{
        "--average", "off|3|5|10",
        "The seconds the picture's spectrum is averaged over (default 5); it does not change a "
        "file's verdict."
    };

    // The nullptr has to be there to reach the fifth field. Without it "-graph.png" would become
    // the short name, and findOption would accept it as an option.
    const OptionSpec pictureOption{ "--picture", "GRAPH.png", "Also draws the plug-in window's graph as a PNG picture.",
                                    nullptr, "-graph.png" };
    // analyse and learn take this together with pictureOption and darkOption. apply takes none of
    // the three, in step with Run, which asks for a picture only when learning.
    const OptionSpec scaleOption{ "--scale", "1..2.5",
                                  "The picture's size, where 1 is 1100 x 640 pixels (default 1)." };
    // A null second field marks an option without a value. Commands look such options up in flags,
    // as with --no-eq and --json, and options with a value through get, so changing the kind here
    // means changing how it is read as well.
    const OptionSpec darkOption{ "--dark", nullptr, "Draws the picture in the dark theme." };

    // export has an --output of its own under the same -o, because what it writes is not corrected
    // audio and takes other file types.
    const OptionSpec outputOption{ "--output", "OUT",
                                   "The corrected file (.wav, .aiff, .flac or .ogg), where \"-\" is standard output "
                                   "(the report then goes to standard error).",
                                   "-o" };
    // export declares a different --format, with apo, ir and pipewire. The two do not clash
    // because no command lists both.
    const OptionSpec formatOption{ "--format", "wav|flac",
                                   "The format of the audio that \"-o -\" writes to standard output (default wav)." };
    // Shared by learn, apply and export. processSettings and runExport each pass the limits 0 and
    // 100 to optionNumber again, so a new range has to be set there as well.
    const OptionSpec strengthOption{ "--strength", "0..100",
                                     "How far toward the target the plan goes, in percent (default 100); a plan's "
                                     "low cut does not follow it and cuts at 0 % too." };
    // This and the next two are switches to turn something off, so a command line without them
    // keeps the layers on: processSettings makes useEq, useSup and useMb true when the flag's
    // count is zero.
    const OptionSpec noEqOption{ "--no-eq", nullptr, "Switches the EQ layer off." };
    const OptionSpec noSuppressorOption{ "--no-suppressor", nullptr,
                                         "Switches the suppressor layer and the de-esser off." };
    const OptionSpec noMultibandOption{ "--no-multiband", nullptr, "Switches the multiband layer off." };
    const OptionSpec liveOption{ "--live", nullptr,
                                 "Renders as the plug-in does in Live: the chain at a latency of 128 samples (64 "
                                 "below 24 kHz), its suppressor causal (the output stays aligned with the input)." };
    const OptionSpec loudnessOption{ "--loudness", "LUFS|NAME",
                                     "After the correction, a gain and a true-peak limiter (5 ms look-ahead) bring "
                                     "the output to this integrated loudness (-70 to 0) or to a named target, "
                                     "podcast (-16 LUFS, -1 dBTP), streaming (-14, -1), broadcast (-23, -1, EBU "
                                     "R128) or atsc (-24, -2, A/85), and the report says how much the limiter did "
                                     "(with a warning above 6 dB, or over 1 dB for 25 % of the time)." };
    // Depends on --loudness: loudnessRequest stops with a usage error when the ceiling is given
    // without it, instead of ignoring it.
    const OptionSpec truePeakMaxOption{ "--true-peak-max", "DBTP",
                                        "The ceiling for --loudness in dBTP (default -1, or the named target's)." };
    const OptionSpec noLimiterOption{ "--no-limiter", nullptr,
                                      "Leaves the limiter out of --loudness: the gain stops where the true peak "
                                      "reaches the ceiling, and the report says so." };
    // Listed by analyse, learn, apply and target; export and demo do not offer it.
    const OptionSpec jsonOption{ "--json", nullptr,
                                 "Prints a JSON report on standard output, and the usual report on standard error." };

    // Handed to learn alone, as the last field of its entry. The other entries stop earlier and
    // leave that field at its default.
    const char* pictureAfterLearn = "The picture shows the window right after Learn: the measured spectrum against "
                                    "the target, and the learned plan's curves.";

    // The options that shape the render, kept in one list so that learn and apply accept the same
    // ones. An option added here is offered by both at once.
    std::vector<OptionSpec> processOptions()
    {
        return { strengthOption, noEqOption,     noSuppressorOption, noMultibandOption,
                 liveOption,     loudnessOption, truePeakMaxOption,  noLimiterOption };
    }

    // Puts the groups one after another, copying each option, so that an entry can mix shared
    // constants with options of its own. Duplicates are kept: findOption would return the first,
    // and the second could not be reached.
    std::vector<OptionSpec> joined (std::vector<std::vector<OptionSpec>> parts)
    {
        std::vector<OptionSpec> all;
        for (auto& part : parts)
            all.insert (all.end(), part.begin(), part.end());
        return all;
    }

    // The order of the entries is the order in which commandList prints them.
    std::vector<CommandSpec> makeTable()
    {
        // Fields are matched by position: name, usage, short summary, long help, options, kind of
        // input, two booleans, then the function to run. analyse, learn and apply go on to name a
        // check function. target, export and demo stop at the run function, and runExport, for
        // one, checks its options in its own body.
        return {
            { "analyse", "FILE [OPTIONS]", "measure a file against a target and print the verdict",
              "Plays the file through the analyser the way the plug-in's window measures while a host plays it (a "
              "frame every 33 ms, silent stretches held) and prints the verdict of the whole recording's average "
              "balance over its frames that hold sound (\"ON TARGET\", \"CLOSE\" or \"OFF TARGET\", the RMS distance "
              "from the target) and the three biggest problems, then the loudness (ITU-R BS.1770: integrated, EBU "
              "loudness range, sample and true peak).",
              joined ({ { { "--from", "SECONDS", "Judges the file from here on instead of the whole of it." },
                          { "--to", "SECONDS", "Judges the file up to here instead of to its end." } },
                        { modeOption, targetOption, forgivenessOption, averageOption },
                        { { "--csv", "OUT.csv",
                            "Also writes the 120 bands: centre, measured level, anchored target and deviation "
                            "(dB).",
                            nullptr, ".csv" } },
                        { pictureOption, scaleOption, darkOption, jsonOption } }),
              Inputs::filesOrDirs, true, false, runAnalyse, checkAnalyse },
            { "learn", "FILE -o OUT [OPTIONS]", "learn a corrective plan from a file and apply it",
              "Runs Learn as in the plug-in over the whole recording: the same planning over every frame that holds "
              "sound, so that the plan does not depend on which part was heard; makes the corrective plan and "
              "applies it to the whole file at the given Strength. The output is aligned with the input sample for "
              "sample. The verdicts before and after are the whole recording's.",
              joined (
                  { { outputOption,
                      formatOption,
                      { "--plan-out", "PLAN.txt", "Also writes the plan, for \"qm-zuvavu apply\".", nullptr, ".plan" },
                      { "--from", "SECONDS",
                        "Learns as the window does: 300 analysed frames (about ten seconds) from here." } },
                    processOptions(),
                    { modeOption, targetOption, forgivenessOption, averageOption },
                    { pictureOption, scaleOption, darkOption, jsonOption } }),
              Inputs::filesOrDirs, true, true, runLearn, checkProcessing, pictureAfterLearn },
            { "apply", "FILE --plan PLAN.txt -o OUT [OPTIONS]", "apply a saved plan to a file",
              "Applies a plan that \"qm-zuvavu learn\" saved to the whole file.",
              joined ({ { { "--plan", "PLAN.txt", "The plan to apply." }, outputOption, formatOption },
                        processOptions(),
                        { modeOption, targetOption, forgivenessOption, averageOption, jsonOption } }),
              Inputs::filesOrDirs, true, true, runApply, checkApply },
            { "target",
              "FILES --name NAME [OPTIONS]",
              "make a saved target (\"My targets\") from recordings or a curve file, or write one out",
              "Learns one file's tonal balance as your own target (the loudest stretch, averaged over at least five "
              "seconds) and saves it under NAME in the saved targets folder, where the plug-in's \"My targets\" "
              "menu lists it. Several files, or a folder, are references: each is heard whole and they are combined "
              "band by band, and the report gives each one's distance from the result. --curve makes the target "
              "from a curve file instead: a table of frequency and level (REW, AutoEq, CSV with commas, semicolons, "
              "tabs or spaces) or Equalizer APO's GraphicEQ line. --export writes a saved or built-in target as a "
              "table.",
              { { "--name", "NAME", "The target's name (letters, digits, space and -_().+&')." },
                { "--mode", "music|speech", "The menu it belongs to (default music)." },
                { "--average", "off|3|5|10", "Averages over this many seconds when that is longer than 5." },
                { "--from", "SECONDS", "Learns from here instead of the loudest stretch." },
                { "--combine", "median|mean", "How several references are combined, band by band (default median)." },
                { "--csv", "BANDS.csv", "With references: each band's result, spread and every reference's level." },
                jsonOption,
                { "--recursive", nullptr, "Also takes the audio files in the folders' subfolders." },
                { "--curve", "FILE", "Makes the target from this curve file (under 64 KB)." },
                { "--column", "NAME|N", "The curve file's level column, by its header name or number (default 2)." },
                { "--export", "NAME", "The saved or built-in target to write out." },
                { "--curve-out", "FILE.csv", "Where --export writes it: frequency_hz,level_db per line." } },
              Inputs::anyFiles,
              false,
              false,
              runTarget },
            { "export",
              "PLAN --format apo|ir|pipewire -o FILE [OPTIONS]",
              "write a plan's static correction for Equalizer APO, a convolver or PipeWire",
              "Writes what the plug-in applies at that Strength, without a host: the EQ layer, the low cut and the "
              "multiband layer's static gains (the dynamic parts at rest). apo: Equalizer APO's parametric text, "
              "which EasyEffects imports too. ir: an impulse response WAV (32-bit float) for any convolver. "
              "pipewire: a filter-chain drop-in for pipewire.conf.d running the impulse response, written beside it "
              "as FILE-ir.wav, in PipeWire's builtin convolver. What cannot be exported (the suppressor, the "
              "de-esser, the bands' compression) is said in notes.",
              { { "--format", "apo|ir|pipewire", "What to write." },
                { "--output", "FILE", "The file to write.", "-o" },
                strengthOption,
                { "--rate", "HZ", "The sample rate the filters are designed for (default 48000)." },
                { "--linear-phase", nullptr, "A linear-phase impulse response instead of minimum phase." } },
              Inputs::plan,
              false,
              false,
              runExport },
            { "demo",
              "[DIR]",
              "make two example files, learn and correct them",
              "Makes a short music-like mix with known faults (a boxy bump near 300 Hz, a ringing resonance, a dull "
              "top) and a speech-like recording (rumble, sharp sibilants), runs learn on each and writes inputs, "
              "outputs, plans and a picture of the window's graph after Learn to DIR (default ./qm-zuvavu-demo).",
              {},
              Inputs::optionalDir,
              false,
              false,
              runDemo },
        };
    }
} // namespace

// The table is not altered once built and lasts until the program ends, so pointers to its entries
// may be kept.
const std::vector<CommandSpec>& commandTable()
{
    // A local static is built on the first call, and C++ makes other threads wait while that
    // happens, so it is built once even if several ask together.
    static const std::vector<CommandSpec> table = makeTable();
    return table;
}

// Returns null for an unknown name, which the caller has to test for. Matching is exact, so
// "Learn" with a capital finds nothing.
const CommandSpec* findCommand (const std::string& name)
{
    // The other spelling is mapped before the search, so the table needs one entry and the result
    // carries the name "analyse" either way.
    const std::string wanted = name == "analyze" ? "analyse" : name;
    for (const auto& command : commandTable())
        if (wanted == command.name)
            return &command;
    return nullptr;
}

// findOption offers these only to entries whose batch field is set. target is not one of them,
// which is why it lists --recursive itself.
const std::vector<OptionSpec>& batchOptions()
{
    static const std::vector<OptionSpec> options{
        { "--recursive", nullptr, "Also takes the files in the folders' subfolders." },
        { "--out-dir", "DIR",
          "Writes the outputs here under their inputs' names (and subfolders, with --recursive), adding \"-fixed\" "
          "only where an output would take the place of an input." },
        { "--jobs", "N", "The number of files worked on at once, each on one core (default every core)." },
    };
    return options;
}

// These go with every command, as findOption falls back to them whatever the entry says.
const std::vector<OptionSpec>& commonOptions()
{
    static const std::vector<OptionSpec> options{
        { "--quiet", nullptr, "Prints errors only.", "-q" },
        { "--help", nullptr, "Prints this help.", "-h" },
    };
    return options;
}

// findOption does not look in this list and no command declares --version, so searching for it on
// behalf of a command gives null. --help has to stand in both lists for the same reason.
const std::vector<OptionSpec>& programOptions()
{
    static const std::vector<OptionSpec> options{
        { "--version", nullptr, "Prints the version.", "-V" },
        { "--help", nullptr, "Prints this help.", "-h" },
    };
    return options;
}

// Looks through the command's own options, then the batch ones, then the common ones, and returns
// the first hit. learn with "-o" stops at its own --output; demo with "-q" passes its empty list
// and finds --quiet; demo with "--jobs" gets null. A hit in the first list points into command
// itself, so the entry must outlive the pointer, as those of commandTable do.
const OptionSpec* findOption (const CommandSpec& command, const std::string& name)
{
    // Takes the vector by reference because the result points to one of its elements; a copy would
    // be gone before the pointer is used.
    const auto in = [&] (const std::vector<OptionSpec>& options) -> const OptionSpec*
    {
        // Either name may match. Options without a short name hold null there, and the null test
        // must come first, since comparing a std::string with a null pointer is undefined.
        for (const auto& option : options)
            if (name == option.name || (option.shortName != nullptr && name == option.shortName))
                return &option;
        return nullptr;
    };
    // An entry's own wording wins where a shared list has an option of the same name.
    if (const auto* own = in (command.options))
        return own;
    // Skipped for the other commands, so that --out-dir and --jobs stay unknown to them.
    if (command.batch)
        if (const auto* batch = in (batchOptions()))
            return batch;
    return in (commonOptions());
}

// Gives "analyse, learn, apply, target, export or demo". It is built from the table, so a new
// entry appears here by itself.
std::string commandList()
{
    const auto& table = commandTable();
    std::string text;
    for (size_t i = 0; i < table.size(); ++i)
    {
        // The test for the first name comes before the test for the last, so a table of one would
        // give the bare name. With six entries, i = 5 makes i + 1 equal to 6 and " or " is used;
        // those in between get a comma.
        text += i == 0 ? "" : i + 1 == table.size() ? " or " : ", ";
        text += table[i].name;
    }
    return text;
}
} // namespace qmz::cli
