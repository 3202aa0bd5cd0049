/*
 * Runs a whole file through the plug-in's processor offline, block by block, with a given plan and
 * settings. process sets up the processor, feeds it the file followed by enough silence to push
 * out its latency, and drops the same number of samples from the start of the output. After each
 * block of the file an EditorClock measures the processor's taps, while the trimmed output goes to
 * the loudness meter and, if there is one, to the output file.
 */
#include "cli/Processing.h"

#include "cli/Format.h"
#include "cli/Playback.h"
#include "plugin/ParameterIds.h"
#include "plugin/PluginProcessor.h"

#include <algorithm>

namespace qmz::cli
{
namespace
{
    // Takes a value in the parameter's own units, such as 100 for strength, and converts it to the
    // 0 to 1 range the host call expects. The id must exist, as the pointer is used unchecked.
    void setPlain (CorvanelProcessor& p, const char* id, float value)
    {
        auto* parameter = p.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
} // namespace

ProcessSettings processSettings (const Options& o)
{
    ProcessSettings s;
    if (const auto strength = o.get ("--strength"))
        s.strength = (float) optionNumber ("--strength", *strength, 0.0, 100.0);
    s.useEq = o.flags.count ("--no-eq") == 0;
    s.useSup = o.flags.count ("--no-suppressor") == 0;
    s.useMb = o.flags.count ("--no-multiband") == 0;
    return s;
}

Processed process (InputAudio& in, const corvanel::Plan& plan, const ProcessSettings& s, corvanel::Mode mode,
                   std::int64_t analyseFrom, AudioOutput* output, float gain, std::ostream& err, bool progress,
                   const char* label)
{
    auto processor = std::make_unique<CorvanelProcessor>();
    if (in.channels == 1)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::mono());
        layout.outputBuses.add (juce::AudioChannelSet::mono());
        if (!processor->setBusesLayout (layout))
            fail (1, "The processor refused a mono layout.");
    }
    setPlain (*processor, parameterIds::mode, mode == corvanel::Mode::Speech ? 1.0f : 0.0f);
    setPlain (*processor, parameterIds::match, s.strength);
    setPlain (*processor, parameterIds::useEq, s.useEq ? 1.0f : 0.0f);
    setPlain (*processor, parameterIds::useSup, s.useSup ? 1.0f : 0.0f);
    setPlain (*processor, parameterIds::useMb, s.useMb ? 1.0f : 0.0f);

    // The plan has to arrive before prepareToPlay, and the latency be read after it, since the
    // latency depends on the plan.
    processor->learnFinished (plan);
    processor->setRateAndBufferSizeDetails (in.sampleRate, blockSize);
    // prepareToPlay applies the latency rule for the plan just handed over.
    processor->prepareToPlay (in.sampleRate, blockSize);

    Processed result;
    result.latency = processor->getLatencySamples();
    result.clock = std::make_unique<EditorClock> (in.sampleRate, true);
    result.clock->analyseFrom = analyseFrom;

    // Example with blocks of 512, a length of 1000 and a latency of 300: total is 1300. The blocks
    // hold 512, 512 and 276 samples and yield 212, 512 and 276 after trimming, which makes 1000
    // again.
    const std::int64_t total = in.length + result.latency;
    juce::AudioBuffer<float> buffer (in.channels, blockSize);
    juce::MidiBuffer midi;
    corvanel::LoudnessMeter loudness (in.sampleRate, in.channels);
    Progress bar (err, progress && (double) in.length > progressSeconds * in.sampleRate, label, total);

    std::int64_t written = 0;
    for (std::int64_t pos = 0; pos < total; pos += blockSize)
    {
        const int n = (int) std::min<std::int64_t> (blockSize, total - pos);
        buffer.setSize (in.channels, n, false, false, true);
        buffer.clear();
        const auto fromFile = (int) std::clamp<std::int64_t> (in.length - pos, 0, n);
        if (fromFile > 0)
            in.read (buffer, pos, fromFile);
        if (fromFile < n)
            buffer.clear (fromFile, n - fromFile);

        processor->processBlock (buffer, midi);

        // Blocks made up wholly of the silence after the file are not measured, so they can't add
        // held ticks at the end.
        if (pos < in.length)
            result.clock->advance (pos + n, processor->beforeTap, &processor->afterTap);

        // skip is the part of this block still inside the latency, and count is also limited by
        // what the output lacks to reach the input's length.
        const auto skip = (int) std::clamp<std::int64_t> (result.latency - pos, 0, n);
        const auto count = (int) std::min<std::int64_t> (n - skip, in.length - written);
        if (count > 0)
        {
            if (skip > 0)
            {
                for (int c = 0; c < in.channels; ++c)
                    buffer.copyFrom (c, 0, buffer, c, skip, count);
            }
            // Applied after the processor has filled its taps, so the gain shows in the loudness
            // report and the output but not in the measured spectra.
            if (gain != 1.0f)
                buffer.applyGain (0, count, gain);
            loudness.push (buffer.getArrayOfReadPointers(), count);
            // Without an output the pass only measures.
            if (output != nullptr)
                output->write (buffer, count);
            written += count;
        }
        bar.update (pos + n);
    }
    result.loudness = loudness.report();
    return result;
}
} // namespace qmz::cli
