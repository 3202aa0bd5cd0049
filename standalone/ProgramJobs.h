#pragma once

#include "analysis/Loudness.h"
#include "analysis/Plan.h"
#include "offline/Processing.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

// The program's work on a whole recording, each on a thread of its own so that the window stays alive.
namespace qmz::standalone
{
// The offline tool's texts and paths in JUCE's terms.
inline juce::String fromStd (const std::string& text)
{
    return juce::String::fromUTF8 (text.c_str());
}

inline std::filesystem::path toPath (const juce::File& file)
{
    return std::filesystem::path (file.getFullPathName().toStdString());
}

/** One export on a thread of its own: the whole recording through the
    offline tool's render, written beside its place and moved there only
    when complete. */
class ExportJob : public juce::Thread
{
    // "-16.0 LUFS, true peak -1.1 dBTP, limited up to 3.1 dB", with the target when it was not reached.
    juce::String loudnessSummary (const corvanel::LoudnessReport& out, const corvanel::LoudnessFit& fit) const;

public:
    ExportJob (juce::File inputIn, juce::File targetIn, const corvanel::Plan& planIn,
               const offline::ProcessSettings& settingsIn, corvanel::Mode modeIn,
               std::optional<corvanel::LoudnessGoal> loudnessIn)
        : juce::Thread ("QM Zuvavu export")
        , input (std::move (inputIn))
        , target (std::move (targetIn))
        , plan (planIn)
        , settings (settingsIn)
        , mode (modeIn)
        , loudness (loudnessIn)
    {
    }

    ~ExportJob() override
    {
        cancelRequested = true;
        stopThread (10000);
    }

    void run() override;

    std::atomic<double> fraction{ 0.0 };
    std::atomic<bool> cancelRequested{ false }, finished{ false };
    // Read once finished is set.
    juce::String result;
    bool succeeded = false;

private:
    const juce::File input, target;
    const corvanel::Plan plan;
    const offline::ProcessSettings settings;
    const corvanel::Mode mode;
    const std::optional<corvanel::LoudnessGoal> loudness;
};

/** One Learn from the file on a thread of its own: the whole recording, or ten seconds from the play position, read
    through the offline tool's Learn, so that the window stays alive while a long recording is read. */
class LearnJob : public juce::Thread
{
public:
    LearnJob (juce::File inputIn, const corvanel::MeterSettings& meterIn, bool atPositionIn, double positionIn)
        : juce::Thread ("QM Zuvavu learn")
        , input (std::move (inputIn))
        , meter (meterIn)
        , atPosition (atPositionIn)
        , position (positionIn)
    {
    }

    ~LearnJob() override { stopThread (60000); }

    void run() override;

    std::atomic<bool> finished{ false };
    // Read once finished is set.
    corvanel::Plan plan;
    std::string message;
    juce::String result;
    bool succeeded = false;

private:
    const juce::File input;
    const corvanel::MeterSettings meter;
    const bool atPosition;
    const double position;
};
} // namespace qmz::standalone
