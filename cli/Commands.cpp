#include "cli/Commands.h"

#include "cli/Format.h"
#include "cli/HelpTexts.h"

namespace qmz::cli
{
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
        if (o.command == "analyse")
            return runAnalyse (o, out, err, showProgress);
        if (o.command == "learn" || o.command == "apply")
        {
            runProcessing (o, out, err, showProgress, o.command == "learn");
            return 0;
        }
        if (o.command == "target")
            return runTarget (o, out, err, showProgress);
        return runDemo (o, out, err);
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
