#pragma once

#include "cli/Options.h"
#include "cli/Report.h"

#include <ostream>
#include <string>
#include <vector>

namespace qmz::cli
{
// One option as the help lists it: its name, the value it takes (none for a flag) and one sentence.
struct OptionSpec
{
    const char* name;
    const char* value = nullptr; // "0..100", "OUT"; null for a flag
    const char* help = "";
    const char* shortName = nullptr; // "-o"
    // With several files the option names no file but the ending of each file's name, such as this one.
    const char* ending = nullptr;
};

// What a command takes besides its options.
enum class Inputs
{
    oneFile,     // exactly one audio file
    filesOrDirs, // one or more files and folders; more than one file, or a folder, makes a batch
    optionalDir, // at most one folder
    plan,        // exactly one plan file
    anyFiles     // none, or files and folders
};

/** A command runs with its parsed command line, writes its report to out and its messages (and, when progress is
    set, the progress bar) to err, and fails by throwing ToolError. Commands that take files fill in the report as
    they go, so that a file that fails part of the way through still reports what was known by then. */
using CommandRun = void (*) (const Options& o, std::ostream& out, std::ostream& err, bool progress, FileReport& report);

// A command's row in the tool's table: everything the parser, the help, the dispatch and the batch read.
struct CommandSpec
{
    const char* name;
    const char* arguments; // after the name on the usage line: "FILE -o OUT [OPTIONS]"
    const char* summary;   // its line in the program's help
    const char* description;
    std::vector<OptionSpec> options; // its own, in the order its help lists them
    Inputs inputs;
    // Several files and folders at once, with a JSON report for each (--json, --recursive, --out-dir, --jobs).
    bool batch;
    // Writes a corrected audio file (so a batch needs an output folder).
    bool writesAudio;
    CommandRun run;
    // Checks, once for a whole batch before any file is touched, what every file's run shares.
    void (*checkShared) (const Options& o) = nullptr;
    const char* afterOptions = nullptr; // a paragraph the help prints after the options
};

// Every command, in the order the program's help lists them.
const std::vector<CommandSpec>& commandTable();

// The command of that name (or its other spelling, "analyze"); null for any other.
const CommandSpec* findCommand (const std::string& name);

// The options every batch command takes too.
const std::vector<OptionSpec>& batchOptions();

// The options every command takes.
const std::vector<OptionSpec>& commonOptions();

// The options of the program itself, before any command.
const std::vector<OptionSpec>& programOptions();

// The option spec for the name or short name among the command's own, the batch ones and the common ones; null when
// the command does not take it.
const OptionSpec* findOption (const CommandSpec& command, const std::string& name);

// "analyse, learn, apply, target or demo".
std::string commandList();
} // namespace qmz::cli
