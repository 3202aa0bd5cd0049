#include "cli/Options.h"

#include "cli/Format.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace qmz::cli
{
namespace
{
    const std::set<std::string> measureKeys{ "--mode", "--target", "--forgiveness", "--average" };
    const std::set<std::string> processKeys{ "--strength", "--loudness", "--true-peak-max" };
    const std::set<std::string> processFlags{ "--no-eq", "--no-suppressor", "--no-multiband" };
    const std::set<std::string> pictureKeys{ "--picture", "--scale" };

    const std::set<std::string> batchKeys{ "--out-dir", "--jobs" };

    void allowedFor (const std::string& command, std::set<std::string>& keys, std::set<std::string>& flags,
                     int& maxPositional)
    {
        maxPositional = 1;
        if (command == "analyse" || command == "learn" || command == "apply")
        {
            // Several files and folders at once.
            maxPositional = std::numeric_limits<int>::max();
            flags.insert ("--recursive");
        }
        if (command == "analyse")
        {
            keys = measureKeys;
            keys.insert ("--csv");
            keys.insert (pictureKeys.begin(), pictureKeys.end());
            keys.insert (batchKeys.begin(), batchKeys.end());
            flags.insert ({ "--dark", "--json" });
        }
        else if (command == "learn" || command == "apply")
        {
            keys = measureKeys;
            keys.insert (processKeys.begin(), processKeys.end());
            keys.insert ("--output");
            keys.insert (batchKeys.begin(), batchKeys.end());
            flags.insert (processFlags.begin(), processFlags.end());
            flags.insert ("--json");
            if (command == "learn")
            {
                keys.insert ("--plan-out");
                keys.insert ("--from");
                keys.insert (pictureKeys.begin(), pictureKeys.end());
                flags.insert ("--dark");
            }
            else
            {
                keys.insert ("--plan");
            }
        }
        else if (command == "target")
        {
            keys = { "--name", "--mode", "--average", "--from" };
        }
    }
} // namespace

Options parseOptions (const std::vector<std::string>& args)
{
    Options o;
    if (args.empty())
        fail (2, "Name a command: analyse, learn, apply, target or demo (qm-zuvavu --help tells more).");

    o.command = args[0];
    if (o.command == "--help" || o.command == "-h" || o.command == "help")
    {
        o.help = true;
        o.command = args.size() > 1 ? args[1] : "";
        return o;
    }
    if (o.command == "analyze")
        o.command = "analyse";
    if (o.command != "analyse" && o.command != "learn" && o.command != "apply" && o.command != "target" &&
        o.command != "demo")
        fail (2, "Unknown command \"" + o.command + "\": use analyse, learn, apply, target or demo.");

    // Help wins over everything else on the line (up to a "--", after which every argument is a name).
    for (size_t i = 1; i < args.size() && args[i] != "--"; ++i)
        if (args[i] == "--help" || args[i] == "-h")
        {
            o.help = true;
            return o;
        }

    std::set<std::string> keys, flags;
    int maxPositional = 1;
    allowedFor (o.command, keys, flags, maxPositional);

    bool optionsEnded = false;
    for (size_t i = 1; i < args.size(); ++i)
    {
        std::string arg = args[i];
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
        if (arg == "-o")
            arg = "--output";
        if (arg.size() > 1 && arg[0] == '-' && !(arg.size() > 1 && std::isdigit ((unsigned char) arg[1])))
        {
            std::string key = arg, value;
            bool hasValue = false;
            if (const auto eq = arg.find ('='); eq != std::string::npos && arg.rfind ("--", 0) == 0)
            {
                key = arg.substr (0, eq);
                value = arg.substr (eq + 1);
                hasValue = true;
            }
            if (flags.count (key) != 0)
            {
                if (hasValue)
                    fail (2, "The option " + key + " takes no value.");
                o.flags.insert (key);
                continue;
            }
            if (keys.count (key) == 0)
                fail (2, "Unknown option " + arg + " for " + o.command + " (see qm-zuvavu " + o.command + " --help).");
            if (!hasValue)
            {
                if (i + 1 >= args.size())
                    fail (2, "The option " + key + " needs a value.");
                value = args[++i];
            }
            if (o.values.count (key) != 0)
                fail (2, "The option " + key + " is given twice.");
            o.values[key] = value;
            continue;
        }
        o.positional.push_back (arg);
    }

    if (o.command == "demo")
    {
        if (o.positional.size() > 1)
            fail (2, "demo takes at most one folder.");
        return o;
    }
    if (o.positional.empty())
        fail (2, o.command + " needs an audio file (see qm-zuvavu " + o.command + " --help).");
    if ((int) o.positional.size() > maxPositional)
        fail (2, "Unexpected argument \"" + o.positional[1] + "\": " + o.command + " takes one audio file.");
    return o;
}

std::string lower (std::string text)
{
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
    if (first == last || *first == '+' || *first == 'i' || *first == 'I' || *first == 'n' || *first == 'N')
        return false;
    double parsed = 0.0;
    const auto result = std::from_chars (first, last, parsed);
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
