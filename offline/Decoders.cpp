/*
 * Turns FLAC, Ogg Vorbis, MP3 and plain-sample files into float frames, one array per channel,
 * behind one pull interface. openStreamDecoder picks a format class from the file's leading bytes
 * or its extension, and openRawSamples builds one from a layout the caller already knows. The base
 * class gets pieces from its subclass through decodeMore, keeps the latest in a pending buffer and
 * hands it out through read. Seeking goes to the subclass's seekTo first and falls back on restart
 * plus decoding forward. A subclass must know its channel count before the first piece is stored,
 * since that sizes the buffer.
 */
#include "offline/Decoders.h"

#include <FLAC/stream_decoder.h>
#include <mpg123.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

namespace qmz::offline
{
namespace fs = std::filesystem;

//==============================================================================
void StreamDecoder::setPending (int frames)
{
    // The buffer grows and never shrinks. pendingCapacity is also the distance between channels:
    // with a capacity of 4096, channel 1 starts at index 4096 even when a later piece holds only
    // 100 frames. Growing clears the old contents, so a subclass calls this before it writes
    // samples, not after.
    if (frames > pendingCapacity)
    {
        pendingCapacity = frames;
        pending.assign ((size_t) channels * (size_t) frames, 0.0f);
    }
    pendingFrames = frames;
    pendingUsed = 0;
}

// Copies from the pending piece and calls decodeMore whenever that runs dry, so one call may span
// several pieces: with 100 frames pending and max at 512, it takes 100, decodes, then takes up to
// 412 more.
int StreamDecoder::read (float* const* dest, int max)
{
    int done = 0;
    while (done < max)
    {
        if (pendingUsed == pendingFrames)
        {
            pendingFrames = pendingUsed = 0;
            // The ended flag sticks, so later reads return 0 without calling the library again
            // after its end or an error. A seek beyond the pending frames clears it, and so does
            // count.
            if (ended || !decodeMore())
            {
                ended = true;
                pendingFrames = pendingUsed = 0;
                break;
            }
            continue;
        }
        const int n = std::min (max - done, pendingFrames - pendingUsed);
        for (int c = 0; c < channels; ++c)
            std::copy_n (pendingChannel (c) + pendingUsed, n, dest[c] + done);
        pendingUsed += n;
        done += n;
    }
    at += done;
    return done;
}

bool StreamDecoder::seek (std::int64_t frame)
{
    if (frame == at)
        return true;
    // A short step forward only skips frames that are already decoded. With 1000 of them unread, a
    // step of up to 1000 is done here; a step of exactly 1000 leaves the piece used up, and the
    // next read replaces it.
    if (frame > at && frame - at <= pendingFrames - pendingUsed)
    {
        pendingUsed += (int) (frame - at);
        at = frame;
        return true;
    }
    pendingFrames = pendingUsed = 0;
    ended = false;
    if (seekTo (frame))
    {
        // The pending piece is not cleared after a successful seekTo, because it may already hold
        // audio that starts at the target (see FlacDecoder::seekTo).
        at = frame;
        return true;
    }
    // Where the format's own seek cannot be trusted (a header that lies about the length misleads it), the stream
    // is decoded again from the start.
    pendingFrames = pendingUsed = 0;
    at = 0;
    if (!restart())
    {
        ended = true;
        return false;
    }
    // Skips whole pieces and stops inside the one that holds the target. For frame 10000 with
    // pieces of 4096, it skips 4096 twice and then 1808, leaving 2288 unread. A target exactly at
    // the end succeeds, since nothing more is decoded once at reaches it; a target beyond the end
    // returns false.
    while (at < frame)
    {
        if (pendingUsed == pendingFrames && !decodeMore())
        {
            ended = true;
            return false;
        }
        const auto n = std::min<std::int64_t> (frame - at, pendingFrames - pendingUsed);
        pendingUsed += (int) n;
        at += n;
    }
    return true;
}

bool StreamDecoder::count (std::int64_t& frames)
{
    frames = 0;
    pendingFrames = pendingUsed = 0;
    // Each turn replaces the piece before it, so memory stays at one piece however long the file
    // is.
    while (decodeMore())
        frames += pendingFrames;
    pendingFrames = pendingUsed = 0;
    at = 0;
    ended = false;
    return restart();
}

namespace
{
    //==========================================================================
    class FlacDecoder final : public StreamDecoder
    {
    public:
        explicit FlacDecoder (const fs::path& file) : path (file) {}
        ~FlacDecoder() override { close(); }

        // Doubles as restart: it discards the current decoder and builds a new one, which also
        // gets rid of any error state inside libFLAC.
        bool open()
        {
            close();
            decoder = FLAC__stream_decoder_new();
            if (decoder == nullptr)
                return false;
            FLAC__stream_decoder_set_md5_checking (decoder, false);
            if (FLAC__stream_decoder_init_file (decoder, path.c_str(), writeCallback, metadataCallback, errorCallback,
                                                this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
                return false;
            // The callbacks can set failed while the metadata is read on the next lines. By the
            // end of it STREAMINFO must have supplied a rate and a channel count, or the file is
            // refused.
            failed = false;
            formatName = "FLAC file";
            return FLAC__stream_decoder_process_until_end_of_metadata (decoder) && !failed && sampleRate > 0.0 &&
                   channels > 0;
        }

    protected:
        // libFLAC pushes audio into writeCallback, and this turns that into a pull: it steps the
        // decoder until gotFrame says that a frame has been stored. One step may consume a
        // metadata block instead of audio, hence the loop.
        bool decodeMore() override
        {
            gotFrame = false;
            while (!gotFrame)
            {
                if (failed || !FLAC__stream_decoder_process_single (decoder))
                    return false;
                const auto state = FLAC__stream_decoder_get_state (decoder);
                // In these four states decoding can go on. Any other, such as end of stream or an
                // abort, yields no more frames, and without this test the loop could spin forever
                // at the end of the file.
                if (!gotFrame && state != FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC &&
                    state != FLAC__STREAM_DECODER_READ_FRAME && state != FLAC__STREAM_DECODER_READ_METADATA &&
                    state != FLAC__STREAM_DECODER_SEARCH_FOR_METADATA)
                    return false;
            }
            return !failed;
        }

        bool seekTo (std::int64_t frame) override
        {
            failed = false;
            gotFrame = false;
            // libFLAC calls writeCallback from inside the seek, with a block that begins at the
            // target, so samples are already pending when this returns. The failed flag is tested
            // as well, because a bad frame met on the way is reported through errorCallback.
            if (!FLAC__stream_decoder_seek_absolute (decoder, (FLAC__uint64) frame) || failed)
            {
                failed = false;
                return false;
            }
            return true;
        }

        bool restart() override { return open(); }

    private:
        void close()
        {
            if (decoder != nullptr)
            {
                FLAC__stream_decoder_finish (decoder);
                FLAC__stream_decoder_delete (decoder);
                decoder = nullptr;
            }
        }

        static FLAC__StreamDecoderWriteStatus writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                             const FLAC__int32* const buffer[], void* client)
        {
            auto& self = *static_cast<FlacDecoder*> (client);
            const auto& header = frame->header;
            // A frame that changes what the stream is (its channels, depth or rate) is not part of it.
            if (self.failed || (int) header.channels != self.channels ||
                (int) header.bits_per_sample != self.bitsPerSample || (double) header.sample_rate != self.sampleRate)
            {
                self.failed = true;
                return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
            }
            const int n = (int) header.blocksize;
            // Comes before any pendingChannel call, since growing the buffer may move it and leave
            // earlier pointers dangling.
            self.setPending (n);
            // Brings the integers to the range -1 to 1: at 16 bits the scale is 2^-15, so -32768
            // becomes -1.0 and 32767 becomes about 0.99997.
            const double scale = std::ldexp (1.0, 1 - self.bitsPerSample);
            for (int c = 0; c < self.channels; ++c)
            {
                float* out = self.pendingChannel (c);
                for (int i = 0; i < n; ++i)
                    out[i] = (float) ((double) buffer[c][i] * scale);
            }
            self.gotFrame = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }

        // The values stored here are the ones writeCallback holds each frame against, so they must
        // be in place before any audio is decoded.
        static void metadataCallback (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client)
        {
            auto& self = *static_cast<FlacDecoder*> (client);
            if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
                return;
            const auto& info = metadata->data.stream_info;
            self.sampleRate = info.sample_rate;
            self.channels = (int) info.channels;
            self.bitsPerSample = (int) info.bits_per_sample;
            // 0 is what an encoder that could not go back to the header leaves: the length is not known.
            self.claimedFrames = info.total_samples > 0 ? (std::int64_t) info.total_samples : -1;
        }

        // A frame that does not decode (lost sync, a wrong checksum, the file's end inside it) ends what is read:
        // the decoder would otherwise put silence in its place.
        static void errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client)
        {
            static_cast<FlacDecoder*> (client)->failed = true;
        }

        fs::path path;
        FLAC__StreamDecoder* decoder = nullptr;
        bool failed = false, gotFrame = false;
    };

    //==========================================================================
    class VorbisDecoder final : public StreamDecoder
    {
    public:
        explicit VorbisDecoder (const fs::path& name) : path (name) {}
        ~VorbisDecoder() override { close(); }

        bool open()
        {
            close();
            if (ov_fopen (path.c_str(), &file) != 0)
                return false;
            // Set before the checks below, so that a failure there still makes close call
            // ov_clear. After a failed ov_fopen there is nothing to clear.
            opened = true;
            const auto* info = ov_info (&file, -1);
            if (info == nullptr)
                return false;
            sampleRate = (double) info->rate;
            channels = info->channels;
            // As JUCE's reader said of these files, which the outputs' depth follows.
            bitsPerSample = 16;
            floatingPoint = true;
            formatName = "Ogg-Vorbis file";
            // A total exists only for a seekable file. Otherwise a negative code takes its place,
            // which the next line turns into -1, the mark for an unknown length.
            const auto total = ov_seekable (&file) ? ov_pcm_total (&file, -1) : OV_EINVAL;
            claimedFrames = total >= 0 ? (std::int64_t) total : -1;
            return sampleRate > 0.0 && channels > 0;
        }

    protected:
        bool decodeMore() override
        {
            // A gap in the data is passed over, but 64 of them in a row end the stream.
            for (int holes = 0; holes < 64; ++holes)
            {
                float** pcm = nullptr;
                int link = 0;
                const long n = ov_read_float (&file, &pcm, 4096, &link);
                if (n == OV_HOLE)
                    continue; // a page missing in the middle; the next ones decode
                if (n <= 0)
                    return false;
                // An Ogg file may chain several streams, and link tells which one these samples
                // came from. One with another channel count or rate would not fit the buffer's
                // layout or the reported rate, so reading ends before it.
                const auto* info = ov_info (&file, link);
                if (info == nullptr || info->channels != channels || (double) info->rate != sampleRate)
                    return false;
                setPending ((int) n);
                for (int c = 0; c < channels; ++c)
                    std::copy_n (pcm[c], n, pendingChannel (c));
                return true;
            }
            return false;
        }

        bool seekTo (std::int64_t frame) override
        {
            // The position is read back, as a seek that reports success but lands elsewhere would
            // shift all the audio after it. A mismatch sends the caller to its fallback of
            // decoding from the start.
            return ov_pcm_seek (&file, (ogg_int64_t) frame) == 0 && ov_pcm_tell (&file) == (ogg_int64_t) frame;
        }

        bool restart() override { return open(); }

        // The stream's last page is whole and marked as its end: an Ogg file cut short keeps neither.
        bool endsWhole() override
        {
            std::ifstream in (path, std::ios::binary | std::ios::ate);
            const auto size = (std::int64_t) in.tellg();
            // The longest page Ogg allows: a 27-byte header, 255 length bytes and 255 segments of
            // 255 bytes, 65307 bytes in all. That much of the file's end is enough to hold a whole
            // last page.
            constexpr std::int64_t largestPage = 27 + 255 + 255 * 255;
            const auto from = std::max<std::int64_t> (0, size - largestPage);
            std::vector<unsigned char> tail ((size_t) (size - from));
            in.seekg ((std::streamoff) from);
            if (size <= 0 || !in.read (reinterpret_cast<char*> (tail.data()), (std::streamsize) tail.size()))
                return false;
            // Searches backwards, so the first match is the last one in the file. Starting 27
            // bytes before the end keeps the segment count at page[26] inside the buffer; a tail
            // shorter than a page header gives a negative start and skips the loop.
            for (auto start = (std::int64_t) tail.size() - 27; start >= 0; --start)
            {
                const auto* page = tail.data() + start;
                if (std::memcmp (page, "OggS", 4) != 0)
                    continue;
                const int segments = page[26];
                auto end = start + 27 + segments;
                // The length bytes must lie inside the buffer before they are summed. A page at
                // offset 100 with segments of 255 and 10 bytes has its end at 129 here and at 394
                // after the loop.
                if (end > (std::int64_t) tail.size())
                    return false;
                for (int k = 0; k < segments; ++k)
                    end += page[27 + k];
                return end <= (std::int64_t) tail.size() && (page[5] & 0x04) != 0;
            }
            return false;
        }

    private:
        void close()
        {
            if (opened)
                ov_clear (&file);
            opened = false;
        }

        fs::path path;
        OggVorbis_File file{};
        bool opened = false;
    };

    //==========================================================================
    class Mp3Decoder final : public StreamDecoder
    {
    public:
        explicit Mp3Decoder (const fs::path& file) : path (file)
        {
            // The library has to be initialised before its other calls. The flag is shared by all
            // instances, so threads that create decoders at the same moment still do it once.
            static std::once_flag initialised;
            std::call_once (initialised, [] { mpg123_init(); });
        }
        ~Mp3Decoder() override { close(); }

        bool open()
        {
            close();
            int error = MPG123_OK;
            handle = mpg123_new (nullptr, &error);
            if (handle == nullptr)
                return false;
            // A stream stitched from other streams (a change of rate or channels inside) ends where the change is.
            mpg123_param (handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_FLOAT | MPG123_NO_FRANKENSTEIN, 0.0);
            if (mpg123_open (handle, path.c_str()) != MPG123_OK)
                return false;
            long rate = 0;
            int count = 0, encoding = 0;
            if (mpg123_getformat (handle, &rate, &count, &encoding) != MPG123_OK || rate <= 0 || count < 1)
                return false;
            // Clears the output formats the library may choose from and allows just the one found,
            // as 32-bit float. decodeMore relies on that sample size and channel count when it
            // turns bytes into frames.
            mpg123_format_none (handle);
            if (mpg123_format (handle, rate, count, MPG123_ENC_FLOAT_32) != MPG123_OK)
                return false;
            sampleRate = (double) rate;
            channels = count;
            bitsPerSample = 32;
            floatingPoint = true;
            formatName = "MP3 file";
            // The length an Info or Xing frame gives; without one the library only guesses from the file's size.
            long accurate = 0;
            double unused = 0.0;
            const auto length = mpg123_length (handle);
            const bool known =
                mpg123_getstate (handle, MPG123_ACCURATE, &accurate, &unused) == MPG123_OK && accurate != 0;
            claimedFrames = known && length >= 0 ? (std::int64_t) length : -1;
            return true;
        }

    protected:
        bool decodeMore() override
        {
            constexpr int frames = 4608;
            // Room for two channels, the most an MP3 stream has; a mono stream asks for half of
            // it.
            std::array<float, 2 * frames> interleaved;
            for (int tries = 0; tries < 64; ++tries)
            {
                size_t bytes = 0;
                const int result =
                    mpg123_read (handle, interleaved.data(), (size_t) channels * frames * sizeof (float), &bytes);
                // The library announces the format ahead of the first samples, so an unchanged one
                // is no reason to stop. A different rate or channel count ends the stream.
                if (result == MPG123_NEW_FORMAT)
                {
                    long rate = 0;
                    int count = 0, encoding = 0;
                    if (mpg123_getformat (handle, &rate, &count, &encoding) != MPG123_OK ||
                        (double) rate != sampleRate || count != channels)
                        return false;
                    continue;
                }
                // Samples are taken before the result is judged, because a call can return data
                // together with a code other than MPG123_OK. In stereo, 36864 bytes make 36864 / 8
                // = 4608 frames.
                const int n = (int) (bytes / (sizeof (float) * (size_t) channels));
                if (n > 0)
                {
                    setPending (n);
                    for (int c = 0; c < channels; ++c)
                    {
                        float* out = pendingChannel (c);
                        for (int i = 0; i < n; ++i)
                            out[i] = interleaved[(size_t) (i * channels + c)];
                    }
                    return true;
                }
                if (result != MPG123_OK)
                    return false;
            }
            return false;
        }

        // mpg123_seek returns the position reached or a negative error, so one comparison catches
        // both a failure and a wrong landing.
        bool seekTo (std::int64_t frame) override { return mpg123_seek (handle, (off_t) frame, SEEK_SET) == frame; }

        bool restart() override { return open(); }

    private:
        void close()
        {
            if (handle != nullptr)
            {
                mpg123_close (handle);
                mpg123_delete (handle);
                handle = nullptr;
            }
        }

        fs::path path;
        mpg123_handle* handle = nullptr;
    };

    //==========================================================================
    class RawSampleDecoder final : public StreamDecoder
    {
    public:
        RawSampleDecoder (const fs::path& file, const RawSamples& layoutIn)
            : in (file, std::ios::binary), layout (layoutIn)
        {
            in.seekg ((std::streamoff) layout.dataStart);
        }

        bool ok() const { return (bool) in; }

    protected:
        bool decodeMore() override
        {
            constexpr std::uint64_t piece = 4096;
            // The inner min keeps the unsigned subtraction from wrapping if next is ever past the
            // end. With 10000 frames the pieces are 4096, 4096 and 1808, and then 0 ends the
            // stream.
            const auto n = std::min (piece, layout.frames - std::min (layout.frames, next));
            if (n == 0)
                return false;
            const auto width = (std::uint64_t) layout.bytesPerSample;
            const auto values = n * (std::uint64_t) channels;
            bytes.resize (values * width);
            // A piece is taken whole or not at all, so layout.frames must not promise more frames
            // than the file holds.
            if (!in.read (reinterpret_cast<char*> (bytes.data()), (std::streamsize) bytes.size()))
                return false;
            setPending ((int) n);
            // Used for integers only: 2^-7 for one byte, 2^-15 for two, 2^-31 for four.
            const double scale = std::ldexp (1.0, 1 - 8 * layout.bytesPerSample);
            for (std::uint64_t i = 0; i < values; ++i)
            {
                const auto* sample = bytes.data() + i * width;
                std::uint64_t word = 0;
                // Builds the value from its most significant byte down, whatever the host's own
                // order. The little-endian bytes 34 12 are taken as 12, then 34, and give 0x1234.
                for (std::uint64_t b = 0; b < width; ++b)
                    word = (word << 8) | sample[layout.bigEndian ? b : width - 1 - b];
                // Floating-point samples have their bits copied, not converted. Unsigned bytes are
                // centred on 128, so 0 becomes -1.0 and 255 becomes about 0.992.
                double value = 0.0;
                if (layout.floatingPoint && width == 4)
                {
                    float single = 0.0f;
                    const auto bits = (std::uint32_t) word;
                    std::memcpy (&single, &bits, sizeof (single));
                    value = single;
                }
                else if (layout.floatingPoint)
                    std::memcpy (&value, &word, sizeof (value));
                else if (layout.unsignedBytes && width == 1)
                    value = ((double) word - 128.0) * scale;
                else
                {
                    // Sign-extended from the sample's width; a depth short of whole bytes sits in the top bits.
                    const int shift = 64 - 8 * layout.bytesPerSample;
                    // For three bytes the shift is 40: 0xFFFFFF moves to the top of the word, and
                    // the signed shift back gives -1, which scales to -2^-23.
                    value = (double) ((std::int64_t) (word << shift) >> shift) * scale;
                }
                // Splits the interleaved index: in stereo, value 5 belongs to channel 1, frame 2.
                pendingChannel ((int) (i % (std::uint64_t) channels))[i / (std::uint64_t) channels] = (float) value;
            }
            next += n;
            return true;
        }

        bool seekTo (std::int64_t frame) override
        {
            // A seek to exactly the frame count is allowed and leaves the stream at its end.
            if (frame < 0 || (std::uint64_t) frame > layout.frames)
                return false;
            // A failed read leaves the fail bit set, and seekg does nothing until that is cleared.
            in.clear();
            in.seekg ((std::streamoff) (layout.dataStart + (std::uint64_t) frame * (std::uint64_t) channels *
                                                               (std::uint64_t) layout.bytesPerSample));
            next = (std::uint64_t) frame;
            return (bool) in;
        }

        bool restart() override { return seekTo (0); }

    private:
        std::ifstream in;
        RawSamples layout;
        std::uint64_t next = 0;
        std::vector<unsigned char> bytes;
    };

    // The first bytes of the file after an ID3v2 tag, which MP3 files and some FLAC files carry in front.
    std::array<unsigned char, 4> markAfterTags (const fs::path& file)
    {
        // Starts as zeros, which is also what comes back for a file under 10 bytes. They match
        // none of the known marks, so the extension decides.
        std::array<unsigned char, 4> mark{};
        std::ifstream in (file, std::ios::binary);
        unsigned char head[10] = {};
        if (!in.read (reinterpret_cast<char*> (head), 10))
            return mark;
        std::uint64_t skip = 0;
        if (std::memcmp (head, "ID3", 3) == 0)
        {
            // The tag's size is stored as four groups of seven bits and leaves out the 10-byte tag
            // header. Size bytes 00 00 02 01 mean 2 * 128 + 1 = 257, so the audio starts at byte
            // 267.
            skip = 10 + (((std::uint64_t) (head[6] & 0x7f) << 21) | ((std::uint64_t) (head[7] & 0x7f) << 14) |
                         ((std::uint64_t) (head[8] & 0x7f) << 7) | (std::uint64_t) (head[9] & 0x7f));
            if ((head[5] & 0x10) != 0)
                skip += 10; // a footer
        }
        in.seekg ((std::streamoff) skip);
        in.read (reinterpret_cast<char*> (mark.data()), 4);
        return mark;
    }

    // Takes the concrete type because open is not part of StreamDecoder. A decoder that fails to
    // open is destroyed here, and its destructor releases what it had acquired.
    template <typename Decoder>
    std::unique_ptr<StreamDecoder> opened (std::unique_ptr<Decoder> decoder)
    {
        if (!decoder->open())
            return nullptr;
        return decoder;
    }
} // namespace

std::unique_ptr<StreamDecoder> openStreamDecoder (const fs::path& file)
{
    const auto mark = markAfterTags (file);
    const auto is = [&mark] (const char* id) { return std::memcmp (mark.data(), id, 4) == 0; };
    // The marks are tested before the extension, so a FLAC file named .mp3 still goes to the FLAC
    // decoder.
    if (is ("fLaC"))
        return opened (std::make_unique<FlacDecoder> (file));
    if (is ("OggS"))
        return opened (std::make_unique<VorbisDecoder> (file));
    // Refused by mark, so such a file is not tried as MP3 even when its name ends in .mp3.
    if (is ("RIFF") || is ("RF64") || is ("FORM"))
        return nullptr;
    auto ext = file.extension().string();
    // The parameter is unsigned char because tolower is undefined for most negative values, which
    // a plain char can hold for bytes outside ASCII.
    std::transform (ext.begin(), ext.end(), ext.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    // An MPEG audio frame starts with eleven set bits.
    const bool frameSync = mark[0] == 0xff && (mark[1] & 0xe0) == 0xe0;
    if (ext == ".mp3" || frameSync)
        return opened (std::make_unique<Mp3Decoder> (file));
    return nullptr;
}

std::unique_ptr<StreamDecoder> openRawSamples (const fs::path& file, const RawSamples& layout)
{
    // These are the widths that decodeMore's shift, scale and bit copies can handle.
    const bool width = layout.floatingPoint ? layout.bytesPerSample == 4 || layout.bytesPerSample == 8
                                            : layout.bytesPerSample >= 1 && layout.bytesPerSample <= 4;
    if (!width || layout.channels < 1)
        return nullptr;
    auto decoder = std::make_unique<RawSampleDecoder> (file, layout);
    if (!decoder->ok())
        return nullptr;
    // The constructor uses only the layout, while decodeMore and seekTo also need channels, so
    // these fields are filled before the decoder is handed out.
    decoder->sampleRate = layout.sampleRate;
    decoder->channels = layout.channels;
    // Outputs keep what they can of the depth: 64-bit floating point is written as 32-bit.
    decoder->bitsPerSample = std::min (layout.bitsPerSample, 32);
    decoder->floatingPoint = layout.floatingPoint;
    decoder->formatName = layout.formatName;
    decoder->claimedFrames = (std::int64_t) layout.frames;
    return decoder;
}
} // namespace qmz::offline
