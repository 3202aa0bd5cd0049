/*
 * Builds the help page for each command as one string, by comparing the command name with five
 * known ones and joining text blocks. Options that several commands accept are kept once, as
 * constants private to this file, so an edit to a shared block changes every page that appends it.
 * The pages hold no state and are assembled anew on each call. The ranges and defaults in them are
 * plain text that nothing here ties to the code that parses the options, so both must be changed
 * together.
 */
#include "cli/HelpTexts.h"

namespace qmz::cli
{
namespace
{
    // The exit statuses match the codes passed to fail elsewhere in the tool: 2 for wrong usage, 1
    // for the rest.
    const char* programHelp = R"(qm-zuvavu: QM Zuvavu's tonal balance analysis and correction, offline.

Usage: qm-zuvavu COMMAND [OPTIONS]

Commands:
  analyse FILE   measure a file against a target and print the verdict
  learn FILE     learn a corrective plan from a file and apply it
  apply FILE     apply a saved plan to a file
                 (these three also take several files and folders at once)
  target FILE    learn a file's balance as a saved target ("My targets")
  demo [DIR]     make two example files, learn and correct them

Audio: WAV, AIFF, FLAC and Ogg Vorbis in and out, MP3 in; mono or stereo,
22.05 to 192 kHz. Outputs keep the input's sample rate, channels and bit depth.

Exit status: 0 on success, 2 for a usage error, 1 for any other failure.
Run "qm-zuvavu COMMAND --help" for a command's options.
)";

    // The defaults are written by hand and mirror MeterSettings: toleranceIndex 1 picks 3 from
    // 1.5, 3, 4.5, 6, and averageIndex 2 picks 5 s from off, 3, 5, 10. Reordering those choices
    // makes this text wrong.
    const char* measureOptionsHelp = R"(  --mode auto|music|speech
                      material (default auto: the target's mode, or
                      speech or music as the recording's pauses and
                      syllable-rate swings say; the report says which)
  --target NAME|PATH      a built-in target (Balanced, Warm, Bright, Open, Pink;
                      Natural, Broadcast, Warm, Clear, Plain for speech),
                      a saved target's name or a .target file
                      (default: the first target of the mode)
  --forgiveness 1.5|3|4.5|6   tolerance in dB (default 3)
  --average off|3|5|10    seconds the measured spectrum is averaged over (default 5)
)";

    // pictureRequest enforces the same limits through minPictureScale and maxPictureScale, and
    // rejects --scale or --dark without --picture with status 2. By the size given here, 2.5 means
    // 2750 x 1600 pixels.
    const char* pictureOptionsHelp = R"(  --picture GRAPH.png     also draw the plug-in window's graph as a PNG picture
  --scale 1..2.5          the picture's size: 1 is 1100 x 640 pixels (default 1)
  --dark                  draw the picture in the dark theme
)";

    // A named loudness also sets the ceiling: atsc brings -2 dBTP, while a bare -24 keeps the
    // default of -1.
    const char* processOptionsHelp =
        R"(  --strength 0..100       how far toward the target the plan goes, % (default 100)
  --no-eq                 switch the EQ layer off
  --no-suppressor         switch the suppressor layer (and de-esser) off
  --no-multiband          switch the multiband layer off
  --loudness LUFS|NAME    after the correction, bring the output to this
                      integrated loudness (-70 to 0) or to a named target:
                      podcast (-16 LUFS, -1 dBTP), streaming (-14, -1),
                      broadcast (-23, -1, EBU R128), atsc (-24, -2, A/85);
                      a gain and a true-peak limiter (5 ms look-ahead)
                      hold the ceiling, and the report says how much the
                      limiter did (a warning above 6 dB, or over 1 dB for 25 % of the time)
  --true-peak-max DBTP    the ceiling (default -1, or the named target's)
  --no-limiter            no limiter: the gain stops where the true peak
                      reaches the ceiling, and the report says so
)";

    // The line break right after the opening parenthesis is part of the text: it puts a blank line
    // between the options above and this section.
    const char* batchHelp = R"(
Several files at once: name several files, or folders (their .wav, .aiff,
.flac, .ogg and .mp3 files). A file that fails is reported and the others go
on; the exit status is then 1. A table sums up at the end.
  --recursive             also take the files in the folders' subfolders
  --out-dir DIR           write the outputs here under their inputs' names (and
                      subfolders, with --recursive); "-fixed" is added only
                      where an output would take the place of an input
  --jobs N                files at once, each on one core (default: every core)
With several files --plan-out, --picture and --csv give the ending of each
name (such as .plan or -graph.png), written next to each file's output.
)";

    // The usual report moves to standard error so that standard output carries nothing but the
    // JSON.
    const char* jsonHelp = R"(  --json                  print a JSON report on standard output (the usual
                      report then goes to standard error)
)";
} // namespace

// The match is exact and case-sensitive. An unknown or empty name is not reported as an error, so
// a caller that must reject it has to check the name itself.
std::string commandHelp (const std::string& command)
{
    // The std::string around the first literal is needed: two character pointers cannot be joined
    // with +. Each block ends in its own line break, so the next one starts on a fresh line.
    if (command == "analyse")
        return std::string (R"(Usage: qm-zuvavu analyse FILE [OPTIONS]

Plays the file through the analyser the way the plug-in's window measures
while a host plays it (a frame every 33 ms, silent stretches held) and prints
the verdict of the whole recording's average balance over its frames that
hold sound ("ON TARGET", "CLOSE" or "OFF TARGET", the RMS distance from the
target) and the three biggest problems, then the loudness (ITU-R BS.1770:
integrated, EBU loudness range, sample and true peak).

Options:
  --from SECONDS, --to SECONDS
                      judge only this stretch of the file
)") + measureOptionsHelp +
               R"(  --csv OUT.csv           write the 120 bands: centre, measured level, anchored
                      target and deviation (dB)
)" + pictureOptionsHelp +
               jsonHelp + batchHelp;
    // The 300 frames for --from are analysed ones: at 33 ms each they span 9.9 s, and longer when
    // silent stretches are held. The picture paragraph stands before batchHelp, whose leading
    // blank line sets it apart.
    if (command == "learn")
        return std::string (R"(Usage: qm-zuvavu learn FILE -o OUT [OPTIONS]

Runs Learn as in the plug-in over the whole recording: the same planning over
every frame that holds sound, so that the plan does not depend on which part
was heard; makes the corrective plan and applies it to the whole file at the
given Strength. The output is aligned with the input sample for sample. The
verdicts before and after are the whole recording's.

Options:
  -o, --output OUT        the corrected file (.wav, .aiff, .flac or .ogg)
  --plan-out PLAN.txt     also write the plan, for "qm-zuvavu apply"
  --from SECONDS          Learn as the window does: 300 analysed frames (about
                      ten seconds) from here
)") + processOptionsHelp +
               measureOptionsHelp + pictureOptionsHelp + jsonHelp +
               R"(The picture shows the window right after Learn: the measured spectrum against
the target, and the learned plan's curves.
)" + batchHelp;
    // Shares the processing and measuring blocks with learn, but leaves out the picture block.
    if (command == "apply")
        return std::string (R"(Usage: qm-zuvavu apply FILE --plan PLAN.txt -o OUT [OPTIONS]

Applies a plan written by "qm-zuvavu learn --plan-out" to the whole file.

Options:
  --plan PLAN.txt         the plan to apply
  -o, --output OUT        the corrected file (.wav, .aiff, .flac or .ogg)
)") + processOptionsHelp +
               measureOptionsHelp + jsonHelp + batchHelp;
    // Spells out its own --mode and --average, since the shared wording would not fit: there is no
    // auto here, and averaging never drops below five seconds, so only 10 lengthens it. The
    // brackets among the allowed name characters are harmless in the raw string, which ends only
    // at a parenthesis followed by a double quote.
    if (command == "target")
        return R"(Usage: qm-zuvavu target FILE --name NAME [OPTIONS]

Learns the file's tonal balance as your own target (the loudest stretch,
averaged over at least five seconds) and saves it under NAME in the saved
targets folder, where the plug-in's "My targets" menu lists it.

Options:
  --name NAME             the target's name (letters, digits, space and -_().+&')
  --mode music|speech     the menu it belongs to (default music)
  --average off|3|5|10    average over this many seconds when longer than 5
  --from SECONDS          learn from here instead of the loudest stretch
)";
    // The folder is the sole argument, so no shared option block is appended.
    if (command == "demo")
        return R"(Usage: qm-zuvavu demo [DIR]

Makes a short music-like mix with known faults (a boxy bump near 300 Hz, a
ringing resonance, a dull top) and a speech-like recording (rumble, sharp
sibilants), runs learn on each and writes inputs, outputs, plans and a picture
of the window's graph after Learn to DIR (default ./qm-zuvavu-demo).
)";
    return programHelp;
}
} // namespace qmz::cli
