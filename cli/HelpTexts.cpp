#include "cli/HelpTexts.h"

#include "cli/CommandTable.h"

#include <algorithm>
#include <sstream>

namespace qmz::cli
{
namespace
{
    constexpr size_t helpWidth = 79;
    // Where an option's sentence starts, so that every sentence of every help lines up.
    constexpr size_t optionColumn = 26;

    // The words of text, filled into lines of helpWidth; the first line continues after first, the others start
    // with indent spaces.
    std::string wrapped (const std::string& first, const std::string& text, size_t indent)
    {
        std::istringstream words (text);
        std::string line = first, out, word;
        bool lineHasWord = false;
        while (words >> word)
        {
            if (lineHasWord && line.size() + 1 + word.size() > helpWidth)
            {
                out += line + "\n";
                line = std::string (indent, ' ');
                lineHasWord = false;
            }
            if (lineHasWord)
                line += ' ';
            line += word;
            lineHasWord = true;
        }
        return out + line + "\n";
    }

    std::string paragraph (const std::string& text)
    {
        return wrapped ("", text, 0);
    }

    // A paragraph after a blank line.
    std::string nextParagraph (const std::string& text)
    {
        std::string out (1, '\n');
        out += paragraph (text);
        return out;
    }

    std::string optionLine (const OptionSpec& option)
    {
        std::string label = "  ";
        if (option.shortName != nullptr)
            label += std::string (option.shortName) + ", ";
        label += option.name;
        if (option.value != nullptr)
            label += std::string (" ") + option.value;
        // A label too long for its column gets a line of its own.
        if (label.size() + 2 > optionColumn)
            return label + "\n" + wrapped (std::string (optionColumn, ' '), option.help, optionColumn);
        return wrapped (label + std::string (optionColumn - label.size(), ' '), option.help, optionColumn);
    }

    std::string optionLines (const std::vector<OptionSpec>& options)
    {
        std::string text;
        for (const auto& option : options)
            text += optionLine (option);
        return text;
    }

    std::string batchHelp (const CommandSpec& command)
    {
        std::string text = nextParagraph ("Several files at once: name several files, or folders (their .wav, "
                                          ".aiff, .flac, .ogg and .mp3 files). A file that fails is reported and "
                                          "the others go on; the exit status is then 1. A table sums up at the "
                                          "end.") +
                           optionLines (batchOptions());
        std::vector<const OptionSpec*> endings;
        for (const auto& option : command.options)
            if (option.ending != nullptr)
                endings.push_back (&option);
        if (endings.empty())
            return text;
        std::string names, examples;
        for (size_t i = 0; i < endings.size(); ++i)
        {
            names += i == 0 ? "" : i + 1 == endings.size() ? " and " : ", ";
            names += endings[i]->name;
            examples += i == 0 ? "" : " or ";
            examples += endings[i]->ending;
        }
        return text +
               paragraph ("With several files " + names + (endings.size() == 1 ? " gives" : " give") +
                          " the ending of each name (such as " + examples + "), written next to each file's output.");
    }

    std::string programHelp()
    {
        std::string text = "qm-zuvavu: QM Zuvavu's tonal balance analysis and correction, offline.\n\n"
                           "Usage: qm-zuvavu COMMAND [OPTIONS]\n\nCommands:\n";
        std::vector<std::string> batch;
        for (const auto& command : commandTable())
        {
            const std::string arguments = command.arguments;
            std::string label = "  ";
            label += command.name;
            label += ' ';
            label += arguments.substr (0, arguments.find (' '));
            text += wrapped (label + std::string (std::max<size_t> (17, label.size() + 2) - label.size(), ' '),
                             command.summary, 17);
            if (command.batch)
                batch.push_back (command.name);
        }
        std::string several;
        for (size_t i = 0; i < batch.size(); ++i)
        {
            several += i == 0 ? "" : i + 1 == batch.size() ? " and " : ", ";
            several += batch[i];
        }
        text += nextParagraph (several + " also take several files and folders at once.");
        text += nextParagraph ("Audio: WAV, AIFF, FLAC and Ogg Vorbis in and out, MP3 in; mono or stereo, 22.05 to "
                               "192 kHz. Outputs keep the input's sample rate, channels and bit depth.");
        text += "\nOptions:\n";
        text += optionLines (programOptions());
        text += nextParagraph ("Every command also takes -q (--quiet), which prints errors only, and -h (--help).");
        text += nextParagraph ("Exit status: 0 on success, 2 for a usage error, 1 for any other failure.");
        text += "Run \"qm-zuvavu COMMAND --help\" for a command's options.\n";
        return text;
    }
} // namespace

std::string commandHelp (const std::string& name)
{
    const CommandSpec* command = findCommand (name);
    if (command == nullptr)
        return programHelp();
    std::string text = "Usage: qm-zuvavu " + std::string (command->name) + " " + command->arguments + "\n\n" +
                       paragraph (command->description) + "\nOptions:\n" + optionLines (command->options) +
                       optionLines (commonOptions());
    if (command->batch)
        text += batchHelp (*command);
    if (command->afterOptions != nullptr)
        text += nextParagraph (command->afterOptions);
    return text;
}
} // namespace qmz::cli
