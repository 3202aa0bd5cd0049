#include "cli/Commands.h"
#include "offline/OutputFiles.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <unistd.h>

int main (int argc, char** argv)
{
    // First, before anything starts a thread: every thread must inherit the blocked interrupts.
    qmz::cli::installInterruptCleanup();
    // The processor's parameter tree and async updates expect JUCE's message manager to exist.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;

    const std::vector<std::string> args (argv + 1, argv + argc);
    const int status = qmz::cli::runTool (args, std::cout, std::cerr, ::isatty (STDERR_FILENO) == 1);
    std::cout.flush();
    // A failure has said its own line already (audio bound for standard output that the pipe did not take says so).
    if (!std::cout && status == 0)
    {
        std::cerr << "qm-zuvavu: Standard output was closed before the report was written in full.\n";
        return 1;
    }
    return status;
}
