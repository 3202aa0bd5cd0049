#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace qmz::cli
{
/** The whole tool: args are the command line without the program name. Normal output goes to out, messages and the
    progress bar (only when showProgress, i.e. standard error is a terminal) to err. Returns the exit status: 0 on
    success, 2 for a usage error, 1 for any other failure. Never throws. */
int runTool (const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool showProgress = false);
} // namespace qmz::cli
