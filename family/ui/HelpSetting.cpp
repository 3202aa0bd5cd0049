/*
 * Answers from a timed cache in front of the settings file, which both reading and toggling
 * refresh.
 */
#include "family/ui/HelpSetting.h"

#include "family/ui/SharedSettings.h"

namespace family
{

HelpCache& helpCache() noexcept
{
    static HelpCache cache;
    return cache;
}

juce::PropertiesFile::Options helpSettingsOptions()
{
    return sharedSettingsOptions();
}

bool helpOn()
{
    auto& cache = helpCache();
    const auto now = juce::Time::getMillisecondCounter();
    if (cache.isStale (now))
    {
        cache.cached = readBoolSetting (helpSettingsOptions(), settings::helpKey, true);
        cache.lastRead = now;
    }
    return cache.cached;
}

bool toggleHelp()
{
    const bool on = !helpOn();
    writeSetting (helpSettingsOptions(), settings::helpKey, on);
    auto& cache = helpCache();
    cache.cached = on;
    // Restarts the cache's age, so helpOn() returns the new value for the next 500 ms without
    // reading the file.
    cache.lastRead = juce::Time::getMillisecondCounter();
    return on;
}

} // namespace family
