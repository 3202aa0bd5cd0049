/*
 * Answers from the project tree first and the fallback second, and carries a flip to the tree, the
 * fallback and the shared file.
 */
#include "family/ui/ThemeState.h"

#include "family/ui/SharedSettings.h"

namespace family
{

namespace
{
    const juce::Identifier& darkModeId()
    {
        static const juce::Identifier id (settings::darkModeKey);
        return id;
    }
} // namespace

bool ThemeState::isDark() const
{
    return tree.hasProperty (darkModeId()) ? static_cast<bool> (tree.getProperty (darkModeId())) : fallback;
}

bool ThemeState::flip()
{
    // Read before the tree is written, since setProperty() changes what isDark() returns.
    const bool dark = !isDark();
    tree.setProperty (darkModeId(), dark, nullptr);
    fallback = dark;
    writeSetting (options (settings::folderName, settings::applicationName), settings::darkModeKey, dark);
    return dark;
}

juce::PropertiesFile::Options ThemeState::options (const juce::String& folderName, const juce::String& applicationName)
{
    return settingsOptions (folderName, applicationName);
}

bool ThemeState::fallbackFromSettings (const juce::String& olderFolderName, const juce::String& olderApplicationName)
{
    // The older value serves only as the default below: older dark with no shared key gives dark,
    // while a shared "0" gives light.
    const bool older = readBoolSetting (options (olderFolderName, olderApplicationName), settings::darkModeKey, false);
    return readBoolSetting (options (settings::folderName, settings::applicationName), settings::darkModeKey, older);
}

} // namespace family
