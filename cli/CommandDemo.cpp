/*
 * Synthesises two example recordings with known faults, runs learn on each and prints how far each
 * was from its target before and after. Both cases go round the same loop: make the samples, write
 * the input file, fill an Options by hand, call runLearn, then read the verdicts and the plan from
 * the FileReport it filled. The input must be on disk before that call, since learn opens it by
 * path.
 */
#include "cli/Commands.h"
#include "cli/Format.h"
#include "cli/Synth.h"
#include "offline/Playback.h"

#include <sstream>
#include <unistd.h>

namespace qmz::cli
{
namespace fs = std::filesystem;

namespace
{
    // Writes 24-bit audio block by block. It needs at least one channel, and the others must be as
    // long as the first, whose length sets the loop.
    void writeAudio (const fs::path& path, const std::vector<std::vector<float>>& channels, double rate)
    {
        OutputSet outputs;
        AudioOutput output (outputs.add (path), rate, (int) channels.size(), 24);
        juce::AudioBuffer<float> buffer ((int) channels.size(), blockSize);
        const auto length = (std::int64_t) channels[0].size();
        for (std::int64_t pos = 0; pos < length; pos += blockSize)
        {
            // The last block may be short: with 10 samples left n is 10, and what an earlier block
            // left further on in the buffer is not written.
            const int n = (int) std::min<std::int64_t> (blockSize, length - pos);
            for (size_t c = 0; c < channels.size(); ++c)
                buffer.copyFrom ((int) c, 0, channels[c].data() + pos, n);
            output.write (buffer, n);
        }
        // finish comes before commit, so that the file put in place is complete.
        output.finish();
        outputs.commit();
    }
} // namespace

void runDemo (const Options& o, std::ostream& out, std::ostream& err, bool, FileReport&)
{
    const fs::path dir = o.positional.empty() ? fs::path ("qm-zuvavu-demo") : fs::path (o.positional[0]);
    std::error_code error;
    fs::create_directories (dir, error);
    // This test decides, not the error of the call above, and it also accepts a folder that was
    // there already.
    if (!fs::is_directory (dir, error))
        fail (1, "Cannot make the folder " + quoted (dir) + ".");
    if (::access (dir.c_str(), W_OK) != 0)
        fail (1, "Cannot write in the folder " + quoted (dir) + ".");

    struct Case
    {
        const char* name;
        const char* mode;
        const char* target;
        double rate;
        std::vector<std::vector<float>> (*make) (double);
        const char* faults;
    };
    const Case cases[] = {
        { "music", "music", "Balanced", 44100.0, demoMusic,
          "a boxy bump near 300 Hz, a ringing resonance at 2.5 kHz, a dull top" },
        { "speech", "speech", "Natural", 48000.0, demoSpeech, "a 50 Hz rumble, sharp sibilants" },
    };

    // Collected apart from out, so that both results stand together below the two long reports.
    std::ostringstream summary;
    for (const auto& c : cases)
    {
        const auto input = dir / (std::string (c.name) + "-input.wav");
        const auto output = dir / (std::string (c.name) + "-output.wav");
        const auto plan = dir / (std::string (c.name) + "-plan.txt");
        const auto picture = dir / (std::string (c.name) + "-graph.png");
        writeAudio (input, c.make (c.rate), c.rate);

        out << "== " << c.name << ": made with " << c.faults << "\n";
        Options learn;
        learn.command = "learn";
        learn.positional = { input.string() };
        learn.values = { { "--output", output.string() },
                         { "--plan-out", plan.string() },
                         { "--picture", picture.string() },
                         { "--mode", c.mode },
                         { "--target", c.target } };
        // Each case gets a new report. runLearn returns only after render has set before, after
        // and plan, which is why the summary dereferences them untested.
        FileReport report;
        runLearn (learn, out, err, false, report);
        out << "\n";
        summary << "  " << c.name << ": " << plusMinus << fixed (report.before->offDb, 1) << " dB -> " << plusMinus
                << fixed (report.after->offDb, 1) << " dB from " << c.target << " (" << planSummary (*report.plan)
                << ")\n";
    }
    out << "Distance from the target, before -> after:\n" << summary.str();
    out << "Files are in " << dir.string() << "\n";
}
} // namespace qmz::cli
