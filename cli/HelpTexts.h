#pragma once

#include <string>

namespace qmz::cli
{
// The text of "qm-zuvavu COMMAND --help", or the program's own help for any other command name.
std::string commandHelp (const std::string& command);
} // namespace qmz::cli
