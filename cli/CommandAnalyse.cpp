#include "cli/Commands.h"
#include "cli/Format.h"
#include "cli/Playback.h"
#include "cli/Targets.h"

#include <memory>

namespace qmz::cli
{
namespace fs = std::filesystem;

namespace
{
    corvanel::Verdict requireSignal (const Playback& p, const corvanel::MeterSettings& settings, const InputAudio& in)
    {
        if (p.clock->before.history.empty())
            fail (1, quoted (in.path) + " is silent: there is nothing to measure.");
        return corvanel::verdictOf (p.clock->before, settings);
    }
} // namespace

int runAnalyse (const Options& o, std::ostream& out, std::ostream& err, bool progress)
{
    const Resolved r = resolveSettings (o);
    const fs::path file (o.positional[0]);
    std::unique_ptr<PendingFile> csv;
    if (const auto csvPath = o.get ("--csv"))
        checkOutputPath (*csvPath, file, "--csv");
    const auto opened = openInput (file, err);
    InputAudio& in = *opened;
    if (const auto csvPath = o.get ("--csv"))
        csv = std::make_unique<PendingFile> (*csvPath);

    const Playback whole = play (in, 0, in.length, err, progress, "Reading");
    const corvanel::Verdict v = requireSignal (whole, r.meter, in);

    out << describe (in) << "\n";
    printVerdict (out, "", v);

    if (csv != nullptr)
    {
        std::string text = "band,centre_hz,measured_db,target_db,deviation_db\n";
        const auto& c = corvanel::centres();
        for (size_t m = 0; m < c.size(); ++m)
            text += std::to_string (m) + "," + fixed (c[m], 2) + "," + fixed (v.averaged[m], 2) + "," +
                    fixed (v.target[m], 2) + "," + fixed (v.deviation[m], 2) + "\n";
        writeText (*csv, text);
        csv->commit();
        out << "Wrote " << csv->target().string() << "\n";
    }
    return 0;
}
} // namespace qmz::cli
