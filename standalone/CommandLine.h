#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

namespace qmz::standalone
{
/** What the program makes of its command line. Asked for its help (-h, --help) or its version (-V, --version), it
    prints answer instead of opening its window. Otherwise it opens recording, the first name given (an argument that
    does not start with a dash, or any argument after "--", as in every Unix tool), and says each sentence of
    notUnderstood, one for each argument it did not understand, on standard error rather than passing over it. */
struct CommandLine
{
    std::optional<std::string> answer;
    juce::String recording;
    juce::StringArray notUnderstood;
    bool live = false; // --live: start in Live
};

// programName: the command the program was started as, for the help's usage line.
CommandLine readCommandLine (const juce::StringArray& arguments, const std::string& programName);
} // namespace qmz::standalone
