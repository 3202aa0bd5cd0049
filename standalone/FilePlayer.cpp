#include "standalone/FilePlayer.h"

#include "offline/Messages.h"

#include <algorithm>
#include <utility>

namespace qmz::standalone
{
/** The offline tool's reader as an audio source for the read-ahead buffer:
    two channels always (a mono file on both), and, while looping, the file
    again from its start past its end. Runs on the read-ahead thread.

    A file that fails to read part-way (a cut or damaged file) must not end
    the read-ahead thread, which would freeze playback for every file after
    it: the failure is caught, the rest of the block is silence, the message
    is left for the message thread, and nothing more is read until the next
    seek, which tries again. */
class FilePlayer::FileSource : public juce::PositionableAudioSource
{
public:
    FileSource (std::unique_ptr<offline::InputAudio> audioIn, const std::atomic<bool>& loopingIn, ReadError& errorIn)
        : audio (std::move (audioIn)), looping (loopingIn), error (errorIn)
    {
    }

    void prepareToPlay (int, double) override {}
    void releaseResources() override {}

    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        info.clearActiveBufferRegion();
        if (failed)
        {
            next += info.numSamples;
            return;
        }
        try
        {
            read (info);
        }
        catch (const offline::ToolError& e)
        {
            fail (e.message);
        }
        catch (const std::exception& e)
        {
            fail (std::string ("Could not read the recording (") + e.what() + ").");
        }
        catch (...)
        {
            fail ("Could not read the recording.");
        }
    }

    void setNextReadPosition (juce::int64 position) override
    {
        next = position;
        failed = false;
    }
    juce::int64 getNextReadPosition() const override
    {
        return looping.load() && audio->length > 0 ? next % audio->length : next;
    }
    juce::int64 getTotalLength() const override { return audio->length; }
    bool isLooping() const override { return looping.load(); }

    double sampleRate() const noexcept { return audio->sampleRate; }

private:
    void fail (const std::string& message)
    {
        failed = true;
        error.set (juce::String::fromUTF8 (message.c_str()));
    }

    void read (const juce::AudioSourceChannelInfo& info)
    {
        const auto length = audio->length;
        int done = 0;
        while (done < info.numSamples)
        {
            auto from = next;
            if (looping.load() && length > 0)
                from %= length;
            const int n = (int) std::min<std::int64_t> (
                info.numSamples - done, from < length ? length - from : (std::int64_t) (info.numSamples - done));
            if (scratch.getNumSamples() < n)
                scratch.setSize (2, n, false, false, true);
            scratch.clear();
            audio->read (scratch, from, n);
            for (int c = 0; c < info.buffer->getNumChannels(); ++c)
                info.buffer->copyFrom (c, info.startSample + done, scratch, audio->channels > 1 ? std::min (c, 1) : 0,
                                       0, n);
            done += n;
            next += n;
        }
    }

    std::unique_ptr<offline::InputAudio> audio;
    const std::atomic<bool>& looping;
    ReadError& error;
    juce::AudioBuffer<float> scratch{ 2, 8192 };
    juce::int64 next = 0;
    bool failed = false;
};

void FilePlayer::ReadError::set (const juce::String& text)
{
    const std::scoped_lock lock (mutex);
    message = text;
}

juce::String FilePlayer::ReadError::take()
{
    const std::scoped_lock lock (mutex);
    return std::exchange (message, {});
}

FilePlayer::FilePlayer (juce::AudioProcessor& p) : processor (p)
{
    readAhead.startThread();
}

FilePlayer::~FilePlayer()
{
    // The transport lets go of the source, and with it of the read-ahead thread, before that
    // thread stops.
    transport.setSource (nullptr);
    readAhead.stopThread (2000);
}

void FilePlayer::load (std::unique_ptr<offline::InputAudio> audio)
{
    transport.stop();
    transport.setSource (nullptr);
    readError.take();
    source = std::make_unique<FileSource> (std::move (audio), looping, readError);
    // Two seconds read ahead at the file's rate; the transport resamples to the device's.
    const double fileRate = source->sampleRate();
    transport.setSource (source.get(), (int) (2.0 * fileRate), &readAhead, fileRate, 2);
}

void FilePlayer::setPlaying (bool shouldPlay)
{
    if (source == nullptr)
        return;
    if (shouldPlay)
    {
        // A file that played to its end without looping starts again.
        if (!looping.load() && position() >= length() - 0.01)
            seek (0.0);
        transport.start();
    }
    else
        transport.stop();
}

bool FilePlayer::isPlaying() const
{
    return transport.isPlaying();
}

void FilePlayer::setLooping (bool shouldLoop)
{
    looping = shouldLoop;
}

void FilePlayer::seek (double seconds)
{
    if (source == nullptr)
        return;
    // Seconds become a file sample, then a device sample. In a 44100 Hz file on a 48000 Hz device,
    // 2 s is sample 88200, passed on as 96000; position divides 96000 by 48000 and gets 2 s again.
    const auto sample = (juce::int64) (std::clamp (seconds, 0.0, length()) * source->sampleRate());
    // The transport counts in the samples of the last device that ran, in the file's before any did.
    transport.setNextReadPosition (rate > 0.0 ? (juce::int64) ((double) sample * rate / source->sampleRate()) : sample);
}

double FilePlayer::position() const
{
    if (source == nullptr)
        return 0.0;
    // The read-ahead runs ahead of what was heard; the transport knows where playing is.
    return (double) transport.getNextReadPosition() / (rate > 0.0 ? rate : source->sampleRate());
}

double FilePlayer::length() const
{
    return source == nullptr ? 0.0 : (double) source->getTotalLength() / source->sampleRate();
}

void FilePlayer::prepare (double sampleRate, int maximumBlockSize)
{
    rate = sampleRate;
    blockSize = maximumBlockSize;
    // Allocated here so that render can work in place without asking for memory.
    buffer.setSize (2, maximumBlockSize);
    midi.ensureSize (16);
    transport.prepareToPlay (maximumBlockSize, sampleRate);
    processor.setPlayConfigDetails (2, 2, sampleRate, maximumBlockSize);
    processor.prepareToPlay (sampleRate, maximumBlockSize);
    running = true;
}

void FilePlayer::render (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                         int numSamples) noexcept
{
    // A device may ask for more than it announced, so the request is cut to fit buffer: with a
    // blockSize of 512, 1200 frames go as 512, 512 and 176. prepare must have set blockSize above
    // zero, or done would not advance.
    for (int done = 0; done < numSamples;)
    {
        const int n = std::min (numSamples - done, blockSize);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, n);
        if (live.load())
        {
            for (int c = 0; c < 2; ++c)
            {
                // A single input feeds both channels. A missing one is cleared, since block still
                // holds the output of the last pass.
                if (numInputs > 0 && inputs[std::min (c, numInputs - 1)] != nullptr)
                    block.copyFrom (c, 0, inputs[std::min (c, numInputs - 1)] + done, n);
                else
                    block.clear (c, 0, n);
            }
        }
        else
            transport.getNextAudioBlock (juce::AudioSourceChannelInfo (block));

        midi.clear();
        processor.processBlock (block, midi);

        // A mono device gets the first channel alone; outputs past the second repeat the second.
        for (int c = 0; c < numOutputs; ++c)
            if (outputs[c] != nullptr)
                juce::FloatVectorOperations::copy (outputs[c] + done, block.getReadPointer (std::min (c, 1)), n);
        done += n;
    }
}

void FilePlayer::release()
{
    running = false;
    transport.releaseResources();
    processor.releaseResources();
}

void FilePlayer::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                                   int numOutputs, int numSamples,
                                                   const juce::AudioIODeviceCallbackContext&)
{
    render (inputs, numInputs, outputs, numOutputs, numSamples);
}

void FilePlayer::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    prepare (device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples());
}

void FilePlayer::audioDeviceStopped()
{
    release();
}
} // namespace qmz::standalone
