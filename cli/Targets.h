#pragma once

#include "analysis/ModeDetector.h"
#include "analysis/Verdict.h"
#include "cli/Options.h"

#include <filesystem>
#include <optional>
#include <string>

namespace qmz::cli
{
// What to measure against, from --mode, --target, --forgiveness and --average.
struct Resolved
{
    corvanel::MeterSettings meter;
    bool modeExplicit = false;
    // --mode auto (the default) with no --target: the recording decides (detectedMode).
    bool detectMode = false;
    std::optional<corvanel::ModeGuess> guess;

    // Takes the detector's choice: its mode and that mode's first target.
    void detectedMode (const corvanel::ModeGuess& g);
};

/** Resolves the measuring options. A target is a built-in name of the mode, a .target file (or any path), or a
    saved target's listed name; a saved target or a built-in name of the other mode sets the mode unless --mode was
    given. A usage error fails with status 2, an unusable target file with 1. */
Resolved resolveSettings (const Options& o);

// Where target saves: the cleaned --name, the mode from --mode, and the saved targets' folder.
struct TargetDestination
{
    std::string name;
    bool speech = false;
    std::filesystem::path folder;
};

// Fails with status 2 without a usable name, with 1 when there is no folder for saved targets.
TargetDestination targetDestination (const Options& o);
} // namespace qmz::cli
