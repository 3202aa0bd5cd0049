/*
 * Turns the arguments into an Options value: the command is settled first, since its table entry
 * decides which options exist and how many names may follow. Version and help requests return
 * early, before the other arguments are checked. The rest is sorted into positional names, flags
 * and values, and the names are counted once all are known. The number helpers stand apart: they
 * read option texts such as those kept in values. The checks here rely on fail not returning.
 */
#include "cli/Options.h"

#include "cli/CommandTable.h"
#include "cli/Format.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace qmz::cli
{
Options parseOptions (const std::vector<std::string>& args)
{
    Options o;
    if (args.empty())
        fail (2, "Name a command: " + commandList() + " (qm-zuvavu --help tells more).");

    o.command = args[0];
    if (o.command == "--version" || o.command == "-V")
    {
        o.version = true;
        return o;
    }
    if (o.command == "--help" || o.command == "-h" || o.command == "help")
    {
        o.help = true;
        // The word after help may name a command, as in "help learn". A name found in the table
        // takes the table's spelling; an unknown one stays as typed instead of failing.
        o.command = args.size() > 1 ? args[1] : "";
        if (const auto* named = findCommand (o.command))
            o.command = named->name;
        return o;
    }
    const CommandSpec* command = findCommand (o.command);
    if (command == nullptr)
        fail (2, "Unknown command \"" + o.command + "\": use " + commandList() + ".");
    o.command = command->name;

    // Help wins over everything else on the line (up to a "--", after which every argument is a name).
    for (size_t i = 1; i < args.size() && args[i] != "--"; ++i)
        if (args[i] == "--help" || args[i] == "-h")
        {
            o.help = true;
            return o;
        }

    bool optionsEnded = false;
    for (size_t i = 1; i < args.size(); ++i)
    {
        const std::string& arg = args[i];
        // As in every Unix tool: what follows "--" is names, however they start.
        if (!optionsEnded && arg == "--")
        {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded)
        {
            o.positional.push_back (arg);
            continue;
        }
        // A lone "-" and a dash before a digit are names, not options: "-5" lands in positional,
        // while "-.5" is looked up as an option.
        if (arg.size() > 1 && arg[0] == '-' && !std::isdigit ((unsigned char) arg[1]))
        {
            std::string key = arg, value;
            bool hasValue = false;
            // Only the double-dash form splits at "=": "--loudness=-14" gives the key "--loudness"
            // and the value "-14", while "-o=x" is looked up whole.
            if (const auto eq = arg.find ('='); eq != std::string::npos && arg.rfind ("--", 0) == 0)
            {
                key = arg.substr (0, eq);
                value = arg.substr (eq + 1);
                hasValue = true;
            }
            const OptionSpec* option = findOption (*command, key);
            if (option == nullptr)
                fail (2, "Unknown option " + arg + " for " + o.command + " (see qm-zuvavu " + o.command + " --help).");
            // The table's name is the key whichever spelling was typed, so the check for repeats
            // and Options::get meet the same entry.
            key = option->name;
            if (option->value == nullptr)
            {
                if (hasValue)
                    fail (2, "The option " + key + " takes no value.");
                o.flags.insert (key);
                continue;
            }
            if (!hasValue)
            {
                if (i + 1 >= args.size())
                    fail (2, "The option " + key + " needs a value.");
                // The next argument is taken whatever it starts with, so "-o -" and "--loudness
                // -14" work. Stepping i keeps it from being read again as a name or an option.
                value = args[++i];
            }
            if (o.values.count (key) != 0)
                fail (2, "The option " + key + " is given twice.");
            o.values[key] = value;
            continue;
        }
        o.positional.push_back (arg);
    }

    switch (command->inputs)
    {
        case Inputs::optionalDir:
            if (o.positional.size() > 1)
                fail (2, o.command + " takes at most one folder.");
            break;
        case Inputs::plan:
            if (o.positional.size() != 1)
                fail (2, o.command + " takes one plan file (see qm-zuvavu " + o.command + " --help).");
            break;
        case Inputs::anyFiles:
            break;
        case Inputs::oneFile:
        case Inputs::filesOrDirs:
            if (o.positional.empty())
                fail (2, o.command + " needs an audio file (see qm-zuvavu " + o.command + " --help).");
            if (command->inputs == Inputs::oneFile && o.positional.size() > 1)
                fail (2, "Unexpected argument \"" + o.positional[1] + "\": " + o.command + " takes one audio file.");
            break;
    }
    return o;
}

std::string lower (std::string text)
{
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, which bytes above 127 become where char is signed.
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return text;
}

bool parseNumber (const std::string& text, double& value)
{
    // from_chars never looks at the locale (strtod would stop at the full stop under a comma locale).
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+')
        ++first;
    // from_chars accepts spellings of infinity and NaN, so they are refused here; "-inf" passes
    // this test and is caught by isfinite below.
    if (first == last || *first == '+' || *first == 'i' || *first == 'I' || *first == 'n' || *first == 'N')
        return false;
    double parsed = 0.0;
    const auto result = std::from_chars (first, last, parsed);
    // Ending before last means trailing text: "12dB" reads as 12 with two characters left over and
    // is refused. "1e999" is out of range and sets ec.
    if (result.ec != std::errc() || result.ptr != last || !std::isfinite (parsed))
        return false;
    value = parsed;
    return true;
}

double optionNumber (const std::string& key, const std::string& text, double low, double high)
{
    double value = 0.0;
    if (!parseNumber (text, value) || value < low || value > high)
        fail (2, "The option " + key + " needs a number from " + fixed (low, 0) + " to " + fixed (high, 0) +
                     ", not \"" + text + "\".");
    return value;
}
} // namespace qmz::cli
