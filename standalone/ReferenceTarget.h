#pragma once

#include "plugin/PluginProcessor.h"

#include <filesystem>
#include <string>
#include <vector>

namespace qmz::standalone
{
/** "Make a target from files...": each recording heard whole and the recordings combined band by band (their
    median), as the offline tool's target does with several files. The result is saved under a name made from the
    first file's (with "and N more" for several), and becomes the target in use ("Mine"). Returns the message line's
    sentence, saying what failed when it did. Message thread; the files are read at once. */
std::string makeTargetFromFiles (CorvanelProcessor& processor, const std::vector<std::filesystem::path>& files);
} // namespace qmz::standalone
