#pragma once

// A test's own empty home and configuration folder: HOME and XDG_CONFIG_HOME
// point into a fresh temporary folder for the life of the object, so settings
// written by one test (or by the user) never reach another.

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace testing_support
{

/** Sets an environment variable for one scope and puts the old value back. */
class ScopedEnv
{
public:
    ScopedEnv (const char* nameIn, const char* value) : name (nameIn)
    {
        if (const char* old = std::getenv (name.c_str()))
            previous = old;
        if (value != nullptr)
            ::setenv (name.c_str(), value, 1);
        else
            ::unsetenv (name.c_str());
    }

    ~ScopedEnv()
    {
        if (previous.has_value())
            ::setenv (name.c_str(), previous->c_str(), 1);
        else
            ::unsetenv (name.c_str());
    }

    ScopedEnv (const ScopedEnv&) = delete;
    ScopedEnv& operator= (const ScopedEnv&) = delete;

private:
    std::string name;
    std::optional<std::string> previous;
};

class PrivateHome
{
public:
    PrivateHome()
        : folder (makeFolder())
        , home ("HOME", folder.getFullPathName().toRawUTF8())
        , configHome ("XDG_CONFIG_HOME", config().getFullPathName().toRawUTF8())
    {
    }

    ~PrivateHome() { folder.deleteRecursively(); }

    PrivateHome (const PrivateHome&) = delete;
    PrivateHome& operator= (const PrivateHome&) = delete;

    juce::File config() const { return folder.getChildFile ("config"); }

    /** A family settings file in this configuration folder. */
    juce::File settingsFile (const char* folderName, const char* applicationName) const
    {
        return config().getChildFile (folderName).getChildFile (juce::String (applicationName) + ".settings");
    }

    juce::File sharedSettingsFile() const { return settingsFile ("Velmarsh", "Plugins"); }

    /** Writes a file by hand, as another program would; false when it could not. */
    static bool writeFile (const juce::File& file, const juce::String& text)
    {
        return file.getParentDirectory().createDirectory() && file.replaceWithText (text);
    }

    /** A property file as JUCE writes it, with the given name/value pairs. */
    static juce::String settingsXml (std::initializer_list<std::pair<const char*, const char*>> values)
    {
        juce::String xml ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n");
        for (const auto& [name, value] : values)
            xml << "  <VALUE name=\"" << name << "\" val=\"" << value << "\"/>\n";
        return xml + "</PROPERTIES>\n";
    }

    const juce::File folder;

private:
    static juce::File makeFolder()
    {
        auto made =
            juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("qmz-home-", {}, false);
        made.createDirectory();
        return made;
    }

    ScopedEnv home;
    ScopedEnv configHome;
};

} // namespace testing_support
