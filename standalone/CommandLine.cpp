#include "standalone/CommandLine.h"

namespace qmz::standalone
{
CommandLine readCommandLine (const juce::StringArray& arguments)
{
    CommandLine line;
    bool optionsEnded = false;
    for (const auto& argument : arguments)
    {
        if (!optionsEnded && argument == "--")
        {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && argument.startsWith ("-"))
        {
            line.notUnderstood.add ("The program takes no option " + argument.quoted() +
                                    "; to open a recording whose name starts with a dash, put -- before it.");
            continue;
        }
        if (argument.isEmpty())
            continue;
        if (line.recording.isEmpty())
            line.recording = argument;
        else
            line.notUnderstood.add ("The program opens one recording at a time; " + argument.quoted() +
                                    " was not opened.");
    }
    return line;
}
} // namespace qmz::standalone
