/*
 * Turns the measuring options into one Resolved value, settling the mode first because the target
 * lookup depends on it. A target is tried as a file, then as a built-in of the current mode, then
 * as a saved target, then as a built-in of the other mode, and the first hit wins. When neither
 * option settles the mode, detectMode is set and detectedMode must later supply the mode and
 * target. Error paths rely on fail not returning.
 */
#include "cli/Targets.h"

#include "cli/Format.h"
#include "library/TargetLibrary.h"

#include <cmath>
#include <filesystem>
#include <map>

namespace qmz::cli
{
namespace fs = std::filesystem;

namespace
{
    std::optional<corvanel::Curve> builtinNamed (const std::string& name, corvanel::Mode mode)
    {
        for (const auto& curve : corvanel::curvesFor (mode))
            if (lower (curve.name) == lower (name))
                return curve;
        return std::nullopt;
    }
} // namespace

// Replaces only the mode and the target, so the forgiveness and average already resolved stay in
// force.
void Resolved::detectedMode (const corvanel::ModeGuess& g)
{
    guess = g;
    meter.mode = g.mode;
    meter.target = corvanel::curvesFor (g.mode).front();
}

Resolved resolveSettings (const Options& o)
{
    Resolved r;
    const auto mode = o.get ("--mode");
    // An explicit "auto" leaves modeExplicit false, exactly as if the option were absent, so a
    // target may still set the mode.
    if (mode && lower (*mode) != "auto")
    {
        const auto m = lower (*mode);
        if (m != "music" && m != "speech")
            fail (2, "The option --mode takes auto, music or speech, not \"" + *mode + "\".");
        r.meter.mode = m == "speech" ? corvanel::Mode::Speech : corvanel::Mode::Music;
        r.modeExplicit = true;
    }
    // A target names its mode; without one the recording is asked.
    r.detectMode = !r.modeExplicit && !o.get ("--target");
    if (const auto tol = o.get ("--forgiveness"))
    {
        double v = 0.0;
        const bool read = parseNumber (*tol, v);
        int index = -1;
        // The table holds floats, so the match allows a small difference; text that does not parse
        // leaves index at -1 and is refused below.
        for (int i = 0; i < (int) corvanel::forgivenessDb.size(); ++i)
            if (read && std::abs (v - (double) corvanel::forgivenessDb[(size_t) i]) < 1e-6)
                index = i;
        if (index < 0)
            fail (2, "The option --forgiveness takes 1.5, 3, 4.5 or 6, not \"" + *tol + "\".");
        r.meter.toleranceIndex = index;
    }
    if (const auto avg = o.get ("--average"))
    {
        const auto a = lower (*avg);
        // Matched as text, not as a number: "5" gives index 2, but "5.0" is refused.
        const std::map<std::string, int> choices{ { "off", 0 }, { "0", 0 }, { "3", 1 }, { "5", 2 }, { "10", 3 } };
        const auto it = choices.find (a);
        if (it == choices.end())
            fail (2, "The option --average takes off, 3, 5 or 10, not \"" + *avg + "\".");
        r.meter.averageIndex = it->second;
    }

    const auto other = [] (corvanel::Mode m)
    { return m == corvanel::Mode::Music ? corvanel::Mode::Speech : corvanel::Mode::Music; };

    const auto targetArg = o.get ("--target");
    if (!targetArg)
    {
        // With detectMode set this is only a placeholder, which detectedMode overwrites.
        r.meter.target = corvanel::curvesFor (r.meter.mode).front();
        return r;
    }

    const std::string& t = *targetArg;
    const fs::path asPath (t);
    std::error_code error;
    // A slash or a .target ending commits to the file route, so a missing file fails with status 1
    // instead of being looked up as a name. A plain name takes that route only if such a file
    // exists: a file called Warm in the working directory hides the built-in Warm.
    const bool looksLikePath = t.find ('/') != std::string::npos || lower (asPath.extension().string()) == ".target";
    if (looksLikePath || fs::is_regular_file (asPath, error))
    {
        if (!fs::is_regular_file (asPath, error))
            fail (1, "The target file " + quoted (asPath) + " does not exist.");
        // If the size cannot be read, this check is passed over and readFile decides.
        if (const auto size = fs::file_size (asPath, error); !error && size > corvanel::TargetLibrary::maxFileBytes)
            fail (1, quoted (asPath) + " is too large to be a target file (" + std::to_string (size) +
                         " bytes; a target takes about one kilobyte).");
        corvanel::SavedTarget entry;
        if (!corvanel::TargetLibrary::readFile (asPath, entry))
            fail (1, quoted (asPath) + " is not a usable target file (it needs a mode line and a curve of at "
                                       "least two points).");
        if (!r.modeExplicit)
            r.meter.mode = entry.speech ? corvanel::Mode::Speech : corvanel::Mode::Music;
        r.meter.target = entry.curve;
        return r;
    }

    // Comes before the saved targets, so a built-in of the current mode hides a saved target of
    // the same name.
    if (auto curve = builtinNamed (t, r.meter.mode))
    {
        r.meter.target = *curve;
        return r;
    }

    // A saved target goes by the name the list shows, which for a file made elsewhere need not be a clean one.
    if (const auto entry = corvanel::TargetLibrary::find (corvanel::TargetLibrary::folder(), t))
    {
        if (!r.modeExplicit)
            r.meter.mode = entry->speech ? corvanel::Mode::Speech : corvanel::Mode::Music;
        r.meter.target = entry->curve;
        return r;
    }

    // An explicit mode rules this step out: with --mode music, Broadcast is found only if a saved
    // target bears that name.
    if (!r.modeExplicit)
        if (auto curve = builtinNamed (t, other (r.meter.mode)))
        {
            r.meter.mode = other (r.meter.mode);
            r.meter.target = *curve;
            return r;
        }

    fail (2, "Unknown target \"" + t +
                 "\": use a built-in name (Balanced, Warm, Bright, Open, Pink; for speech Natural, Broadcast, "
                 "Warm, Clear, Plain), a saved target's name or a .target file.");
}
} // namespace qmz::cli
