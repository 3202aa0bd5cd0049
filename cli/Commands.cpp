#include "cli/Commands.h"

#include "analysis/LearnCore.h"
#include "analysis/Verdict.h"
#include "cli/AudioFiles.h"
#include "cli/EditorClock.h"
#include "cli/Synth.h"
#include "library/TargetLibrary.h"
#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <unistd.h>

namespace qmz::cli
{
namespace fs = std::filesystem;
using corvanel::MeterSettings;
using corvanel::Verdict;
using corvanel::verdictOf;

namespace
{
    constexpr int blockSize = 512;
    constexpr const char* plusMinus = "\xC2\xB1";
    constexpr const char* middleDot = "\xC2\xB7";
    // Files longer than this get a progress bar on a terminal.
    constexpr double progressSeconds = 20.0;
    // A plan file is a few hundred bytes; a much larger file is not one, and is not read whole.
    constexpr std::uintmax_t maxPlanFileBytes = 64 * 1024;

    //==========================================================================
    // Help texts.

    const char* programHelp = R"(qm-zuvavu: QM Zuvavu's tonal balance analysis and correction, offline.

Usage: qm-zuvavu COMMAND [OPTIONS]

Commands:
  analyse FILE   measure a file against a target and print the verdict
  learn FILE     learn a corrective plan from a file and apply it
  apply FILE     apply a saved plan to a file
  target FILE    learn a file's balance as a saved target ("My targets")
  demo [DIR]     make two example files, learn and correct them

Audio: WAV, AIFF, FLAC and Ogg Vorbis in and out, MP3 in; mono or stereo,
22.05 to 192 kHz. Outputs keep the input's sample rate, channels and bit depth.

Exit status: 0 on success, 2 for a usage error, 1 for any other failure.
Run "qm-zuvavu COMMAND --help" for a command's options.
)";

    const char* measureOptionsHelp = R"(  --mode music|speech     material (default music, or the saved target's mode)
  --target NAME|PATH      a built-in target (Balanced, Warm, Bright, Open, Pink;
                          Natural, Broadcast, Warm, Clear, Plain for speech),
                          a saved target's name or a .target file
                          (default: the first target of the mode)
  --forgiveness 1.5|3|4.5|6   tolerance in dB (default 3)
  --average off|3|5|10    seconds the measured spectrum is averaged over (default 5)
)";

    const char* processOptionsHelp =
        R"(  --strength 0..100       how far toward the target the plan goes, % (default 100)
  --no-eq                 switch the EQ layer off
  --no-suppressor         switch the suppressor layer (and de-esser) off
  --no-multiband          switch the multiband layer off
)";

    std::string commandHelp (const std::string& command)
    {
        if (command == "analyse")
            return std::string (R"(Usage: qm-zuvavu analyse FILE [OPTIONS]

Plays the file through the analyser the way the plug-in's window measures
while a host plays it (a frame every 33 ms, silent stretches held) and prints
the verdict the graph shows at the end ("ON TARGET", "CLOSE" or "OFF TARGET",
the RMS distance from the target) and the three biggest problems.

Options:
)") + measureOptionsHelp +
                   R"(  --csv OUT.csv           write the 120 bands: centre, measured level, anchored
                          target and deviation (dB)
)";
        if (command == "learn")
            return std::string (R"(Usage: qm-zuvavu learn FILE -o OUT [OPTIONS]

Runs Learn as in the plug-in: listens to the loudest stretch of the file for
300 analysed frames (about ten seconds), makes the corrective plan, and
applies it to the whole file at the given Strength. The output is aligned
with the input sample for sample.

Options:
  -o, --output OUT        the corrected file (.wav, .aiff, .flac or .ogg)
  --plan-out PLAN.txt     also write the plan, for "qm-zuvavu apply"
  --from SECONDS          start listening here instead of the loudest stretch
)") + processOptionsHelp +
                   measureOptionsHelp;
        if (command == "apply")
            return std::string (R"(Usage: qm-zuvavu apply FILE --plan PLAN.txt -o OUT [OPTIONS]

Applies a plan written by "qm-zuvavu learn --plan-out" to the whole file.

Options:
  --plan PLAN.txt         the plan to apply
  -o, --output OUT        the corrected file (.wav, .aiff, .flac or .ogg)
)") + processOptionsHelp +
                   measureOptionsHelp;
        if (command == "target")
            return R"(Usage: qm-zuvavu target FILE --name NAME [OPTIONS]

Learns the file's tonal balance as your own target (the loudest stretch,
averaged over at least five seconds) and saves it under NAME in the saved
targets folder, where the plug-in's "My targets" menu lists it.

Options:
  --name NAME             the target's name (letters, digits, space and -_().+&')
  --mode music|speech     the menu it belongs to (default music)
  --average off|3|5|10    average over this many seconds when longer than 5
  --from SECONDS          learn from here instead of the loudest stretch
)";
        if (command == "demo")
            return R"(Usage: qm-zuvavu demo [DIR]

Makes a short music-like mix with known faults (a boxy bump near 300 Hz, a
ringing resonance, a dull top) and a speech-like recording (rumble, sharp
sibilants), runs learn on each and writes inputs, outputs and plans to DIR
(default ./qm-zuvavu-demo).
)";
        return programHelp;
    }

    //==========================================================================
    // Formatting.

    std::string signedDb (double value)
    {
        return (value > 0.0 ? "+" : "") + fixed (value, 1) + " dB";
    }

    std::string hertz (double f)
    {
        if (f >= 1000.0)
            return fixed (f / 1000.0, f >= 10000.0 ? 1 : 2) + " kHz";
        return fixed (f, 0) + " Hz";
    }

    std::string describe (const InputAudio& in)
    {
        return in.path.filename().string() + " (" + (in.channels == 1 ? "mono" : "stereo") + ", " +
               std::to_string ((long long) in.sampleRate) + " Hz, " + std::to_string (in.bitsPerSample) + "-bit " +
               in.formatName + ", " + clockTime ((double) in.length / in.sampleRate) + ")";
    }

    // The message line's summary of an applied plan.
    std::string planSummary (const corvanel::Plan& plan)
    {
        std::vector<std::string> parts;
        const auto eq = std::count_if (plan.eq.begin(), plan.eq.end(), [] (const auto& b) { return b.on; });
        const auto mb = std::count_if (plan.mb.begin(), plan.mb.end(), [] (const auto& b) { return b.on; });
        if (eq > 0)
            parts.push_back (std::to_string (eq) + (eq == 1 ? " EQ move" : " EQ moves"));
        if (mb > 0)
            parts.push_back (std::to_string (mb) + (mb == 1 ? " broad band" : " broad bands"));
        if (plan.supOn)
            parts.push_back ("suppressor");
        if (plan.deEssOn)
            parts.push_back ("de-esser");
        if (plan.lowCutHz > 0.0f)
            parts.push_back ("low cut " + std::to_string ((int) std::lround (plan.lowCutHz)) + " Hz");
        if (parts.empty())
            return "nothing to change";
        std::string text;
        for (size_t i = 0; i < parts.size(); ++i)
            text += (i > 0 ? std::string ("  ") + middleDot + "  " : std::string()) + parts[i];
        return text;
    }

    void printPlanDetails (std::ostream& out, const corvanel::Plan& plan)
    {
        static const char* bandNames[] = {
            "20-80 Hz", "80-250 Hz", "250-800 Hz", "800-2500 Hz", "2.5-7 kHz", "7-20 kHz"
        };
        for (const auto& band : plan.eq)
            if (band.on)
                out << "  EQ " << hertz (band.freq) << ", " << signedDb (band.gain) << ", Q " << fixed (band.q, 2)
                    << "\n";
        if (plan.lowCutHz > 0.0f)
            out << "  low cut at " << hertz (plan.lowCutHz) << "\n";
        for (size_t k = 0; k < plan.mb.size(); ++k)
        {
            const auto& band = plan.mb[k];
            if (!band.on)
                continue;
            out << "  multiband " << bandNames[k] << ": " << signedDb (band.gain);
            if (band.dynamic)
                out << ", turns down above " << fixed (band.thresholdDb, 1) << " dB at " << fixed (band.ratio, 1)
                    << ":1";
            out << "\n";
        }
        if (plan.supOn)
            out << "  suppressor from " << hertz (plan.supLowHz) << ", depth " << fixed (plan.supDepth * 100.0, 0)
                << " %\n";
        if (plan.deEssOn)
            out << "  de-esser at " << hertz (plan.deEssFreqHz) << ", up to " << fixed (plan.deEssDepthDb, 1)
                << " dB\n";
    }

    void printVerdict (std::ostream& out, const std::string& label, const Verdict& v)
    {
        out << label << v.word << "  " << plusMinus << fixed (v.offDb, 1) << " dB from " << v.targetName << "\n";
        if (v.problems.empty())
            out << "  no problems beyond the tolerance\n";
        for (const auto& p : v.problems)
            out << "  " << p.rank << ". " << hertz (p.freq) << "  " << signedDb (p.db)
                << (p.db > 0.0f ? " (too loud)" : " (too quiet)") << "\n";
    }

    //==========================================================================
    // Options.

    struct Options
    {
        std::string command;
        std::vector<std::string> positional;
        std::map<std::string, std::string> values;
        std::set<std::string> flags;
        bool help = false;

        std::optional<std::string> get (const std::string& key) const
        {
            const auto it = values.find (key);
            return it == values.end() ? std::nullopt : std::optional<std::string> (it->second);
        }
    };

    const std::set<std::string> measureKeys{ "--mode", "--target", "--forgiveness", "--average" };
    const std::set<std::string> processKeys{ "--strength" };
    const std::set<std::string> processFlags{ "--no-eq", "--no-suppressor", "--no-multiband" };

    void allowedFor (const std::string& command, std::set<std::string>& keys, std::set<std::string>& flags,
                     int& maxPositional)
    {
        maxPositional = 1;
        if (command == "analyse")
        {
            keys = measureKeys;
            keys.insert ("--csv");
        }
        else if (command == "learn" || command == "apply")
        {
            keys = measureKeys;
            keys.insert (processKeys.begin(), processKeys.end());
            keys.insert ("--output");
            flags = processFlags;
            if (command == "learn")
            {
                keys.insert ("--plan-out");
                keys.insert ("--from");
            }
            else
            {
                keys.insert ("--plan");
            }
        }
        else if (command == "target")
        {
            keys = { "--name", "--mode", "--average", "--from" };
        }
    }

    Options parse (const std::vector<std::string>& args)
    {
        Options o;
        if (args.empty())
            fail (2, "Name a command: analyse, learn, apply, target or demo (qm-zuvavu --help tells more).");

        o.command = args[0];
        if (o.command == "--help" || o.command == "-h" || o.command == "help")
        {
            o.help = true;
            o.command = args.size() > 1 ? args[1] : "";
            return o;
        }
        if (o.command == "analyze")
            o.command = "analyse";
        if (o.command != "analyse" && o.command != "learn" && o.command != "apply" && o.command != "target" &&
            o.command != "demo")
            fail (2, "Unknown command \"" + o.command + "\": use analyse, learn, apply, target or demo.");

        // Help wins over everything else on the line.
        for (size_t i = 1; i < args.size(); ++i)
            if (args[i] == "--help" || args[i] == "-h")
            {
                o.help = true;
                return o;
            }

        std::set<std::string> keys, flags;
        int maxPositional = 1;
        allowedFor (o.command, keys, flags, maxPositional);

        for (size_t i = 1; i < args.size(); ++i)
        {
            std::string arg = args[i];
            if (arg == "-o")
                arg = "--output";
            if (arg.size() > 1 && arg[0] == '-' && !(arg.size() > 1 && std::isdigit ((unsigned char) arg[1])))
            {
                std::string key = arg, value;
                bool hasValue = false;
                if (const auto eq = arg.find ('='); eq != std::string::npos && arg.rfind ("--", 0) == 0)
                {
                    key = arg.substr (0, eq);
                    value = arg.substr (eq + 1);
                    hasValue = true;
                }
                if (flags.count (key) != 0)
                {
                    if (hasValue)
                        fail (2, "The option " + key + " takes no value.");
                    o.flags.insert (key);
                    continue;
                }
                if (keys.count (key) == 0)
                    fail (2,
                          "Unknown option " + arg + " for " + o.command + " (see qm-zuvavu " + o.command + " --help).");
                if (!hasValue)
                {
                    if (i + 1 >= args.size())
                        fail (2, "The option " + key + " needs a value.");
                    value = args[++i];
                }
                if (o.values.count (key) != 0)
                    fail (2, "The option " + key + " is given twice.");
                o.values[key] = value;
                continue;
            }
            o.positional.push_back (arg);
        }

        if (o.command == "demo")
        {
            if (o.positional.size() > 1)
                fail (2, "demo takes at most one folder.");
            return o;
        }
        if (o.positional.empty())
            fail (2, o.command + " needs an audio file (see qm-zuvavu " + o.command + " --help).");
        if ((int) o.positional.size() > maxPositional)
            fail (2, "Unexpected argument \"" + o.positional[1] + "\": " + o.command + " takes one audio file.");
        return o;
    }

    std::string lower (std::string text)
    {
        std::transform (text.begin(), text.end(), text.begin(),
                        [] (unsigned char c) { return (char) std::tolower (c); });
        return text;
    }

    // A whole number in [low, high] or a usage error.
    double number (const std::string& key, const std::string& text, double low, double high)
    {
        double value = 0.0;
        if (!parseNumber (text, value) || value < low || value > high)
            fail (2, "The option " + key + " needs a number from " + fixed (low, 0) + " to " + fixed (high, 0) +
                         ", not \"" + text + "\".");
        return value;
    }

    //==========================================================================
    // Targets and measuring settings.

    struct Resolved
    {
        MeterSettings meter;
        bool modeExplicit = false;
    };

    std::optional<corvanel::Curve> builtinNamed (const std::string& name, corvanel::Mode mode)
    {
        for (const auto& curve : corvanel::curvesFor (mode))
            if (lower (curve.name) == lower (name))
                return curve;
        return std::nullopt;
    }

    Resolved resolveSettings (const Options& o)
    {
        Resolved r;
        if (const auto mode = o.get ("--mode"))
        {
            const auto m = lower (*mode);
            if (m != "music" && m != "speech")
                fail (2, "The option --mode takes music or speech, not \"" + *mode + "\".");
            r.meter.mode = m == "speech" ? corvanel::Mode::Speech : corvanel::Mode::Music;
            r.modeExplicit = true;
        }
        if (const auto tol = o.get ("--forgiveness"))
        {
            double v = 0.0;
            const bool read = parseNumber (*tol, v);
            int index = -1;
            for (int i = 0; i < (int) corvanel::forgivenessDb.size(); ++i)
                if (read && std::abs (v - (double) corvanel::forgivenessDb[(size_t) i]) < 1e-6)
                    index = i;
            if (index < 0)
                fail (2, "The option --forgiveness takes 1.5, 3, 4.5 or 6, not \"" + *tol + "\".");
            r.meter.toleranceIndex = index;
        }
        if (const auto avg = o.get ("--average"))
        {
            const auto a = lower (*avg);
            const std::map<std::string, int> choices{ { "off", 0 }, { "0", 0 }, { "3", 1 }, { "5", 2 }, { "10", 3 } };
            const auto it = choices.find (a);
            if (it == choices.end())
                fail (2, "The option --average takes off, 3, 5 or 10, not \"" + *avg + "\".");
            r.meter.averageIndex = it->second;
        }

        const auto other = [] (corvanel::Mode m)
        { return m == corvanel::Mode::Music ? corvanel::Mode::Speech : corvanel::Mode::Music; };

        const auto targetArg = o.get ("--target");
        if (!targetArg)
        {
            r.meter.target = corvanel::curvesFor (r.meter.mode).front();
            return r;
        }

        const std::string& t = *targetArg;
        const fs::path asPath (t);
        std::error_code error;
        const bool looksLikePath =
            t.find ('/') != std::string::npos || lower (asPath.extension().string()) == ".target";
        if (looksLikePath || fs::is_regular_file (asPath, error))
        {
            if (!fs::is_regular_file (asPath, error))
                fail (1, "The target file " + quoted (asPath) + " does not exist.");
            if (const auto size = fs::file_size (asPath, error); !error && size > corvanel::TargetLibrary::maxFileBytes)
                fail (1, quoted (asPath) + " is too large to be a target file (" + std::to_string (size) +
                             " bytes; a target takes about one kilobyte).");
            corvanel::SavedTarget entry;
            if (!corvanel::TargetLibrary::readFile (asPath, entry))
                fail (1, quoted (asPath) + " is not a usable target file (it needs a mode line and a curve of at "
                                           "least two points).");
            if (!r.modeExplicit)
                r.meter.mode = entry.speech ? corvanel::Mode::Speech : corvanel::Mode::Music;
            r.meter.target = entry.curve;
            return r;
        }

        if (auto curve = builtinNamed (t, r.meter.mode))
        {
            r.meter.target = *curve;
            return r;
        }

        // A saved target goes by the name the list shows, which for a file made elsewhere need not be a clean one.
        if (const auto entry = corvanel::TargetLibrary::find (corvanel::TargetLibrary::folder(), t))
        {
            if (!r.modeExplicit)
                r.meter.mode = entry->speech ? corvanel::Mode::Speech : corvanel::Mode::Music;
            r.meter.target = entry->curve;
            return r;
        }

        if (!r.modeExplicit)
            if (auto curve = builtinNamed (t, other (r.meter.mode)))
            {
                r.meter.mode = other (r.meter.mode);
                r.meter.target = *curve;
                return r;
            }

        fail (2, "Unknown target \"" + t +
                     "\": use a built-in name (Balanced, Warm, Bright, Open, Pink; for speech Natural, Broadcast, "
                     "Warm, Clear, Plain), a saved target's name or a .target file.");
    }

    //==========================================================================
    // Playing a file through the analyser.

    /** Opens the input, says at once when its header disagreed with what it holds, and refuses a file shorter than
        the analyser's first look at it (the window measures every 33 ms), which would otherwise read as silence. */
    std::unique_ptr<InputAudio> openInput (const fs::path& file, std::ostream& err)
    {
        auto in = std::make_unique<InputAudio> (file);
        in->reportNotes (err);
        const auto firstTick = (std::int64_t) std::ceil (EditorClock::tickSeconds * in->sampleRate);
        if (in->length < firstTick)
            fail (1, quoted (file) + " is too short to measure: it lasts " +
                         fixed ((double) in->length / in->sampleRate * 1000.0, 0) +
                         " ms, and the analyser needs at least " + fixed (EditorClock::tickSeconds * 1000.0, 0) +
                         " ms.");
        return in;
    }

    struct Playback
    {
        std::unique_ptr<EditorClock> clock;
        std::vector<double> blockEnergy; // per block of blockSize samples, for finding the loudest stretch
        int listenedTicks = 0;
        std::int64_t listenedFrom = 0, listenedTo = 0;
    };

    /** Plays [start, end) through a fresh Before analyser, as a host would with the window open. When listenFrom is
        given, Learn is pressed there and playback stops on the stopAfter-th analysed tick. */
    Playback play (InputAudio& in, std::int64_t start, std::int64_t end, std::ostream& err, bool progress,
                   const char* label, std::int64_t listenFrom = -1, int stopAfter = 0,
                   std::vector<std::uint8_t>* record = nullptr)
    {
        Playback p;
        p.clock = std::make_unique<EditorClock> (in.sampleRate, false);
        p.clock->record = record;
        auto tap = std::make_unique<AnalysisTap>();
        juce::AudioBuffer<float> buffer (in.channels, blockSize);
        Progress bar (err, progress && (double) (end - start) > progressSeconds * in.sampleRate, label, end - start);

        p.listenedFrom = listenFrom;
        for (std::int64_t pos = start; pos < end; pos += blockSize)
        {
            const int n = (int) std::min<std::int64_t> (blockSize, end - pos);
            in.read (buffer, pos, n);
            tap->write (buffer.getReadPointer (0), in.channels > 1 ? buffer.getReadPointer (1) : nullptr, n);

            double energy = 0.0;
            for (int c = 0; c < in.channels; ++c)
                for (int i = 0; i < n; ++i)
                    energy += (double) buffer.getSample (c, i) * buffer.getSample (c, i);
            p.blockEnergy.push_back (energy);

            const int analysed = p.clock->advance (pos + n - start, *tap, nullptr);
            if (listenFrom >= 0 && pos >= listenFrom)
            {
                p.listenedTicks += analysed;
                p.listenedTo = pos + n;
                if (stopAfter > 0 && p.listenedTicks >= stopAfter)
                    break;
            }
            bar.update (pos + n - start);
        }
        in.reportNotes (err);
        return p;
    }

    // Start of the loudest stretch of the given length, from the block energies of a whole-file pass.
    std::int64_t loudestStart (const std::vector<double>& blockEnergy, std::int64_t stretchSamples)
    {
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
            if (sum > best * (1.0 + 1e-12))
            {
                best = sum;
                bestStart = i - window + 1;
            }
        }
        return (std::int64_t) bestStart * blockSize;
    }

    /** Where listening starts: --from, or the loudest stretch of the given number of ticks. The analyser starts a
        second earlier so that, as with a user who presses Learn while the music plays, its smoothing has settled. */
    std::int64_t listeningStart (const Options& o, const InputAudio& in, const std::vector<double>& blockEnergy,
                                 int ticks)
    {
        if (const auto from = o.get ("--from"))
        {
            const double seconds = number ("--from", *from, 0.0, 1e9);
            const auto start = (std::int64_t) (seconds * in.sampleRate) / blockSize * blockSize;
            if (start >= in.length)
                fail (2, "--from " + *from + " is past the end of " + quoted (in.path) + " (" +
                             clockTime ((double) in.length / in.sampleRate) + " long).");
            return start;
        }
        return loudestStart (blockEnergy, (std::int64_t) (ticks * EditorClock::tickSeconds * in.sampleRate));
    }

    std::int64_t preRollStart (std::int64_t start, double sampleRate)
    {
        const auto preRoll = (std::int64_t) std::ceil (sampleRate / blockSize) * blockSize;
        return std::max<std::int64_t> (0, start - preRoll);
    }

    //==========================================================================
    // Running the plan through the processor.

    struct ProcessSettings
    {
        float strength = 100.0f;
        bool useEq = true, useSup = true, useMb = true;
    };

    ProcessSettings processSettings (const Options& o)
    {
        ProcessSettings s;
        if (const auto strength = o.get ("--strength"))
            s.strength = (float) number ("--strength", *strength, 0.0, 100.0);
        s.useEq = o.flags.count ("--no-eq") == 0;
        s.useSup = o.flags.count ("--no-suppressor") == 0;
        s.useMb = o.flags.count ("--no-multiband") == 0;
        return s;
    }

    void setPlain (CorvanelProcessor& p, const char* id, float value)
    {
        auto* parameter = p.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    struct Processed
    {
        std::unique_ptr<EditorClock> clock;
        int latency = 0;
    };

    /** The whole file through CorvanelProcessor::processBlock in blocks of 512, the plan applied as Learn's
        hand-over applies it; the reported latency is skipped at the start and flushed with silence at the end, so
        the output lines up with the input. The After analyser follows the processor's output as the window does. */
    Processed process (InputAudio& in, const corvanel::Plan& plan, const ProcessSettings& s, corvanel::Mode mode,
                       std::int64_t analyseFrom, AudioOutput& output, std::ostream& err, bool progress)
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
        setPlain (*processor, "mode", mode == corvanel::Mode::Speech ? 1.0f : 0.0f);
        setPlain (*processor, "match", s.strength);
        setPlain (*processor, "useEq", s.useEq ? 1.0f : 0.0f);
        setPlain (*processor, "useSup", s.useSup ? 1.0f : 0.0f);
        setPlain (*processor, "useMb", s.useMb ? 1.0f : 0.0f);

        processor->learnFinished (plan);
        processor->setRateAndBufferSizeDetails (in.sampleRate, blockSize);
        // prepareToPlay applies the latency rule for the plan just handed over.
        processor->prepareToPlay (in.sampleRate, blockSize);

        Processed result;
        result.latency = processor->getLatencySamples();
        result.clock = std::make_unique<EditorClock> (in.sampleRate, true);
        result.clock->analyseFrom = analyseFrom;

        const std::int64_t total = in.length + result.latency;
        juce::AudioBuffer<float> buffer (in.channels, blockSize);
        juce::MidiBuffer midi;
        Progress bar (err, progress && (double) in.length > progressSeconds * in.sampleRate, "Processing", total);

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

            if (pos < in.length)
                result.clock->advance (pos + n, processor->beforeTap, &processor->afterTap);

            const auto skip = (int) std::clamp<std::int64_t> (result.latency - pos, 0, n);
            const auto count = (int) std::min<std::int64_t> (n - skip, in.length - written);
            if (count > 0)
            {
                if (skip > 0)
                {
                    for (int c = 0; c < in.channels; ++c)
                        buffer.copyFrom (c, 0, buffer, c, skip, count);
                }
                output.write (buffer, count);
                written += count;
            }
            bar.update (pos + n);
        }
        return result;
    }

    //==========================================================================
    // Commands.

    Verdict requireSignal (const Playback& p, const MeterSettings& settings, const InputAudio& in)
    {
        if (p.clock->before.history.empty())
            fail (1, quoted (in.path) + " is silent: there is nothing to measure.");
        return verdictOf (p.clock->before, settings);
    }

    int runAnalyse (const Options& o, std::ostream& out, std::ostream& err, bool progress)
    {
        const Resolved r = resolveSettings (o);
        const fs::path file (o.positional[0]);
        std::unique_ptr<PendingFile> csv;
        if (const auto csvPath = o.get ("--csv"))
            checkOutputPath (*csvPath, file, "--csv");
        const auto opened = openInput (file, err);
        InputAudio& in = *opened;
        if (const auto csvPath = o.get ("--csv"))
            csv = std::make_unique<PendingFile> (*csvPath);

        const Playback whole = play (in, 0, in.length, err, progress, "Reading");
        const Verdict v = requireSignal (whole, r.meter, in);

        out << describe (in) << "\n";
        printVerdict (out, "", v);

        if (csv != nullptr)
        {
            std::string text = "band,centre_hz,measured_db,target_db,deviation_db\n";
            const auto& c = corvanel::centres();
            for (size_t m = 0; m < c.size(); ++m)
                text += std::to_string (m) + "," + fixed (c[m], 2) + "," + fixed (v.averaged[m], 2) + "," +
                        fixed (v.target[m], 2) + "," + fixed (v.deviation[m], 2) + "\n";
            writeText (*csv, text);
            csv->commit();
            out << "Wrote " << csv->target().string() << "\n";
        }
        return 0;
    }

    corvanel::Plan readPlanFile (const fs::path& file)
    {
        std::error_code error;
        if (!fs::is_regular_file (file, error))
            fail (1, "The plan " + quoted (file) + " does not exist.");
        if (const auto size = fs::file_size (file, error); !error && size > maxPlanFileBytes)
            fail (1, quoted (file) + " is too large to be a plan (" + std::to_string (size) +
                         " bytes; a plan takes under a kilobyte).");
        std::ifstream in (file, std::ios::binary);
        if (!in)
            fail (1, "The plan " + quoted (file) + " cannot be read.");
        const std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        // The reader never fails, so a file that is no plan would quietly become "do nothing"; catch that here,
        // by the same reading of the text (a byte-order mark and surrounding white space are fine).
        if (!corvanel::isPlanText (text))
            fail (1, quoted (file) + " does not hold a plan (write one with qm-zuvavu learn --plan-out).");
        return corvanel::planFromString (text);
    }

    struct LearnReport
    {
        float before = 0.0f, after = 0.0f;
        corvanel::Plan plan;
        std::vector<corvanel::Problem> problems;
    };

    // learn and apply: the plan, the processing and the report. plan is empty for learn until it has listened.
    LearnReport runProcessing (const Options& o, std::ostream& out, std::ostream& err, bool progress, bool learning)
    {
        const Resolved r = resolveSettings (o);
        const ProcessSettings ps = processSettings (o);
        const fs::path file (o.positional[0]);

        const auto outputArg = o.get ("--output");
        if (!outputArg)
            fail (2, o.command + " needs an output file: -o OUT.wav.");
        const fs::path outputPath (*outputArg);
        if (!isWritableAudioName (outputPath))
            fail (2, "Cannot write " + quoted (outputPath) + ": name the output .wav, .aiff, .flac or .ogg.");
        checkOutputPath (outputPath, file, "-o");

        std::optional<fs::path> planOut;
        if (const auto p = o.get ("--plan-out"))
        {
            planOut = fs::path (*p);
            checkOutputPath (*planOut, file, "--plan-out");
            std::error_code error;
            if (fs::weakly_canonical (*planOut, error) == fs::weakly_canonical (outputPath, error))
                fail (2, "The plan and the audio output cannot be the same file.");
        }

        corvanel::Plan plan;
        if (!learning)
        {
            const auto planArg = o.get ("--plan");
            if (!planArg)
                fail (2, "apply needs a plan: --plan PLAN.txt.");
            plan = readPlanFile (*planArg);
        }
        if (learning && o.get ("--from"))
            number ("--from", *o.get ("--from"), 0.0, 1e9);

        const auto opened = openInput (file, err);
        InputAudio& in = *opened;
        if (learning && o.get ("--from"))
            listeningStart (o, in, {}, corvanel::learnMaxTicks);
        std::unique_ptr<PendingFile> planFile;
        if (planOut)
            planFile = std::make_unique<PendingFile> (*planOut);
        AudioOutput output (outputPath, in.sampleRate, in.channels, in.bitsPerSample);

        out << describe (in) << "\n";
        // A level-only pass: where the sound is, and which ticks the window would analyse.
        std::vector<std::uint8_t> ticks;
        const Playback whole = play (in, 0, in.length, err, progress, "Reading", -1, 0, &ticks);
        if (std::find (ticks.begin(), ticks.end(), 1) == ticks.end())
            fail (1, quoted (in.path) + " is silent: there is nothing to measure.");

        if (learning)
        {
            const std::int64_t start = listeningStart (o, in, whole.blockEnergy, corvanel::learnMaxTicks);
            const Playback heard = play (in, preRollStart (start, in.sampleRate), in.length, err, progress, "Learning",
                                         start, corvanel::learnMaxTicks);
            if (corvanel::learnTooShort (heard.listenedTicks))
                fail (1, "Learn heard only " + fixed (heard.listenedTicks * EditorClock::tickSeconds, 1) +
                             " s of sound in " + quoted (in.path) + " from " +
                             clockTime ((double) start / in.sampleRate) + "; it needs at least three seconds.");

            const auto input = corvanel::gatherLearnInput (heard.clock->before, r.meter.target, r.meter.mode,
                                                           r.meter.tolerance(), heard.listenedTicks);
            const auto outcome = corvanel::makeLearnPlan (input);
            // The plan is used as its text form gives it back, so a saved plan applied later sounds the same.
            plan = corvanel::planFromString (corvanel::planToString (outcome.plan));

            out << "Listened from " << clockTime ((double) start / in.sampleRate) << " to "
                << clockTime ((double) heard.listenedTo / in.sampleRate) << " (" << heard.listenedTicks
                << " analysed frames).\n";
            out << outcome.message << "\n";
        }

        out << "Plan: " << planSummary (plan) << "\n";
        printPlanDetails (out, plan);

        // Both verdicts come from the processing pass, measured over the end of the file as the window shows it.
        const auto analyseFrom = tailStartTick (ticks, corvanel::averageFrames (std::min (r.meter.averageIndex, 3)));
        const Processed processed = process (in, plan, ps, r.meter.mode, analyseFrom, output, err, progress);
        const Verdict before = verdictOf (processed.clock->before, r.meter);
        const Verdict after = verdictOf (*processed.clock->after, r.meter);
        printVerdict (out, "Before: ", before);
        printVerdict (out, "After:  ", after);

        if (planFile != nullptr)
            writeText (*planFile, corvanel::planToString (plan) + "\n");
        output.commit();
        out << "Wrote " << outputPath.string() << " (" << output.bitsWritten() << "-bit";
        if (processed.latency > 0)
            out << ", the plan's latency of " << processed.latency << " samples taken out";
        out << ")\n";
        if (planFile != nullptr)
        {
            planFile->commit();
            out << "Wrote " << planOut->string() << "\n";
        }

        LearnReport report;
        report.before = before.offDb;
        report.after = after.offDb;
        report.plan = plan;
        report.problems = before.problems;
        return report;
    }

    int runTarget (const Options& o, std::ostream& out, std::ostream& err, bool progress)
    {
        const auto nameArg = o.get ("--name");
        if (!nameArg)
            fail (2, "target needs a name: --name NAME.");
        const std::string name = corvanel::TargetLibrary::cleanName (*nameArg);
        if (name.empty())
            fail (2, "The name \"" + *nameArg + "\" has no usable characters (letters, digits, space and -_().+&').");
        const Resolved r = resolveSettings (o);
        if (o.get ("--from"))
            number ("--from", *o.get ("--from"), 0.0, 1e9);

        // Without a home there is no per-user folder, and a relative one would land wherever the tool runs.
        const auto folder = corvanel::TargetLibrary::folder();
        if (folder.empty())
            fail (1, "There is no folder for saved targets: neither HOME nor XDG_CONFIG_HOME is set to an absolute "
                     "path.");

        const fs::path file (o.positional[0]);
        const auto opened = openInput (file, err);
        InputAudio& in = *opened;
        out << describe (in) << "\n";

        const int frames = corvanel::mineAverageFrames (r.meter.averageIndex);
        std::int64_t start = 0;
        if (o.get ("--from"))
            start = listeningStart (o, in, {}, frames);
        else
            start = loudestStart (play (in, 0, in.length, err, progress, "Reading").blockEnergy,
                                  (std::int64_t) (frames * EditorClock::tickSeconds * in.sampleRate));

        const Playback heard =
            play (in, preRollStart (start, in.sampleRate), in.length, err, progress, "Learning", start, frames);
        MeterSettings meter = r.meter;
        const Verdict v = verdictOf (heard.clock->before, meter);
        if (!corvanel::canLearnMine (v.hasSignal && !heard.clock->before.history.empty(),
                                     heard.clock->before.history.size()))
            fail (1, quoted (in.path) + " has too little sound to learn a target from (at least a second is needed).");

        auto curve = corvanel::mineCurveFrom (heard.clock->before.averageDb (frames));
        curve.name = name;
        const bool speech = r.meter.mode == corvanel::Mode::Speech;
        if (!corvanel::TargetLibrary::save (folder, name, curve, speech))
            fail (1, "Could not save the target in " + quoted (folder) + ". Is the folder writable?");

        out << "Learned " << std::min<size_t> ((size_t) frames, heard.clock->before.history.size())
            << " analysed frames from " << clockTime ((double) start / in.sampleRate) << ".\n";
        out << "Saved as " << name << " (" << (speech ? "speech" : "music") << ") in "
            << corvanel::TargetLibrary::fileFor (folder, name).string() << ". It is in My targets, in every project.\n";
        return 0;
    }

    void writeAudio (const fs::path& path, const std::vector<std::vector<float>>& channels, double rate)
    {
        AudioOutput output (path, rate, (int) channels.size(), 24);
        juce::AudioBuffer<float> buffer ((int) channels.size(), blockSize);
        const auto length = (std::int64_t) channels[0].size();
        for (std::int64_t pos = 0; pos < length; pos += blockSize)
        {
            const int n = (int) std::min<std::int64_t> (blockSize, length - pos);
            for (size_t c = 0; c < channels.size(); ++c)
                buffer.copyFrom ((int) c, 0, channels[c].data() + pos, n);
            output.write (buffer, n);
        }
        output.commit();
    }

    int runDemo (const Options& o, std::ostream& out, std::ostream& err)
    {
        const fs::path dir = o.positional.empty() ? fs::path ("qm-zuvavu-demo") : fs::path (o.positional[0]);
        std::error_code error;
        fs::create_directories (dir, error);
        if (!fs::is_directory (dir, error))
            fail (1, "Cannot make the folder " + quoted (dir) + ".");
        if (::access (dir.c_str(), W_OK) != 0)
            fail (1, "Cannot write in the folder " + quoted (dir) + ".");

        struct Case
        {
            const char* name;
            const char* mode;
            const char* target;
            double rate;
            std::vector<std::vector<float>> (*make) (double);
            const char* faults;
        };
        const Case cases[] = {
            { "music", "music", "Balanced", 44100.0, demoMusic,
              "a boxy bump near 300 Hz, a ringing resonance at 2.5 kHz, a dull top" },
            { "speech", "speech", "Natural", 48000.0, demoSpeech, "a 50 Hz rumble, sharp sibilants" },
        };

        std::ostringstream summary;
        for (const auto& c : cases)
        {
            const auto input = dir / (std::string (c.name) + "-input.wav");
            const auto output = dir / (std::string (c.name) + "-output.wav");
            const auto plan = dir / (std::string (c.name) + "-plan.txt");
            writeAudio (input, c.make (c.rate), c.rate);

            out << "== " << c.name << ": made with " << c.faults << "\n";
            Options learn;
            learn.command = "learn";
            learn.positional = { input.string() };
            learn.values = { { "--output", output.string() },
                             { "--plan-out", plan.string() },
                             { "--mode", c.mode },
                             { "--target", c.target } };
            const auto report = runProcessing (learn, out, err, false, true);
            out << "\n";
            summary << "  " << c.name << ": " << plusMinus << fixed (report.before, 1) << " dB -> " << plusMinus
                    << fixed (report.after, 1) << " dB from " << c.target << " (" << planSummary (report.plan) << ")\n";
        }
        out << "Distance from the target, before -> after:\n" << summary.str();
        out << "Files are in " << dir.string() << "\n";
        return 0;
    }
} // namespace

int runTool (const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool showProgress)
{
    try
    {
        const Options o = parse (args);
        if (o.help)
        {
            out << commandHelp (o.command);
            return 0;
        }
        if (o.command == "analyse")
            return runAnalyse (o, out, err, showProgress);
        if (o.command == "learn" || o.command == "apply")
        {
            runProcessing (o, out, err, showProgress, o.command == "learn");
            return 0;
        }
        if (o.command == "target")
            return runTarget (o, out, err, showProgress);
        return runDemo (o, out, err);
    }
    catch (const ToolError& e)
    {
        err << "qm-zuvavu: " << e.message << "\n";
        return e.status;
    }
    catch (const std::exception& e)
    {
        err << "qm-zuvavu: " << e.what() << "\n";
        return 1;
    }
}
} // namespace qmz::cli
