#include "cli/Commands.h"
#include "cli/InputOutput.h"
#include "offline/OutputFiles.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <unistd.h>

int main (int argc, char** argv)
{
    // The processor's parameter tree and async updates expect JUCE's message manager to exist.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    qmz::cli::installInterruptCleanup();
    qmz::cli::installStreamCleanup();

    const std::vector<std::string> args (argv + 1, argv + argc);
    return qmz::cli::runTool (args, std::cout, std::cerr, ::isatty (STDERR_FILENO) == 1);
}
