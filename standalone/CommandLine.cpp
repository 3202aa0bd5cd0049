#include "standalone/CommandLine.h"

namespace qmz::standalone
{
bool asksForLive (const juce::StringArray& args)
{
    return args.contains ("--live");
}

std::optional<std::string> commandLineAnswer (const juce::StringArray& args, const std::string& programName)
{
    for (const auto& arg : args)
    {
        if (arg == "--version" || arg == "-V")
            return std::string (JucePlugin_Name) + " " + JucePlugin_VersionString + "\n";
        if (arg == "--help" || arg == "-h")
            return "Usage: " + programName + " [FILE]\n\n" +
                   "The QM Zuvavu plug-in's window as a program of its own: it opens a recording\n"
                   "(WAV, AIFF, FLAC, Ogg Vorbis or MP3), plays it through the plug-in to the sound\n"
                   "device, learns from it and exports it. FILE, when given, is opened at the\n"
                   "start.\n\n"
                   "Options:\n"
                   "      --live              Starts in Live: the whole chain at 128 samples of\n"
                   "                          latency, for a microphone or monitoring (the\n"
                   "                          window's Options card switches it too; it is kept).\n"
                   "  -V, --version           Prints the version.\n"
                   "  -h, --help              Prints this help.\n";
    }
    return std::nullopt;
}
} // namespace qmz::standalone
