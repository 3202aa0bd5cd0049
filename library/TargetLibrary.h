#pragma once

#include "analysis/Curves.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvanel
{
/** One saved target: the file's name without ".target", its mode and its curve (named like the file). file is where
    it was read from: a target made outside the product may carry a name that cleanName would change ("Café"), so a
    listed target is always used and deleted through its own file. */
struct SavedTarget
{
    std::string name;
    bool speech = false;
    Curve curve;
    std::filesystem::path file;
};

/** The user's saved targets: one small ".target" text file per target in a per-user folder that every project and
    every instance shares. Line 1 is "music" or "speech", line 2 the curve's text form, lines end with CR LF.

    No state of its own; every call goes to the disk. Message thread (or the offline tool) only. */
class TargetLibrary
{
public:
    static constexpr const char* extension = ".target";

    // A target file is a few hundred bytes; anything far larger is not one and is never read whole.
    static constexpr std::uintmax_t maxFileBytes = 64 * 1024;

    /** "Quenmoor Audio/Targets" in the user's application-data folder: $XDG_CONFIG_HOME (when set to an absolute
        path) or ~/.config on Linux, ~/Library on macOS, %APPDATA% on Windows. Never created here. Empty when there is
        no such folder (no absolute home or application-data path in the environment): a relative fallback would
        scatter targets into whatever folder the program happens to run in. */
    static std::filesystem::path folder();

    /** Keeps ASCII letters, digits and " -_().+&'", trims white space at both ends, keeps at most the first 40
        characters and trims again, so that cleaning a clean name changes nothing. May return an empty name. */
    static std::string cleanName (const std::string& name);

    // The file a (cleaned) name is saved in.
    static std::filesystem::path fileFor (const std::filesystem::path& inFolder, const std::string& name);

    /** The text of a target file: the mode word, CR LF, the curve's text form, CR LF. */
    static std::string fileText (const Curve& curve, bool speech);

    /** Reads a target file leniently (LF, CR LF or CR line ends, a UTF-8 byte-order mark). The entry is named after
        the file. Returns false, leaving entry alone, when the file cannot be read, is larger than maxFileBytes, has
        fewer than two lines or its curve has fewer than two points. */
    static bool readFile (const std::filesystem::path& file, SavedTarget& entry);

    /** Every readable ".target" file directly in the folder, sorted by full path ignoring case. A missing folder
        gives an empty list. */
    static std::vector<SavedTarget> list (const std::filesystem::path& inFolder);
    static std::vector<SavedTarget> list() { return list (folder()); }

    // The entries of one mode only, as the "My targets" menu shows them.
    static std::vector<SavedTarget> listForMode (const std::filesystem::path& inFolder, bool speech);

    // The listed target shown under exactly this name, whatever its file is called; none when no entry has it.
    static std::optional<SavedTarget> find (const std::filesystem::path& inFolder, const std::string& name);

    /** Saves the curve under a name that cleanName has already made safe: creates the folder when needed and writes
        the file through a hidden temporary file in the same folder that then replaces the target, so readers never
        see half a file. Refuses an empty name or a curve with fewer than two points. Returns whether the target
        file now holds the new text. */
    static bool save (const std::filesystem::path& inFolder, const std::string& name, const Curve& curve, bool speech);
    static bool save (const std::string& name, const Curve& curve, bool speech)
    {
        return save (folder(), name, curve, speech);
    }

    /** Deletes the listed target shown under that name, through its own file (see find). Returns whether a file was
        removed. */
    static bool remove (const std::filesystem::path& inFolder, const std::string& name);
};
} // namespace corvanel
