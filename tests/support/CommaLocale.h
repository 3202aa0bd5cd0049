#pragma once

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

namespace testing_support
{

/** Puts this process into a locale that writes decimals with a comma (as a host or a shell in much of Europe does)
    for the lifetime of the object, and back afterwards. It uses an installed German, French or Dutch locale, or
    compiles one with localedef into a temporary folder (found through LOCPATH) when none is installed; ok() says
    whether it worked. */
class ScopedCommaLocale
{
public:
    ScopedCommaLocale()
    {
        if (const char* current = std::setlocale (LC_ALL, nullptr))
            previous = current;
        for (const char* name : { "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8" })
            if (use (name))
                return;

        const auto folder = compiledLocales();
        if (folder.empty())
            return;
        if (const char* old = std::getenv ("LOCPATH"))
            previousLocPath = old;
        ::setenv ("LOCPATH", folder.c_str(), 1);
        locPathSet = true;
        use ("de_DE.UTF-8");
    }

    ~ScopedCommaLocale()
    {
        std::setlocale (LC_ALL, previous.c_str());
        if (locPathSet)
        {
            if (previousLocPath)
                ::setenv ("LOCPATH", previousLocPath->c_str(), 1);
            else
                ::unsetenv ("LOCPATH");
        }
    }

    ScopedCommaLocale (const ScopedCommaLocale&) = delete;
    ScopedCommaLocale& operator= (const ScopedCommaLocale&) = delete;

    bool ok() const noexcept { return active; }

private:
    bool use (const char* name)
    {
        if (std::setlocale (LC_ALL, name) == nullptr)
            return false;
        const auto* conventions = std::localeconv();
        active = conventions != nullptr && std::string (conventions->decimal_point) == ",";
        if (!active)
            std::setlocale (LC_ALL, previous.c_str());
        return active;
    }

    // One compiled German locale per test process, removed when the process ends.
    static std::string compiledLocales()
    {
        struct Folder
        {
            std::filesystem::path path;
            Folder()
            {
                const auto candidate =
                    std::filesystem::temp_directory_path() / ("qmz-locale-" + std::to_string (::getpid()));
                std::filesystem::create_directories (candidate);
                const std::string command =
                    "localedef -i de_DE -f UTF-8 '" + (candidate / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
                if (std::system (command.c_str()) == 0)
                    path = candidate;
                else
                    remove (candidate);
            }
            ~Folder() { remove (path); }
            static void remove (const std::filesystem::path& p)
            {
                std::error_code ignored;
                if (!p.empty())
                    std::filesystem::remove_all (p, ignored);
            }
        };
        static const Folder folder;
        return folder.path.string();
    }

    std::string previous = "C";
    std::optional<std::string> previousLocPath;
    bool locPathSet = false;
    bool active = false;
};

} // namespace testing_support
