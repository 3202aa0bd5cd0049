#include "tests/cli/CliTestSupport.h"

#include "analysis/Plan.h"

#include <lame/lame.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <regex>

using namespace clitest;

namespace
{
std::string bytesOf (const fs::path& path)
{
    return readText (path);
}

void writeBytes (const fs::path& path, const std::string& bytes)
{
    std::ofstream (path, std::ios::binary) << bytes;
}

// An MP3 of the signal as an encoder writes one: an Info frame in front that gives the length.
std::string mp3Bytes (const std::vector<std::vector<float>>& channels, int rate)
{
    lame_t lame = lame_init();
    lame_set_in_samplerate (lame, rate);
    lame_set_num_channels (lame, (int) channels.size());
    lame_set_brate (lame, 160);
    lame_init_params (lame);
    const int n = (int) channels[0].size();
    std::vector<unsigned char> out ((size_t) n * 2 + 8192);
    int bytes =
        lame_encode_buffer_ieee_float (lame, channels[0].data(), channels[1].data(), n, out.data(), (int) out.size());
    bytes += lame_encode_flush (lame, out.data() + bytes, (int) out.size() - bytes);
    std::vector<unsigned char> tag (8192);
    const auto tagBytes = lame_get_lametag_frame (lame, tag.data(), tag.size());
    std::copy_n (tag.begin(), tagBytes, out.begin());
    lame_close (lame);
    return std::string (out.begin(), out.begin() + bytes);
}

// A FLAC file whose STREAMINFO gives this many frames: its 36 bits end 8 bytes into the block, 18 bytes in.
std::string withFlacLength (std::string flac, std::uint64_t frames)
{
    std::uint64_t field = 0;
    for (int i = 0; i < 8; ++i)
        field = (field << 8) | (unsigned char) flac[18 + (size_t) i];
    field = (field & ~((std::uint64_t{ 1 } << 36) - 1)) | (frames & ((std::uint64_t{ 1 } << 36) - 1));
    for (int i = 7; i >= 0; --i, field >>= 8)
        flac[18 + (size_t) i] = (char) (field & 0xff);
    return flac;
}

// An AIFF file whose COMM chunk gives this many frames.
std::string withAiffLength (std::string aiff, std::uint32_t frames)
{
    const auto comm = aiff.find ("COMM");
    for (int i = 0; i < 4; ++i)
        aiff[comm + 10 + (size_t) i] = (char) ((frames >> (24 - 8 * i)) & 0xff);
    return aiff;
}

// The frames an Ogg Vorbis file's whole pages hold: the granule position of the last page that is all there.
std::int64_t oggWholePagesFrames (const std::string& ogg)
{
    std::int64_t frames = 0;
    for (size_t at = 0; at + 27 <= ogg.size();)
    {
        const auto* page = reinterpret_cast<const unsigned char*> (ogg.data() + at);
        const size_t segments = page[26];
        size_t end = at + 27 + segments;
        if (end > ogg.size())
            break;
        for (size_t k = 0; k < segments; ++k)
            end += page[27 + k];
        if (end > ogg.size())
            break;
        std::int64_t granule = 0;
        for (int b = 7; b >= 0; --b)
            granule = (granule << 8) | page[6 + b];
        frames = std::max (frames, granule);
        at = end;
    }
    return frames;
}

double rms (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) std::max<size_t> (1, to - from));
}

std::int64_t jsonInteger (const std::string& json, const std::string& key)
{
    std::smatch m;
    if (!std::regex_search (json, m, std::regex ("\"" + key + "\": ?(-?[0-9]+)")))
        return -1;
    return std::stoll (m[1]);
}

double jsonNumber (const std::string& json, const std::string& key)
{
    std::smatch m;
    if (!std::regex_search (json, m, std::regex ("\"" + key + "\": ?(-?[0-9.]+)")))
        return -1.0;
    return std::stod (m[1]);
}
} // namespace

/** Every format cut short and every header that claims a length the file does not hold: the tool reads what decodes,
    says so on one line (what it read and what was claimed), writes exactly that many frames with no silence after
    them, and its JSON says the same; nothing runs for the length a header claims. */
TEST_F (CliTest, CutShortAndLyingFilesReadWhatDecodes)
{
    constexpr int rate = 44100;
    const auto signal = pinkWithBump (rate, 4.0, 0.0, 0.0);
    const auto total = signal[0].size();
    for (const char* name : { "whole.wav", "whole.flac", "whole.aiff", "whole.ogg" })
        writeAudio (dir / name, signal, rate, 16);
    writeBytes (dir / "whole.mp3", mp3Bytes (signal, rate));

    corvanel::Plan eq;
    eq.eq[0] = corvanel::EqBand{ true, 1000.0f, 3.0f, 1.0f };
    writeBytes (dir / "eq.txt", corvanel::planToString (eq) + "\n");

    struct Case
    {
        std::string file;
        double from, to; // the frames read, as fractions of the signal
        const char* message;
    };
    std::vector<Case> cases;
    const char* cut = "holds only";
    for (const char* format : { "wav", "flac", "aiff", "ogg", "mp3" })
        for (const int percent : { 25, 50, 90, 99 })
        {
            const auto whole = bytesOf (dir / (std::string ("whole.") + format));
            const auto name = "cut" + std::to_string (percent) + "." + format;
            writeBytes (dir / name, whole.substr (0, whole.size() * (size_t) percent / 100));
            if (std::string (format) == "ogg")
            {
                // An Ogg page holds many packets and the file is short: its whole pages are what can be read.
                const auto pages = (double) oggWholePagesFrames (bytesOf (dir / name)) / (double) total;
                cases.push_back ({ name, pages, pages, "stops inside its last piece of audio" });
            }
            else
                // A compressed frame holds a tenth of a second at most.
                cases.push_back ({ name, percent / 100.0 - 0.05, percent / 100.0 + 0.01, cut });
        }

    const auto flac = bytesOf (dir / "whole.flac");
    const auto aiff = bytesOf (dir / "whole.aiff");
    writeBytes (dir / "flac-claims-0.flac", withFlacLength (flac, 0));
    writeBytes (dir / "flac-claims-less.flac", withFlacLength (flac, total / 3));
    writeBytes (dir / "flac-claims-200x.flac", withFlacLength (flac, total * 200));
    writeBytes (dir / "aiff-claims-0.aiff", withAiffLength (aiff, 0));
    writeBytes (dir / "aiff-claims-less.aiff", withAiffLength (aiff, (std::uint32_t) total / 3));
    writeBytes (dir / "aiff-claims-200x.aiff", withAiffLength (aiff, (std::uint32_t) total * 200));
    cases.push_back ({ "flac-claims-0.flac", 1.0, 1.0, "leaves the length of its audio open" });
    cases.push_back ({ "flac-claims-less.flac", 1.0, 1.0, "says its audio lasts 0:01.3, but the file holds 0:04.0" });
    cases.push_back ({ "flac-claims-200x.flac", 1.0, 1.0, "says its audio lasts 13:20.0, but the file holds only" });
    cases.push_back ({ "aiff-claims-0.aiff", 1.0, 1.0, "says it holds no audio, but 0:04.0 of audio follow it" });
    cases.push_back ({ "aiff-claims-less.aiff", 1.0, 1.0, "says its audio lasts 0:01.3, but the file holds 0:04.0" });
    cases.push_back ({ "aiff-claims-200x.aiff", 1.0, 1.0, "says its audio lasts 13:20.0, but the file holds only" });

    // The whole files read whole, with nothing to say.
    for (const char* format : { "wav", "flac", "aiff", "ogg", "mp3" })
        cases.push_back ({ std::string ("whole.") + format, 1.0, 1.0, nullptr });

    const auto out = dir / "out.wav";
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const auto r = runProgram (
            { "apply", (dir / c.file).string(), "--plan", (dir / "eq.txt").string(), "-o", out.string(), "--json" },
            dir, "timeout 60");
        ASSERT_EQ (r.status, 0) << r.err;
        // With --json the report goes to standard error; the tool's notes are the lines it starts with its name.
        std::vector<std::string> notes;
        std::istringstream lines (r.err);
        for (std::string line; std::getline (lines, line);)
            if (line.rfind ("qm-zuvavu: ", 0) == 0)
                notes.push_back (line);
        if (c.message != nullptr)
        {
            ASSERT_EQ (notes.size(), 1u) << "one line: " << r.err;
            EXPECT_NE (notes[0].find (c.message), std::string::npos) << notes[0];
            EXPECT_NE (notes[0].find (c.file), std::string::npos) << notes[0];
        }
        else
        {
            EXPECT_TRUE (notes.empty()) << r.err;
        }

        const auto written = readAudio (out);
        const auto frames = written.length();
        EXPECT_GE ((double) frames, c.from * (double) total - 1.0);
        EXPECT_LE ((double) frames, c.to * (double) total + 1.0);
        EXPECT_EQ (jsonInteger (r.out, "frames"), (std::int64_t) frames) << r.out;
        EXPECT_NEAR (jsonNumber (r.out, "length_seconds"), (double) frames / rate, 0.001) << r.out;

        // No silence is made up after what the file holds: the last 10 ms are as loud as the whole, near enough.
        ASSERT_GT (frames, 4410u);
        for (const auto& channel : written.channels)
            EXPECT_GT (rms (channel, frames - 441, frames), 0.3 * rms (channel, 0, frames));
        fs::remove (out);
    }
}

// A 64-bit floating-point WAV reads as the numbers it holds.
TEST_F (CliTest, DoublePrecisionWavReads)
{
    constexpr int rate = 48000;
    const auto signal = pinkWithBump (rate, 2.0, 0.0, 0.0);
    std::string samples;
    for (size_t i = 0; i < signal[0].size(); ++i)
        for (const auto& channel : signal)
        {
            const double value = channel[i];
            char raw[8];
            std::memcpy (raw, &value, 8);
            samples.append (raw, 8);
        }
    const auto le = [] (std::uint64_t v, int bytes)
    {
        std::string s;
        for (int i = 0; i < bytes; ++i)
            s += (char) ((v >> (8 * i)) & 0xff);
        return s;
    };
    const std::string wav = "RIFF" + le (36 + samples.size(), 4) + "WAVEfmt " + le (16, 4) + le (3, 2) + le (2, 2) +
                            le (rate, 4) + le (rate * 16, 4) + le (16, 2) + le (64, 2) + "data" +
                            le (samples.size(), 4) + samples;
    writeBytes (dir / "double.wav", wav);

    const auto r = runProgram ({ "analyse", (dir / "double.wav").string(), "--json" }, dir);
    ASSERT_EQ (r.status, 0) << r.err;
    EXPECT_EQ (jsonInteger (r.out, "frames"), (std::int64_t) signal[0].size());

    // Read back through the tool's own output: the samples as they were, to a 32-bit float's precision.
    corvanel::Plan none;
    writeBytes (dir / "none.txt", corvanel::planToString (none) + "\n");
    const auto applied = runProgram ({ "apply", (dir / "double.wav").string(), "--plan", (dir / "none.txt").string(),
                                       "-o", (dir / "o.wav").string() },
                                     dir);
    ASSERT_EQ (applied.status, 0) << applied.err;
    const auto written = readAudio (dir / "o.wav");
    EXPECT_EQ (written.bits, 32);
    ASSERT_EQ (written.length(), signal[0].size());
    double largest = 0.0;
    for (size_t c = 0; c < 2; ++c)
        largest = std::max (largest, rms (signal[c], 0, signal[c].size()));
    EXPECT_GT (rms (written.channels[0], 0, written.length()), 0.5 * largest);
}

/** A Linux file name is bytes: one in Latin-1 (not UTF-8) opens, and shows escaped, faithfully, in the report, the
    messages and the JSON; after "--" a name that starts with a dash is a name, and so is "--help". */
TEST_F (CliTest, NamesAreBytesAndDoubleDashEndsTheOptions)
{
    const auto signal = pinkWithBump (44100.0, 2.0, 0.0, 0.0);
    const std::string latin1 = "caf\xE9 \x01.wav";
    writeAudio (dir / "plain.wav", signal, 44100.0, 16);
    fs::copy_file (dir / "plain.wav", dir / latin1);
    fs::copy_file (dir / "plain.wav", dir / "-take.wav");

    const auto analysed = runProgram ({ "analyse", latin1, "--json" }, dir, "cd " + shellQuote (dir.string()) + " &&");
    ASSERT_EQ (analysed.status, 0) << analysed.err;
    EXPECT_NE (analysed.err.find ("caf\\xE9 \\x01.wav (stereo"), std::string::npos) << analysed.err;
    // In the JSON as in the messages: the byte as \xE9 (its backslash escaped as JSON escapes one).
    EXPECT_NE (analysed.out.find ("\"input\": \"caf\\\\xE9 \\u0001.wav\""), std::string::npos) << analysed.out;
    EXPECT_EQ (analysed.out.find ("\xE9"), std::string::npos);
    EXPECT_EQ (jsonInteger (analysed.out, "frames"), (std::int64_t) signal[0].size());

    const auto missing =
        runProgram ({ "analyse", "caf\xE9-missing.wav" }, dir, "cd " + shellQuote (dir.string()) + " &&");
    EXPECT_EQ (missing.status, 1);
    EXPECT_EQ (missing.err, "qm-zuvavu: The file \"caf\\xE9-missing.wav\" does not exist.\n");

    const auto dashed = runProgram ({ "analyse", "--", "-take.wav" }, dir, "cd " + shellQuote (dir.string()) + " &&");
    EXPECT_EQ (dashed.status, 0) << dashed.err;
    EXPECT_NE (dashed.out.find ("-take.wav (stereo"), std::string::npos) << dashed.out;

    const auto withoutDashes = runProgram ({ "analyse", "-take.wav" }, dir, "cd " + shellQuote (dir.string()) + " &&");
    EXPECT_EQ (withoutDashes.status, 2);
    EXPECT_NE (withoutDashes.err.find ("Unknown option -take.wav"), std::string::npos) << withoutDashes.err;

    const auto helpAsName = runProgram ({ "analyse", "--", "--help" }, dir, "cd " + shellQuote (dir.string()) + " &&");
    EXPECT_EQ (helpAsName.status, 1);
    EXPECT_EQ (helpAsName.err, "qm-zuvavu: The file \"--help\" does not exist.\n");
}

/** A file's end is judged and processed like its body: on a steady tone the suppressed output's last 5 ms are as
    loud as its middle (the suppressor does not let through the edge where the file stops), and a loudness gain held
    by the true-peak ceiling keeps the written file under the ceiling to its last sample. */
TEST_F (CliTest, AFilesEndIsLikeItsBody)
{
    constexpr double rate = 44100.0;
    std::vector<float> tone ((size_t) (6 * rate));
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = (float) (0.1 * std::sin (2.0 * 3.141592653589793 * 1000.0 * (double) i / rate));
    writeAudio (dir / "tone.wav", { tone }, rate, 24);

    const auto learned = runProgram ({ "learn", (dir / "tone.wav").string(), "-o", (dir / "out.wav").string(),
                                       "--loudness", "-5", "--true-peak-max", "-0.1", "--json" },
                                     dir);
    ASSERT_EQ (learned.status, 0) << learned.err;
    ASSERT_NE (learned.err.find ("suppressor"), std::string::npos) << "the plan suppresses the tone: " << learned.err;

    const auto written = readAudio (dir / "out.wav");
    ASSERT_EQ (written.length(), tone.size());
    const auto& y = written.channels[0];
    const double body = rms (y, y.size() / 2, y.size() / 2 + (size_t) rate / 2);
    const double end = rms (y, y.size() - (size_t) (0.005 * rate), y.size());
    EXPECT_NEAR (20.0 * std::log10 (end / body), 0.0, 1.0) << "body " << body << ", last 5 ms " << end;

    const auto measured = runProgram ({ "analyse", (dir / "out.wav").string(), "--json" }, dir);
    ASSERT_EQ (measured.status, 0) << measured.err;
    EXPECT_LE (jsonNumber (measured.out, "true_peak_dbtp"), -0.1 + 0.02) << measured.out;
}

/** The decoded formats give the file's own samples for any stretch asked for, in any order, as the passes over a
    file and the standalone program's seeking ask for them: FLAC, AIFF and Ogg Vorbis as JUCE's own readers decode
    the whole file, MP3 as the same reader gives it from the start in order; whole and cut short. */
TEST_F (CliTest, DecodedInputGivesTheSamplesForAnyStretchInAnyOrder)
{
    constexpr int rate = 44100;
    const auto signal = pinkWithBump (rate, 4.6, 0.0, 0.0); // a few of the reader's pieces and a ragged end
    writeAudio (dir / "s.flac", signal, rate, 24);
    writeAudio (dir / "s.aiff", signal, rate, 24);
    writeAudio (dir / "s.ogg", signal, rate, 16);
    writeBytes (dir / "s.mp3", mp3Bytes (signal, rate));
    for (const char* format : { "flac", "aiff", "ogg", "mp3" })
    {
        const auto whole = bytesOf (dir / (std::string ("s.") + format));
        writeBytes (dir / (std::string ("cut.") + format), whole.substr (0, whole.size() * 7 / 10));
    }

    for (const char* name : { "s.flac", "s.aiff", "s.ogg", "s.mp3", "cut.flac", "cut.aiff", "cut.mp3" })
    {
        SCOPED_TRACE (name);
        qmz::cli::InputAudio in (dir / name);
        std::vector<std::vector<float>> reference;
        if (std::string (name).find ("mp3") == std::string::npos && std::string (name).rfind ("s.", 0) == 0)
        {
            reference = readAudio (dir / name).channels;
            ASSERT_EQ ((std::int64_t) reference[0].size(), in.length);
        }
        else
        {
            qmz::cli::InputAudio inOrder (dir / name);
            juce::AudioBuffer<float> all (inOrder.channels, (int) inOrder.length);
            inOrder.read (all, 0, (int) inOrder.length);
            for (int c = 0; c < all.getNumChannels(); ++c)
                reference.emplace_back (all.getReadPointer (c), all.getReadPointer (c) + all.getNumSamples());
        }

        juce::AudioBuffer<float> buffer (2, 70000);
        const auto length = in.length;
        for (const auto& [position, count] : std::vector<std::pair<std::int64_t, int>>{ { 100000, 513 },
                                                                                        { 3, 1 },
                                                                                        { length - 10, 512 },
                                                                                        { 131071, 70000 },
                                                                                        { 0, 65536 },
                                                                                        { 65536, 1 },
                                                                                        { length / 2, 813 } })
        {
            in.read (buffer, position, count);
            for (int c = 0; c < in.channels; ++c)
                for (int i = 0; i < count; ++i)
                {
                    const auto at = (size_t) (position + i);
                    const float want = at < reference[(size_t) c].size() ? reference[(size_t) c][at] : 0.0f;
                    ASSERT_EQ (buffer.getSample (c, i), want) << "channel " << c << " sample " << at;
                }
        }
    }
}
