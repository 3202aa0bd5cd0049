#include "cli/Commands.h"
#include "cli/ProcessingRun.h"

#include <fstream>
#include <iterator>

namespace qmz::cli
{
namespace fs = std::filesystem;

// A plan file is a few hundred bytes; a much larger file is not one, and is not read whole.
constexpr std::uintmax_t maxPlanFileBytes = 64 * 1024;

corvanel::Plan readPlanFile (const fs::path& file)
{
    std::error_code error;
    if (!fs::is_regular_file (file, error))
        fail (1, "The plan " + quoted (file) + " does not exist.");
    if (const auto size = fs::file_size (file, error); !error && size > maxPlanFileBytes)
        fail (1, quoted (file) + " is too large to be a plan (" + std::to_string (size) +
                     " bytes; a plan takes under a kilobyte).");
    std::ifstream in (file, std::ios::binary);
    if (!in)
        fail (1, "The plan " + quoted (file) + " cannot be read.");
    const std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    // The reader never fails, so a file that is no plan would quietly become "do nothing"; catch that here,
    // by the same reading of the text (a byte-order mark and surrounding white space are fine).
    if (!corvanel::isPlanText (text))
        fail (1, quoted (file) + " does not hold a plan (write one with qm-zuvavu learn --plan-out).");
    return corvanel::planFromString (text);
}

void runApply (const Options& o, std::ostream& out, std::ostream& err, bool progress, FileReport& report)
{
    ProcessingRun run (o, out, err, progress, report, false);
    const auto planArg = o.get ("--plan");
    if (!planArg)
        fail (2, "apply needs a plan: --plan PLAN.txt.");
    const auto plan = readPlanFile (*planArg);
    run.readLoudnessRequest();
    run.open (false);
    run.scan (false);
    run.render (plan);
}

void checkApply (const Options& o)
{
    checkProcessing (o);
    const auto plan = o.get ("--plan");
    if (!plan)
        fail (2, "apply needs a plan: --plan PLAN.txt.");
    readPlanFile (*plan);
}
} // namespace qmz::cli
