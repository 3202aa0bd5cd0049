#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace qmz::cli
{
// A command line as read: the command, its audio files or folder, its options with values and its flags.
struct Options
{
    std::string command;
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
    bool help = false, version = false;

    // Where "-" as the output sends the audio: the tool's own standard output (set by the tool, not by the line).
    std::ostream* standardOutput = nullptr;

    // -q, --quiet: errors only.
    bool quiet() const { return flags.count ("--quiet") != 0; }

    std::optional<std::string> get (const std::string& key) const
    {
        const auto it = values.find (key);
        return it == values.end() ? std::nullopt : std::optional<std::string> (it->second);
    }
};

// Reads the command line (without the program name); a usage error fails with status 2.
Options parseOptions (const std::vector<std::string>& args);

// The text in lower case (ASCII).
std::string lower (std::string text);

/** Reads text that is exactly one finite decimal number (an optional sign, digits with a full stop, an optional
    exponent) the same way in every locale. Returns false, leaving value alone, for anything else. */
bool parseNumber (const std::string& text, double& value);

// An option's number in [low, high], or a usage error that names the option.
double optionNumber (const std::string& key, const std::string& text, double low, double high);
} // namespace qmz::cli
