#pragma once

#include <juce_core/juce_core.h>

namespace qmz::standalone
{
/** What the program makes of its command line: the recording to open, the first name given (an argument that does
    not start with a dash, or any argument after "--", as in every Unix tool), and one sentence for each argument it
    did not understand, which it says on standard error rather than passing over in silence. */
struct CommandLine
{
    juce::String recording;
    juce::StringArray notUnderstood;
};

CommandLine readCommandLine (const juce::StringArray& arguments);
} // namespace qmz::standalone
