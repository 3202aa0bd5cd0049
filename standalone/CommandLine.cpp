/*
 * Sorts the arguments into a CommandLine in one pass from left to right, printing and opening
 * nothing itself. A request for help or the version ends the pass at once with answer set;
 * anything else adds to the result and the pass goes on. Callers look at answer first, as the
 * other fields may then be only partly filled.
 */
#include "standalone/CommandLine.h"

namespace qmz::standalone
{
namespace
{
    std::string helpText (const std::string& programName)
    {
        return "Usage: " + programName + " [--live] [--] [FILE]\n\n" +
               "The QM Zuvavu plug-in's window as a program of its own: it opens a recording\n"
               "(WAV, AIFF, FLAC, Ogg Vorbis or MP3), plays it through the plug-in to the sound\n"
               "device, learns from it and exports it. FILE, when given, is opened at the\n"
               "start.\n\n"
               "Options:\n"
               "      --live              Starts in Live: the whole chain at 128 samples of\n"
               "                          latency, for a microphone or monitoring (the\n"
               "                          window's Options card switches it too; it is kept).\n"
               "  -V, --version           Prints the version.\n"
               "  -h, --help              Prints this help.\n"
               "  --                      Ends the options: the FILE after it may start with\n"
               "                          a dash.\n";
    }
} // namespace

CommandLine readCommandLine (const juce::StringArray& arguments, const std::string& programName)
{
    CommandLine line;
    bool optionsEnded = false;
    for (const auto& argument : arguments)
    {
        // Only the first -- ends the options. A second one skips the option tests and counts as a
        // name, so "-- --" opens a file called --.
        if (!optionsEnded && argument == "--")
        {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && (argument == "--version" || argument == "-V"))
        {
            line.answer = std::string (JucePlugin_Name) + " " + JucePlugin_VersionString + "\n";
            return line;
        }
        if (!optionsEnded && (argument == "--help" || argument == "-h"))
        {
            line.answer = helpText (programName);
            return line;
        }
        if (!optionsEnded && argument == "--live")
        {
            line.live = true;
            continue;
        }
        // Must follow the known options, which start with a dash too.
        if (!optionsEnded && argument.startsWith ("-"))
        {
            line.notUnderstood.add ("The program takes no option " + argument.quoted() +
                                    "; to open a recording whose name starts with a dash, put -- before it.");
            continue;
        }
        // An empty argument is passed over, or after a recording it would be reported as a second
        // one.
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
