#pragma once

#include "analysis/Loudness.h"
#include "analysis/ModeDetector.h"
#include "analysis/Picture.h"
#include "offline/AudioFiles.h"
#include "picture/AudioTimeClock.h"
#include "picture/LearnSession.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <vector>

namespace qmz::offline
{
// The tool reads, processes and writes audio in blocks of this many samples, as a host with that buffer size does.
inline constexpr int blockSize = 512;

// Files longer than this get a progress bar on a terminal.
inline constexpr double progressSeconds = 20.0;

/** Opens the input, says at once when its header disagreed with what it holds, and refuses a file shorter than
    the analyser's first look at it (the window measures every 33 ms), which would otherwise read as silence. */
std::unique_ptr<InputAudio> openInput (const std::filesystem::path& file, std::ostream& err);

struct Playback
{
    std::unique_ptr<AudioTimeClock> clock;
    std::vector<double> blockEnergy; // per block of blockSize samples, for finding the loudest stretch (when asked)
    LearnSession learn;              // pressed at listenFrom; counts the frames analysed from there
    std::int64_t listenedFrom = 0, listenedTo = 0;
    std::unique_ptr<corvanel::Picture> picture; // the graph's picture at the end, when one was asked for
};

/** Plays [start, end) through a fresh Before analyser, as a host would with the window open. When listenFrom is
    given, Learn is pressed there and playback stops on the stopAfter-th analysed tick (at most Learn's longest
    stretch). With record, only the level
    check runs and each tick's outcome is recorded (see AudioTimeClock::record). With pictureSettings, every tick also
    works out the window's picture, as its timer does. With energies, blockEnergy is filled. With loudness, every
    block played is measured by it. With log, every frame analysed from the block at logFrom on is logged. */
Playback play (InputAudio& in, std::int64_t start, std::int64_t end, std::ostream& err, bool progress,
               const char* label, std::int64_t listenFrom = -1, int stopAfter = 0,
               std::vector<std::uint8_t>* record = nullptr, const corvanel::PictureSettings* pictureSettings = nullptr,
               bool energies = false, corvanel::LoudnessMeter* loudness = nullptr, corvanel::FrameLog* log = nullptr,
               std::int64_t logFrom = 0);

// Speech or music, from the whole file, or from modeStretches stretches spread over a longer one.
inline constexpr int modeStretches = 10;
inline constexpr double modeStretchSeconds = 30.0;
corvanel::ModeGuess detectMode (InputAudio& in);

// Start of the loudest stretch of the given length, from the block energies of a whole-file pass.
std::int64_t loudestStart (const std::vector<double>& blockEnergy, std::int64_t stretchSamples);

/** The sample where listening from the given second starts: the start of the block it falls in, as the tool's
    --from and the standalone program's play position both give it; -1 when that is past the end of the file. */
std::int64_t blockStartAt (const InputAudio& in, double seconds);

// A second before start, on a block boundary, and never before the file.
std::int64_t preRollStart (std::int64_t start, double sampleRate);
} // namespace qmz::offline
