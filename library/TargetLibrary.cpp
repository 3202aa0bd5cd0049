/*
 * Stores target curves as small text files in one per-user folder and reads them back, with the
 * disk as the only state. Reading funnels through list, which parses each candidate with readFile
 * and drops those that fail; listForMode, find and remove all build on it, so they agree on what
 * exists. Saving goes the other way: the name is cleaned, the text is written to a temporary file
 * beside the target, and a rename puts it in place. Failures come back as false or as an empty
 * result.
 */
#include "library/TargetLibrary.h"

#include "analysis/TextNumbers.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string_view>
#include <system_error>

namespace corvanel
{
namespace
{
    namespace fs = std::filesystem;

    // No slash, backslash or colon is in this set, so a cleaned name cannot add a folder to the
    // path it is joined to.
    constexpr std::string_view allowedCharacters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -_().+&'";
    constexpr std::size_t maxNameLength = 40;

    std::string lowerAscii (std::string text)
    {
        // Only A to Z change, whatever the locale; the bytes of a UTF-8 character all lie outside
        // that range and pass through intact.
        for (char& c : text)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char> (c - 'A' + 'a');
        return text;
    }

    std::string environment (const char* name)
    {
        const char* value = std::getenv (name);
        return value != nullptr ? std::string (value) : std::string();
    }

    // The whole file, or nothing when it is missing, a directory, too large or cannot be opened.
    std::string readWhole (const fs::path& file)
    {
        std::error_code error;
        if (!fs::is_regular_file (file, error))
            return {};
        // The size is checked before anything is loaded: 65536 bytes are still read, 65537 are
        // refused.
        const auto size = fs::file_size (file, error);
        if (error || size > TargetLibrary::maxFileBytes)
            return {};
        std::ifstream in (file, std::ios::binary);
        if (!in)
            return {};
        return std::string (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
    }

    // Lines split at LF, CR LF or CR, the way a text editor sees them.
    std::vector<std::string_view> splitLines (std::string_view text)
    {
        // The views point into the caller's text, which must outlive them. A line break at the
        // very end adds no empty line, so "music\r\nx\r\n" gives two lines, while an empty line in
        // the middle is kept.
        std::vector<std::string_view> lines;
        std::size_t start = 0;
        while (start < text.size())
        {
            std::size_t end = start;
            while (end < text.size() && text[end] != '\n' && text[end] != '\r')
                ++end;
            lines.push_back (text.substr (start, end - start));
            // Steps onto the LF of a CR LF pair, so that the pair ends one line instead of two.
            if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
                ++end;
            start = end + 1;
        }
        return lines;
    }

    bool endsWith (std::string_view text, std::string_view suffix)
    {
        return text.size() >= suffix.size() && text.substr (text.size() - suffix.size()) == suffix;
    }

    fs::path temporaryBeside (const fs::path& target)
    {
        std::random_device device;
        std::mt19937 rng (device());
        std::uniform_int_distribution<unsigned> digit (0, 15);
        const fs::path folder = target.parent_path();
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            // For "My.target" this gives a name like ".My.target.tmp0a1b2c3d". It does not end in
            // ".target", so list passes over a temporary file left behind.
            std::string name (1, '.');
            name += target.filename().string();
            name += ".tmp";
            for (int i = 0; i < 8; ++i)
                name += "0123456789abcdef"[digit (rng)];
            fs::path candidate = folder / name;
            std::error_code error;
            if (!fs::exists (candidate, error) && !error)
                return candidate;
        }
        // An empty path tells save that no free name was found.
        return {};
    }
} // namespace

fs::path TargetLibrary::folder()
{
    fs::path base;
#if defined(_WIN32)
    base = fs::path (environment ("APPDATA"));
#elif defined(__APPLE__)
    base = fs::path (environment ("HOME")) / "Library";
#else
    // The XDG rule: a relative XDG_CONFIG_HOME is to be ignored.
    const fs::path xdg (environment ("XDG_CONFIG_HOME"));
    const fs::path home (environment ("HOME"));
    if (xdg.is_absolute())
        base = xdg;
    else if (home.is_absolute())
        base = home / ".config";
#endif
    // An unset variable reads as an empty string, so without HOME the macOS base would be the
    // relative "Library"; this test turns that into no folder at all.
    if (!base.is_absolute())
        return {};
    return base / "Quenmoor Audio" / "Targets";
}

std::string TargetLibrary::cleanName (const std::string& name)
{
    std::string kept;
    // Works byte by byte, so a UTF-8 letter outside ASCII vanishes whole: "Café" becomes "Caf".
    for (const char c : name)
        if (allowedCharacters.find (c) != std::string_view::npos)
            kept += c;

    // Trimmed before the cut, so leading spaces do not use up the 40 characters, and after it, so a cut that
    // ends on a space still gives the name the file is saved under.
    std::string_view result = text::trimmed (kept);
    if (result.size() > maxNameLength)
        result = text::trimmed (result.substr (0, maxNameLength));
    return std::string (result);
}

fs::path TargetLibrary::fileFor (const fs::path& inFolder, const std::string& name)
{
    return inFolder / (cleanName (name) + extension);
}

std::string TargetLibrary::fileText (const Curve& curve, bool speech)
{
    return std::string (speech ? "speech" : "music") + "\r\n" + curveToString (curve) + "\r\n";
}

bool TargetLibrary::readFile (const fs::path& file, SavedTarget& entry)
{
    // Must stay alive as long as lines is used. An unreadable file arrives here as empty text and
    // fails the line count below.
    const std::string whole = readWhole (file);
    const auto lines = splitLines (text::withoutByteOrderMark (whole));
    if (lines.size() < 2)
        return false;

    // Filled separately and moved into entry only at the end, which keeps entry unchanged on every
    // failure.
    SavedTarget read;
    // Everything before ".target", so "a.b.target" is "a.b" and a bare ".target" has no name.
    const std::string fileName = file.filename().string();
    read.name = endsWith (fileName, TargetLibrary::extension)
                    ? fileName.substr (0, fileName.size() - std::string_view (TargetLibrary::extension).size())
                    : file.stem().string();
    // Any other first line, "Speech" with a capital included, counts as music.
    read.speech = text::trimmed (lines[0]) == "speech";
    read.curve = curveFromString (std::string (lines[1]), read.name);
    if (read.curve.points.size() < 2)
        return false;
    read.file = file;

    entry = std::move (read);
    return true;
}

std::vector<SavedTarget> TargetLibrary::list (const fs::path& inFolder)
{
    std::vector<SavedTarget> entries;
    std::error_code error;
    if (!fs::is_directory (inFolder, error))
        return entries;

    std::vector<fs::path> files;
    // An error while stepping ends the walk, but the files found up to then are still listed.
    for (fs::directory_iterator it (inFolder, error), end; !error && it != end; it.increment (error))
    {
        // Kept apart from error, so one entry whose type cannot be read is skipped without ending
        // the loop.
        std::error_code typeError;
        if (it->is_regular_file (typeError) && endsWith (it->path().filename().string(), extension))
            files.push_back (it->path());
    }

    std::sort (files.begin(), files.end(),
               [] (const fs::path& a, const fs::path& b) { return lowerAscii (a.string()) < lowerAscii (b.string()); });

    for (const auto& file : files)
    {
        SavedTarget entry;
        if (readFile (file, entry))
            entries.push_back (std::move (entry));
    }
    return entries;
}

std::vector<SavedTarget> TargetLibrary::listForMode (const fs::path& inFolder, bool speech)
{
    auto entries = list (inFolder);
    entries.erase (
        std::remove_if (entries.begin(), entries.end(), [speech] (const SavedTarget& e) { return e.speech != speech; }),
        entries.end());
    return entries;
}

std::optional<SavedTarget> TargetLibrary::find (const fs::path& inFolder, const std::string& name)
{
    // A file called just ".target" is listed with an empty name, and this keeps it from being
    // found or removed by one.
    if (name.empty())
        return std::nullopt;
    for (auto& entry : list (inFolder))
        if (entry.name == name)
            return std::move (entry);
    return std::nullopt;
}

bool TargetLibrary::save (const fs::path& inFolder, const std::string& name, const Curve& curve, bool speech)
{
    // The cleaned name decides the file: saving "Café" writes "Caf.target" and leaves a listed
    // "Café.target" as it was.
    const std::string clean = cleanName (name);
    if (inFolder.empty() || clean.empty() || curve.points.size() < 2)
        return false;

    std::error_code error;
    fs::create_directories (inFolder, error);
    if (error || !fs::is_directory (inFolder, error))
        return false;

    const fs::path target = fileFor (inFolder, clean);
    const fs::path temporary = temporaryBeside (target);
    if (temporary.empty())
        return false;

    {
        // Binary mode keeps the CR LF pairs from fileText as they are on every platform.
        std::ofstream out (temporary, std::ios::binary | std::ios::trunc);
        const std::string text = fileText (curve, speech);
        out.write (text.data(), (std::streamsize) text.size());
        // Closed before the test, because buffered text may fail to reach the disk only at this
        // point.
        out.close();
        if (!out)
        {
            // Only the temporary file has been touched so far, so an earlier target still holds
            // its old text.
            fs::remove (temporary, error);
            return false;
        }
    }

    // rename replaces an existing target in one step.
    fs::rename (temporary, target, error);
    if (error)
    {
        std::error_code ignored;
        fs::remove (temporary, ignored);
        return false;
    }
    return true;
}

bool TargetLibrary::remove (const fs::path& inFolder, const std::string& name)
{
    // Goes through the list, so a ".target" file that readFile rejects is not deleted.
    const auto entry = find (inFolder, name);
    if (!entry)
        return false;
    std::error_code error;
    return fs::remove (entry->file, error) && !error;
}
} // namespace corvanel
