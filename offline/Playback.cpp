/*
 * Reads an input in blocks and feeds them to the analyser, the loudness meter or the
 * speech-or-music detector. A whole-file play with energies fills blockEnergy, from which
 * loudestStart picks a block start. That position, or one from blockStartAt, is a multiple of
 * blockSize, and preRollStart steps back from it by whole blocks. Each pass names the position of
 * every read, so it can start anywhere in the same input.
 */
#include "offline/Playback.h"

#include "offline/Messages.h"

#include <algorithm>
#include <cmath>

namespace qmz::offline
{
std::unique_ptr<InputAudio> openInput (const std::filesystem::path& file, std::ostream& err)
{
    auto in = std::make_unique<InputAudio> (file);
    in->reportNotes (err);
    // Rounded up so that a whole tick fits: 33 ms at 44100 Hz is 1455.3 samples, so 1456 are
    // needed.
    const auto firstTick = (std::int64_t) std::ceil (AudioTimeClock::tickSeconds * in->sampleRate);
    if (in->length < firstTick)
        fail (1, quoted (file) + " is too short to measure: it lasts " +
                     fixed ((double) in->length / in->sampleRate * 1000.0, 0) +
                     " ms, and the analyser needs at least " + fixed (AudioTimeClock::tickSeconds * 1000.0, 0) +
                     " ms.");
    return in;
}

Playback play (InputAudio& in, std::int64_t start, std::int64_t end, std::ostream& err, bool progress,
               const char* label, std::int64_t listenFrom, int stopAfter, std::vector<std::uint8_t>* record,
               const corvanel::PictureSettings* pictureSettings, bool energies, corvanel::LoudnessMeter* loudness,
               corvanel::FrameLog* log, std::int64_t logFrom)
{
    Playback p;
    p.clock = std::make_unique<AudioTimeClock> (in.sampleRate, false);
    p.clock->record = record;
    if (pictureSettings != nullptr)
    {
        p.picture = std::make_unique<corvanel::Picture>();
        p.clock->picture = p.picture.get();
        p.clock->pictureSettings = *pictureSettings;
    }
    auto tap = std::make_unique<AnalysisTap>();
    juce::AudioBuffer<float> buffer (in.channels, blockSize);
    Progress bar (err, progress && (double) (end - start) > progressSeconds * in.sampleRate, label, end - start);

    p.listenedFrom = listenFrom;
    for (std::int64_t pos = start; pos < end; pos += blockSize)
    {
        const int n = (int) std::min<std::int64_t> (blockSize, end - pos);
        in.read (buffer, pos, n);
        // At most two channels reach the tap, null standing for a missing second one, while the
        // energy below sums every channel.
        tap->write (buffer.getReadPointer (0), in.channels > 1 ? buffer.getReadPointer (1) : nullptr, n);
        if (loudness != nullptr)
            loudness->push (buffer.getArrayOfReadPointers(), n);

        if (energies)
        {
            double energy = 0.0;
            for (int c = 0; c < in.channels; ++c)
            {
                const float* x = buffer.getReadPointer (c);
                for (int i = 0; i < n; ++i)
                    energy += (double) x[i] * x[i];
            }
            p.blockEnergy.push_back (energy);
        }

        // Set before advance, so that ticks falling in the block at logFrom are logged too.
        if (pos >= logFrom)
            p.clock->beforeLog = log;
        // The clock's time is zero where playback starts, whatever start is.
        const int analysed = p.clock->advance (pos + n - start, *tap, nullptr);
        // A listenFrom inside a block takes effect at the next one. The stop is looked at once a
        // block, so listenedTo is always the end of a block played.
        if (listenFrom >= 0 && pos >= listenFrom)
        {
            if (!p.learn.isListening())
                p.learn.start();
            for (int i = 0; i < analysed; ++i)
                p.learn.countAnalysedFrame();
            p.listenedTo = pos + n;
            if (stopAfter > 0 && p.learn.frames() >= stopAfter)
                break;
        }
        bar.update (pos + n - start);
    }
    in.reportNotes (err);
    return p;
}

corvanel::ModeGuess detectMode (InputAudio& in)
{
    corvanel::ModeDetector detector (in.sampleRate);
    constexpr int piece = 16 * blockSize;
    juce::AudioBuffer<float> buffer (in.channels, piece);
    const auto listen = [&] (std::int64_t from, std::int64_t to)
    {
        for (std::int64_t pos = from; pos < to; pos += piece)
        {
            const int n = (int) std::min<std::int64_t> (piece, to - pos);
            in.read (buffer, pos, n);
            detector.push (buffer.getArrayOfReadPointers(), in.channels, n);
        }
    };
    // Up to five minutes the whole file; a longer one by ten stretches of thirty seconds spread over it, so that
    // opening an hour's episode stays quick and still hears all of it.
    const auto stretch = (std::int64_t) (modeStretchSeconds * in.sampleRate);
    if (in.length <= modeStretches * stretch)
        listen (0, in.length);
    else
        for (int k = 0; k < modeStretches; ++k)
        {
            // The first stretch starts at 0 and the last ends with the file: 400 s gives starts at
            // 0, 41.1 and so on up to 370 s. They cannot overlap, as the file is longer than all
            // ten together.
            const auto from = (in.length - stretch) * k / (modeStretches - 1);
            listen (from, from + stretch);
        }
    return detector.guess();
}

std::int64_t loudestStart (const std::vector<double>& blockEnergy, std::int64_t stretchSamples)
{
    // Rounded up to whole blocks: 480000 samples are 937.5 blocks, so the window is 938.
    const size_t window = (size_t) std::max<std::int64_t> (1, (stretchSamples + blockSize - 1) / blockSize);
    if (blockEnergy.size() <= window)
        return 0;
    double sum = 0.0;
    for (size_t i = 0; i < window; ++i)
        sum += blockEnergy[i];
    double best = sum;
    size_t bestStart = 0;
    for (size_t i = window; i < blockEnergy.size(); ++i)
    {
        sum += blockEnergy[i] - blockEnergy[i - window];
        // The margin keeps rounding in the running sum from moving the start; among equal
        // stretches the earliest wins.
        if (sum > best * (1.0 + 1e-12))
        {
            best = sum;
            bestStart = i - window + 1;
        }
    }
    return (std::int64_t) bestStart * blockSize;
}

std::int64_t blockStartAt (const InputAudio& in, double seconds)
{
    // Written as a negation so that NaN is refused along with negative times.
    if (!(seconds >= 0.0) || seconds * in.sampleRate >= (double) in.length)
        return -1;
    // One second at 48000 Hz falls in block 93, which starts at sample 47616.
    const auto start = (std::int64_t) (seconds * in.sampleRate) / blockSize * blockSize;
    return start < in.length ? start : -1;
}

std::int64_t preRollStart (std::int64_t start, double sampleRate)
{
    // Rounded up to whole blocks: at 48000 Hz, 94 blocks or 48128 samples.
    const auto preRoll = (std::int64_t) std::ceil (sampleRate / blockSize) * blockSize;
    return std::max<std::int64_t> (0, start - preRoll);
}
} // namespace qmz::offline
