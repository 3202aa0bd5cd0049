#include "cli/Commands.h"

#include "cli/Batch.h"
#include "cli/CommandTable.h"
#include "cli/Format.h"
#include "cli/HelpTexts.h"
#include "cli/InputOutput.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>

namespace qmz::cli
{
namespace
{
    // Where -q sends what is not an error.
    std::ostream& nowhere()
    {
        static std::ostream discard (nullptr);
        return discard;
    }

    /** A batch command on its one file. With --json the report is the JSON document on out, written whether or not
        the file succeeded (unless the command line was wrong), and the prose goes to err, as it does when the audio
        goes to standard output. said gives a message as the user named the input. */
    int runFileCommand (const CommandSpec& command, const Options& o, const std::string& inputName, std::ostream& out,
                        std::ostream& err, bool progress, const std::function<std::string (const std::string&)>& said)
    {
        const bool json = o.flags.count ("--json") != 0;
        const auto output = o.get ("--output");
        const bool audioOut = output && isStandardStream (*output);
        if (json && audioOut)
            fail (2, "-o - sends the audio to standard output, where --json would print its report too: choose one.");
        const bool quiet = o.quiet();
        std::ostream& prose = quiet ? nowhere() : json || audioOut ? err : out;
        FileReport report;
        report.command = o.command;
        report.input = inputName;
        const auto started = std::chrono::steady_clock::now();
        int status = 0;
        try
        {
            command.run (o, prose, quiet ? nowhere() : err, progress && !quiet, report);
        }
        catch (const ToolError& e)
        {
            // A wrong command line is not a file's failure: it gets its error alone, as without --json.
            if (!json || e.status == 2)
                throw;
            report.error = said (e.message);
            err << "qm-zuvavu: " << report.error << "\n";
            status = e.status;
        }
        report.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        if (json)
            out << jsonReport (o.command, { report }) << std::flush;
        return status;
    }
} // namespace

int runTool (const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool showProgress,
             std::istream* input)
{
    std::unique_ptr<StandardInputCopy> standardInput;
    const auto said = [&] (const std::string& message)
    { return standardInput ? standardInput->named (message) : message; };
    try
    {
        Options o = parseOptions (args);
        if (o.help)
        {
            out << commandHelp (o.command);
            return 0;
        }
        if (o.version)
        {
            out << "qm-zuvavu " << QMZ_VERSION_STRING << "\n";
            return 0;
        }
        const CommandSpec& command = *findCommand (o.command);
        o.standardOutput = &out;
        std::string inputName = o.positional.empty() ? std::string() : o.positional[0];
        if (command.inputs != Inputs::optionalDir &&
            std::any_of (o.positional.begin(), o.positional.end(), isStandardStream))
        {
            if (o.positional.size() > 1)
                fail (2, "Standard input (-) can only be the one input: name the files, or pipe one file in.");
            if (o.get ("--out-dir"))
                fail (2, "Standard input (-) has no name to give its output in --out-dir: name the output with -o.");
            standardInput = std::make_unique<StandardInputCopy> (input != nullptr ? *input : std::cin);
            o.positional[0] = standardInput->path().string();
        }
        if (command.batch)
            return isBatch (o) ? runBatch (command, o, out, err, showProgress)
                               : runFileCommand (command, o, inputName, out, err, showProgress, said);
        FileReport report;
        const bool quiet = o.quiet();
        command.run (o, quiet ? nowhere() : out, quiet ? nowhere() : err, showProgress && !quiet, report);
        return 0;
    }
    catch (const ToolError& e)
    {
        err << "qm-zuvavu: " << said (e.message) << "\n";
        return e.status;
    }
    catch (const std::exception& e)
    {
        err << "qm-zuvavu: " << e.what() << "\n";
        return 1;
    }
}
} // namespace qmz::cli
