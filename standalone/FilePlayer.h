#pragma once

#include "offline/AudioFiles.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace qmz::standalone
{
/** Plays a recording through the processor as a host's track would: the
    device's callback pulls the file, resampled to the device's rate, into
    the processor's input and sends its output to the device. With live input
    chosen, the device's inputs go in instead of the file.

    The file is read ahead on a thread of its own, through the offline tool's
    reader, so the audio thread never touches the disk. Threads: the device
    calls prepare/render/release (the audio thread for render); everything
    else is for the message thread. */
class FilePlayer : public juce::AudioIODeviceCallback
{
public:
    explicit FilePlayer (juce::AudioProcessor& processor);
    ~FilePlayer() override;

    /** Takes the file to play, stopped at its start; the one before goes. */
    void load (std::unique_ptr<offline::InputAudio> audio);
    bool hasFile() const noexcept { return source != nullptr; }

    void setPlaying (bool shouldPlay);
    bool isPlaying() const;
    void setLooping (bool shouldLoop);
    bool isLooping() const noexcept { return looping.load(); }
    void seek (double seconds);
    double position() const;
    double length() const;

    void setLiveInput (bool useInputs) noexcept { live = useInputs; }
    bool isLiveInput() const noexcept { return live.load(); }

    /** Whether a device runs the callback (prepare was called and release
        not yet). */
    bool isRunning() const noexcept { return running.load(); }

    /** The message of a read that failed on the read-ahead thread since the
        last call (empty when none did). Playback goes on in silence until the
        next seek; the caller stops it and says why. */
    juce::String takeReadError() { return readError.take(); }
    double deviceRate() const noexcept { return rate; }

    // The device's side, also called directly by the tests.
    void prepare (double sampleRate, int maximumBlockSize);
    void render (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                 int numSamples) noexcept;
    void release();

    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

private:
    class FileSource;

    // Left by the read-ahead thread for the message thread.
    class ReadError
    {
    public:
        void set (const juce::String& text);
        juce::String take();

    private:
        std::mutex mutex;
        juce::String message;
    };

    juce::AudioProcessor& processor;
    juce::TimeSliceThread readAhead{ "QM Zuvavu file reader" };
    ReadError readError;
    std::unique_ptr<FileSource> source;
    juce::AudioTransportSource transport;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::atomic<bool> live{ false }, running{ false }, looping{ true };
    double rate = 0.0;
    int blockSize = 0;

    JUCE_DECLARE_NON_COPYABLE (FilePlayer)
};
} // namespace qmz::standalone
