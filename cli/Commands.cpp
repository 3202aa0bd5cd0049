#include "cli/Commands.h"

#include "cli/Batch.h"
#include "cli/CommandTable.h"
#include "cli/Format.h"
#include "cli/HelpTexts.h"

#include <chrono>

namespace qmz::cli
{
namespace
{
    /** A batch command on its one file. With --json the report is the JSON document on out, written whether or not
        the file succeeded (unless the command line was wrong), and the prose goes to err. */
    int runFileCommand (const CommandSpec& command, const Options& o, std::ostream& out, std::ostream& err,
                        bool progress)
    {
        const bool json = o.flags.count ("--json") != 0;
        std::ostream& prose = json ? err : out;
        FileReport report;
        report.command = o.command;
        report.input = o.positional[0];
        const auto started = std::chrono::steady_clock::now();
        int status = 0;
        try
        {
            command.run (o, prose, err, progress, report);
        }
        catch (const ToolError& e)
        {
            // A wrong command line is not a file's failure: it gets its error alone, as without --json.
            if (!json || e.status == 2)
                throw;
            err << "qm-zuvavu: " << e.message << "\n";
            report.error = e.message;
            status = e.status;
        }
        report.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        if (json)
            out << jsonReport (o.command, { report }) << std::flush;
        return status;
    }
} // namespace

int runTool (const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool showProgress)
{
    try
    {
        const Options o = parseOptions (args);
        if (o.help)
        {
            out << commandHelp (o.command);
            return 0;
        }
        const CommandSpec& command = *findCommand (o.command);
        if (command.batch)
            return isBatch (o) ? runBatch (command, o, out, err, showProgress)
                               : runFileCommand (command, o, out, err, showProgress);
        FileReport report;
        command.run (o, out, err, showProgress, report);
        return 0;
    }
    catch (const ToolError& e)
    {
        err << "qm-zuvavu: " << e.message << "\n";
        return e.status;
    }
    catch (const std::exception& e)
    {
        err << "qm-zuvavu: " << e.what() << "\n";
        return 1;
    }
}
} // namespace qmz::cli
