#pragma once

#include "analysis/Picture.h"
#include "analysis/Plan.h"
#include "analysis/Verdict.h"
#include "offline/AudioFiles.h"
#include "offline/Playback.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace qmz::offline
{
// One Learn over a file: where it listened, what it heard and the plan it made.
struct FileLearn
{
    std::int64_t start = 0;
    Playback heard;
    corvanel::Plan plan;     // as its text form gives it back, so a saved plan applied later sounds the same
    std::string message;     // Learn's one sentence about the plan
    std::int64_t frames = 0; // the frames the plan was made from
};

/** Learns from the file as a user who presses Learn at `start` while the file plays: the analyser starts a second
    earlier so its smoothing has settled, listening stops after Learn's longest stretch, and the plan comes from the
    window's own Learn session. The offline tool's learn and the standalone program's "Learn from this file" both come
    here, so they give the same plan for the same audio and settings. Fails (ToolError) when too little sound was
    heard. */
FileLearn learnFromFile (InputAudio& in, std::int64_t start, const corvanel::MeterSettings& meter, std::ostream& err,
                         bool progress, const corvanel::PictureSettings* pictureSettings = nullptr);
/** Learns from the whole file: the same planning as a Learn of ten seconds, over every frame that holds sound, so
    that the plan does not depend on which stretch was heard. Fails (ToolError) when too little sound was heard. */
FileLearn learnFromWholeFile (InputAudio& in, const corvanel::MeterSettings& meter, std::ostream& err, bool progress,
                              const corvanel::PictureSettings* pictureSettings = nullptr);
} // namespace qmz::offline
