#pragma once

#include "cli/Commands.h"
#include "cli/GraphPicture.h"
#include "cli/InputOutput.h"
#include "cli/Targets.h"
#include "offline/Playback.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace qmz::cli
{
/** With -o -, the extension of the format written to standard output (--format, WAV unless it says FLAC); empty for a
    named output. A --format without -o - is a usage error. */
std::optional<std::string> standardOutputExtension (const Options& o);

/** What learn and apply share, in the order a run meets it: the options checked before any audio is read, the
    input opened with its outputs set up beside their places, a level-only pass over the whole input, and,
    once there is a plan, the render with its verdicts, loudness and writes. */
class ProcessingRun
{
public:
    ProcessingRun (const Options& options, std::ostream& prose, std::ostream& errors, bool showProgress,
                   FileReport& fileReport, bool learning);

    // The options read after the plan's (a missing --plan is named before a bad --loudness).
    void readLoudnessRequest();

    // Opens the input and sets up every output beside its place; they are put in place together at the end.
    void open (bool checkFrom);

    // A level-only pass: where the sound is, and which ticks the window would analyse.
    void scan (bool energies);

    // Prints the plan, renders the file through it with its verdicts and loudness, and puts the outputs in place.
    void render (const corvanel::Plan& plan);

    const Options& o;
    std::ostream& out;
    std::ostream& err;
    const bool progress;
    FileReport& report;
    Resolved r;
    const ProcessSettings ps;
    const std::filesystem::path file;
    std::filesystem::path outputPath;
    std::optional<std::filesystem::path> planOut;
    std::optional<PictureRequest> picture;
    std::optional<LoudnessTargetOutcome> loudnessTarget;

    std::unique_ptr<StandardOutputFile> standardOutput; // with -o -
    std::unique_ptr<InputAudio> opened;
    OutputSet outputs;
    PendingFile* audioFile = nullptr;
    PendingFile* planFile = nullptr;
    PendingFile* png = nullptr;
    std::unique_ptr<AudioOutput> output;
    std::vector<std::uint8_t> ticks;
    std::unique_ptr<corvanel::LoudnessMeter> inputLoudness;
    Playback whole;
};
} // namespace qmz::cli
