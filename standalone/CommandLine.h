#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

namespace qmz::standalone
{
/** What the program prints instead of opening its window when the command line asks for its help (-h, --help) or its
    version (-V, --version); nothing for any other command line. programName is the command it was started as. */
std::optional<std::string> commandLineAnswer (const juce::StringArray& args, const std::string& programName);

/** Whether the command line asks to start in Live (--live). */
bool asksForLive (const juce::StringArray& args);
} // namespace qmz::standalone
