#pragma once

#include "cli/CommandTable.h"

#include <filesystem>
#include <ostream>
#include <vector>

namespace qmz::cli
{
// Whether a batch command's line names several files, a folder or an output folder.
bool isBatch (const Options& o);

/** The command on every file named and every audio file in the folders named (their subfolders too with
    --recursive), --jobs files at once, each on one thread. Each file is its own single-file command: its outputs are
    put in place whole or not at all, and its failure is reported while the others go on. Then a summary table, and
    with --json the document for every file. Returns 1 when any file failed, else 0; a usage error fails with 2 before
    any file is touched. */
/** The audio files a line names: files as they are, folders walked for their audio files (subfolders too with
    --recursive), in the order named. */
std::vector<std::filesystem::path> namedAudioFiles (const Options& o);

int runBatch (const CommandSpec& command, const Options& o, std::ostream& out, std::ostream& err, bool terminal);
} // namespace qmz::cli
