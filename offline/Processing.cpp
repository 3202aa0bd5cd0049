/*
 * Renders a whole input through the plugin's processor and keeps the result at the input's length,
 * with the processor's latency taken off the front. process feeds the processor the file and then
 * a made-up continuation, and hands what comes out to the loudness meter, the output and the
 * capture. processToLoudness runs process without an output, fits a loudness to the captured
 * samples and only then writes the rendered ones. A watch that answers false ends either with
 * Cancelled, which can come after samples were written.
 */
#include "offline/Processing.h"

#include "offline/Messages.h"
#include "offline/Playback.h"
#include "plugin/ParameterIds.h"
#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace qmz::offline
{
namespace
{
    // Takes the value in the parameter's own units and scales it to the 0 to 1 the host call
    // wants. The id must be one the processor has.
    void setPlain (CorvanelProcessor& p, const char* id, float value)
    {
        auto* parameter = p.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    /* The samples that push the file's last ones out through the latency. Silence would make the file stop on an
       edge, whose energy lies across the whole spectrum: the suppressor turns down only the resonance, so the edge's
       spread, smeared over the frame before it, would leave the last milliseconds louder than the body. The file is
       carried on instead as its last stretch predicts (an all-pole model fitted by Burg's method, stable by
       construction, its samples held within four times the stretch's peak); what is made up is never written. */
    std::vector<float> continuation (const std::vector<float>& last, int count)
    {
        constexpr int order = 32;
        const int n = (int) last.size();
        std::vector<float> out ((size_t) count, 0.0f);
        if (n <= 2 * order || count <= 0)
            return out;
        // f and b hold the forward and backward prediction errors, which start as the signal
        // itself; a holds the coefficients, led by a fixed 1.
        std::vector<double> f (last.begin(), last.end()), b (f), a (1, 1.0);
        for (int m = 0; m < order; ++m)
        {
            double num = 0.0, den = 0.0;
            for (int i = m + 1; i < n; ++i)
            {
                num += f[(size_t) i] * b[(size_t) i - 1];
                den += f[(size_t) i] * f[(size_t) i] + b[(size_t) i - 1] * b[(size_t) i - 1];
            }
            // Nothing is left to predict, as in silence, where a stays at its single 1 and every
            // sample made below is 0.
            if (!(den > 0.0))
                break;
            // Twice a product is never more than the sum of the two squares, so k stays within -1
            // and 1, which keeps the model stable.
            const double k = -2.0 * num / den;
            // Runs downwards because b[i] is made from b[i - 1], which must still hold the last
            // round's value.
            for (int i = n - 1; i > m; --i)
            {
                const double forward = f[(size_t) i], backward = b[(size_t) i - 1];
                f[(size_t) i] = forward + k * backward;
                b[(size_t) i] = backward + k * forward;
            }
            a.push_back (0.0);
            // The update reads a from both ends, so it needs a copy. With a = {1} and k = -0.5 it
            // gives {1, -0.5}: each sample is predicted as half the one before.
            const auto previous = a;
            for (size_t j = 0; j < a.size(); ++j)
                a[j] = previous[j] + k * previous[a.size() - 1 - j];
        }

        float peak = 0.0f;
        for (const float x : last)
            peak = std::max (peak, std::abs (x));
        const auto p = a.size() - 1;
        std::vector<double> history (last.end() - (std::ptrdiff_t) p, last.end());
        for (int q = 0; q < count; ++q)
        {
            double y = 0.0;
            for (size_t j = 1; j <= p; ++j)
                y -= a[j] * history[history.size() - j];
            // Comes before the clamp, which would let NaN through; y goes into history, so a bad
            // value would spread to later samples.
            if (!std::isfinite (y))
                y = 0.0;
            y = std::clamp (y, -4.0 * peak, 4.0 * peak);
            out[(size_t) q] = (float) y;
            history.push_back (y);
        }
        return out;
    }
} // namespace

Processed process (InputAudio& in, const corvanel::Plan& plan, const ProcessSettings& s, corvanel::Mode mode,
                   std::int64_t analyseFrom, AudioOutput* output, float gain, std::ostream& err, bool progress,
                   const char* label, const ProgressWatch& watch, std::vector<std::vector<float>>* capture)
{
    auto processor = std::make_unique<CorvanelProcessor>();
    // The layout, mode, settings and plan all go in before prepareToPlay, and the latency is read
    // only after it.
    if (in.channels == 1)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::mono());
        layout.outputBuses.add (juce::AudioChannelSet::mono());
        if (!processor->setBusesLayout (layout))
            fail (1, "The processor refused a mono layout.");
    }
    setPlain (*processor, parameterIds::mode, mode == corvanel::Mode::Speech ? 1.0f : 0.0f);
    processor->setRenderSettings (s);

    processor->learnFinished (plan);
    processor->setRateAndBufferSizeDetails (in.sampleRate, blockSize);
    // prepareToPlay applies the latency rule for the plan just handed over.
    processor->prepareToPlay (in.sampleRate, blockSize);

    Processed result;
    result.latency = processor->getLatencySamples();
    result.clock = std::make_unique<AudioTimeClock> (in.sampleRate, true);
    result.clock->analyseFrom = analyseFrom;
    result.clock->beforeLog = &result.beforeLog;
    result.clock->afterLog = &result.afterLog;

    // The output lags by the latency, so the run goes on that much longer: 1000 samples with a
    // latency of 100 make 1100.
    const std::int64_t total = in.length + result.latency;
    juce::AudioBuffer<float> buffer (in.channels, blockSize);
    juce::MidiBuffer midi;
    corvanel::LoudnessMeter loudness (in.sampleRate, in.channels);
    Progress bar (err, progress && (double) in.length > progressSeconds * in.sampleRate, label, total);

    if (capture != nullptr)
    {
        capture->assign ((std::size_t) in.channels, {});
        for (auto& c : *capture)
            c.reserve ((std::size_t) in.length);
    }
    // The file's last stretch, kept as it passes, to carry the file on past its end.
    const auto stretchStart = std::max<std::int64_t> (0, in.length - 4096);
    std::vector<std::vector<float>> stretch ((size_t) in.channels), carried;

    std::int64_t written = 0;
    for (std::int64_t pos = 0; pos < total; pos += blockSize)
    {
        const int n = (int) std::min<std::int64_t> (blockSize, total - pos);
        buffer.setSize (in.channels, n, false, false, true);
        buffer.clear();
        // In that example the block at 512 takes 488 samples from the file and 24 made up, and the
        // 76 at 1024 are all made up.
        const auto fromFile = (int) std::clamp<std::int64_t> (in.length - pos, 0, n);
        if (fromFile > 0)
        {
            in.read (buffer, pos, fromFile);
            for (int c = 0; c < in.channels; ++c)
                for (auto i = std::max (pos, stretchStart); i < pos + fromFile; ++i)
                    stretch[(size_t) c].push_back (buffer.getSample (c, (int) (i - pos)));
        }
        if (fromFile < n)
        {
            // Made once, at the first block that passes the file's end, when stretch is complete.
            if (carried.empty())
                for (const auto& channel : stretch)
                    carried.push_back (continuation (channel, result.latency));
            for (int c = 0; c < in.channels; ++c)
                for (int j = fromFile; j < n; ++j)
                    buffer.setSample (c, j, carried[(size_t) c][(size_t) (pos + j - in.length)]);
        }

        processor->processBlock (buffer, midi);

        if (pos < in.length)
            result.clock->advance (pos + n, processor->beforeTap, &processor->afterTap);

        // The first samples out, as many as the latency, are dropped. In the same example the
        // blocks give 412, 512 and 76 samples, 1000 in all.
        const auto skip = (int) std::clamp<std::int64_t> (result.latency - pos, 0, n);
        const auto count = (int) std::min<std::int64_t> (n - skip, in.length - written);
        if (count > 0)
        {
            if (skip > 0)
            {
                for (int c = 0; c < in.channels; ++c)
                    buffer.copyFrom (c, 0, buffer, c, skip, count);
            }
            // Applied before the meter, so the report is of what is written.
            if (gain != 1.0f)
                buffer.applyGain (0, count, gain);
            loudness.push (buffer.getArrayOfReadPointers(), count);
            if (output != nullptr)
                output->write (buffer, count);
            if (capture != nullptr)
                for (int c = 0; c < in.channels; ++c)
                    (*capture)[(std::size_t) c].insert ((*capture)[(std::size_t) c].end(), buffer.getReadPointer (c),
                                                        buffer.getReadPointer (c) + count);
            written += count;
        }
        bar.update (pos + n);
        // Every 64 blocks: often enough for a smooth bar and a prompt Cancel.
        if (watch && (pos / blockSize) % 64 == 63 && !watch ((double) (pos + n) / (double) total))
            throw Cancelled{};
    }
    if (watch && !watch (1.0))
        throw Cancelled{};
    // The logs are members of result, which may move on return while the clock lives on, so the
    // clock must not keep pointing at them.
    result.clock->beforeLog = result.clock->afterLog = nullptr;
    result.loudness = loudness.report();
    return result;
}

Processed processToLoudness (InputAudio& in, const corvanel::Plan& plan, const ProcessSettings& s, corvanel::Mode mode,
                             std::int64_t analyseFrom, AudioOutput* output, const corvanel::LoudnessGoal& goal,
                             corvanel::LoudnessFit& fit, std::ostream& err, bool progress, const char* label,
                             const ProgressWatch& watch)
{
    std::vector<std::vector<float>> whole;
    // Processing fills the first 0.9 of the progress; the fit brings it to 0.95 and the rendering
    // to 1.
    const ProgressWatch processing = [&watch] (double done) { return !watch || watch (0.9 * done); };
    Processed result;
    // The output is untouched until this block is over, so a failure for want of memory leaves it
    // unwritten. An hour in stereo at 48000 Hz counts as 172.8 million frames of 12 bytes, about
    // 2.1 GB.
    try
    {
        result = process (in, plan, s, mode, analyseFrom, nullptr, 1.0f, err, progress, label,
                          watch ? processing : ProgressWatch{}, &whole);
        fit = corvanel::fitLoudness (whole, in.sampleRate, result.loudness, goal);
    }
    catch (const std::bad_alloc&)
    {
        // The whole output is held while its gain is found: 4 bytes a sample and channel, and 4 a frame more.
        const double gigabytes = (double) in.length * (in.channels + 1) * 4.0 / 1e9;
        fail (1, quoted (in.path) + " is too long to bring to a loudness in this machine's memory (it needs about " +
                     fixed (gigabytes, 1) + " GB); nothing was written.");
    }
    if (watch && !watch (0.95))
        throw Cancelled{};

    // A new meter, as the figures from process are of the samples before they were brought to the
    // goal.
    corvanel::LoudnessMeter meter (in.sampleRate, in.channels);
    corvanel::renderLoudness (whole, in.sampleRate, goal, fit,
                              [&] (const float* const* x, int n)
                              {
                                  meter.push (x, n);
                                  if (output != nullptr)
                                  {
                                      // Wraps the samples without copying them; the constructor
                                      // wants pointers to non-const data, hence the cast.
                                      const juce::AudioBuffer<float> view (const_cast<float* const*> (x), in.channels,
                                                                           n);
                                      output->write (view, n);
                                  }
                              });
    result.loudness = meter.report();
    // Emptied only after renderLoudness, which is given the fit.
    fit.latePeaks = {};
    if (watch && !watch (1.0))
        throw Cancelled{};
    return result;
}
} // namespace qmz::offline
