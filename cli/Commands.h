#pragma once

#include "cli/Format.h"
#include "cli/Options.h"
#include "cli/Report.h"
#include "offline/AudioFiles.h"
#include "offline/Processing.h"

#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace qmz::cli
{
/** The whole tool: args are the command line without the program name. Normal output goes to out, messages and the
    progress bar (only when showProgress, i.e. standard error is a terminal) to err; "-" as the input reads input
    (standard input when null). Returns the exit status: 0 on success, 2 for a usage error, 1 for any other failure.
    Never throws. */
int runTool (const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool showProgress = false,
             std::istream* input = nullptr);

/** The commands behind runTool, each a row of the command table (cli/CommandTable.h) with its parsed command line;
    failures throw ToolError. analyse, learn and apply fill in the report as they go. */
void runAnalyse (const Options& o, std::ostream& out, std::ostream& err, bool progress, FileReport& report);
// learn: listens to the file as Learn in the window would, makes the plan and renders through it.
void runLearn (const Options& o, std::ostream& out, std::ostream& err, bool progress, FileReport& report);
// apply: renders the file through a plan that learn wrote.
void runApply (const Options& o, std::ostream& out, std::ostream& err, bool progress, FileReport& report);
// target's other forms: several references heard whole, a curve file, a target written out as a table.
void runTargetFromReferences (const Options& o, std::ostream& out, std::ostream& err, bool progress);
void runTargetFromCurve (const Options& o, std::ostream& out);
void runTargetExport (const Options& o, std::ostream& out);

// export: the plan's static correction for Equalizer APO, a convolver or PipeWire.
void runExport (const Options& o, std::ostream& out, std::ostream& err, bool progress, FileReport& report);

void runTarget (const Options& o, std::ostream& out, std::ostream& err, bool progress, FileReport& report);
void runDemo (const Options& o, std::ostream& out, std::ostream& err, bool progress, FileReport& report);

// What every file of a batch shares, checked once before any file is touched.
void checkAnalyse (const Options& o);
void checkProcessing (const Options& o);
void checkApply (const Options& o);

// Strength and the three layer switches, from --strength and the --no-... flags.
ProcessSettings processSettings (const Options& o);

/** Where listening starts: --from, or the loudest stretch of the given number of ticks (from the block energies of
    a whole-file pass). */
std::int64_t listeningStart (const Options& o, const InputAudio& in, const std::vector<double>& blockEnergy, int ticks);

// The plan in a file written by learn --plan-out; fails when the file holds none.
corvanel::Plan readPlanFile (const std::filesystem::path& file);

// --loudness and --true-peak-max, read before any work; empty without --loudness.
std::optional<LoudnessTargetOutcome> loudnessRequest (const Options& o);
} // namespace qmz::cli
