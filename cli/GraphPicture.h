#pragma once

#include "analysis/Picture.h"
#include "analysis/Plan.h"
#include "analysis/Verdict.h"
#include "cli/Format.h"
#include "cli/Options.h"
#include "offline/AudioFiles.h"
#include "picture/GraphRecord.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace qmz::cli
{
// The window's graph as a PNG: where, how large, which theme.
struct PictureRequest
{
    std::filesystem::path path;
    float scale = 1.0f;
    bool dark = false;
};

inline constexpr double minPictureScale = 1.0, maxPictureScale = 2.5;

/** --picture, --scale and --dark, checked before any work: a .png name in a writable folder that is not the input,
    a scale of 1 to 2.5; --scale and --dark only with --picture. Usage errors fail with status 2. */
std::optional<PictureRequest> pictureRequest (const Options& o, const std::filesystem::path& input);

// The window's choices as the measuring options give them.
corvanel::PictureSettings pictureSettings (const corvanel::MeterSettings& meter);

// What the window would draw for this picture, these settings and these plans (right after Learn, for learn).
GraphRecord graphRecord (const corvanel::Picture& picture, bool held, const corvanel::MeterSettings& settings,
                         double sampleRate);

/** The report's verdict as the picture beside it draws it: its curve, distance and problems, exactly. */
void showVerdict (GraphRecord& record, const corvanel::Verdict& verdict);

/** Draws the record in the request's theme and at its scale into an image (no window, no display), writes it as PNG
    into the pending file and finishes it; putting it in place stays with its OutputSet, so a failure later leaves no
    picture. */
void writePicture (PendingFile& file, GraphRecord record, const PictureRequest& request);
} // namespace qmz::cli
