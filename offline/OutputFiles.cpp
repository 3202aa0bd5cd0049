#include "offline/OutputFiles.h"

#include "offline/Messages.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace qmz::offline
{
namespace fs = std::filesystem;

namespace
{
    /* Temporary files that an interrupt should remove; plain buffers so the handler only calls unlink(). Several
       files' commands may run at once, each with a few outputs: the slots are taken under a lock, and a slot's path
       is complete before it is marked as used. */
    constexpr int maxPending = 256;
    std::array<std::array<char, 4096>, maxPending> pendingPaths{};
    std::array<volatile std::sig_atomic_t, maxPending> pendingUsed{};
    std::mutex pendingLock;

    // While any set of outputs is moved into place an interrupt waits, so that it finds each set all moved or none.
    std::atomic<int> committing{ 0 };
    static_assert (std::atomic<int>::is_always_lock_free);
    volatile std::sig_atomic_t deferredSignal = 0;

    void registerPending (const fs::path& path)
    {
        const std::string text = path.string();
        if (text.size() >= pendingPaths[0].size())
            return;
        const std::lock_guard<std::mutex> hold (pendingLock);
        for (int i = 0; i < maxPending; ++i)
            if (pendingUsed[(size_t) i] == 0)
            {
                std::memcpy (pendingPaths[(size_t) i].data(), text.c_str(), text.size() + 1);
                std::atomic_signal_fence (std::memory_order_seq_cst);
                pendingUsed[(size_t) i] = 1;
                return;
            }
    }

    void unregisterPending (const fs::path& path)
    {
        const std::string text = path.string();
        const std::lock_guard<std::mutex> hold (pendingLock);
        for (int i = 0; i < maxPending; ++i)
            if (pendingUsed[(size_t) i] != 0 && text == pendingPaths[(size_t) i].data())
                pendingUsed[(size_t) i] = 0;
    }

    extern "C" void removePendingAndExit (int signal)
    {
        if (committing.load() != 0)
        {
            deferredSignal = signal;
            return;
        }
        for (int i = 0; i < maxPending; ++i)
            if (pendingUsed[(size_t) i] != 0)
                ::unlink (pendingPaths[(size_t) i].data());
        std::signal (signal, SIG_DFL);
        std::raise (signal);
    }

    void endCommitting()
    {
        if (committing.fetch_sub (1) != 1)
            return;
        if (const int signal = deferredSignal; signal != 0)
            removePendingAndExit (signal);
    }

    // What the system says of an error number, as the middle of a sentence ("no space left on device").
    std::string reasonFor (int error)
    {
        auto text = std::generic_category().message (error);
        if (!text.empty())
            text[0] = (char) std::tolower ((unsigned char) text[0]);
        return text;
    }

    fs::path folderOf (const fs::path& path)
    {
        const auto parent = path.parent_path();
        return parent.empty() ? fs::path (".") : parent;
    }

    // A hidden name beside the target that nothing holds yet, tried until create() takes one (false: try another).
    template <typename Create>
    fs::path hiddenNameBeside (const fs::path& target, const char* suffix, Create&& create)
    {
        std::random_device device;
        std::mt19937 rng (device());
        for (int attempt = 0; attempt < 50; ++attempt)
        {
            std::string name (1, '.');
            name += target.filename().string();
            name += suffix;
            name += std::to_string (rng() % 100000);
            const auto candidate = folderOf (target) / name;
            errno = 0;
            if (create (candidate))
                return candidate;
            if (errno != EEXIST)
                break;
        }
        return {};
    }

    class FileSink final : public ByteSink
    {
    public:
        explicit FileSink (int descriptor) : fd (descriptor) {}
        ~FileSink() override { close(); }

        ssize_t write (const void* data, size_t count) override { return ::write (fd, data, count); }
        bool seek (std::int64_t position) override { return ::lseek (fd, (off_t) position, SEEK_SET) == position; }
        bool sync() override { return ::fsync (fd) == 0; }

        std::int64_t sizeOnDisk() override
        {
            struct stat info;
            std::memset (&info, 0, sizeof (info));
            return ::fstat (fd, &info) == 0 ? (std::int64_t) info.st_size : -1;
        }

        bool close() override
        {
            const int open = std::exchange (fd, -1);
            return open < 0 || ::close (open) == 0;
        }

    private:
        int fd;
    };
} // namespace

std::unique_ptr<ByteSink> createFileSink (const fs::path& path)
{
    const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return fd < 0 ? nullptr : std::make_unique<FileSink> (fd);
}

//==============================================================================
/* JUCE's own FileOutputStream forgets a write that fell short, and a failure while it flushes before a seek or in its
   destructor; the writers never look at what their header rewrite returned. This one keeps the first failure in its
   file, refuses everything after it, and remembers where the writer's bytes end, which the file on the disk must
   match. */
class PendingFile::Stream final : public juce::OutputStream
{
public:
    explicit Stream (PendingFile& owner) : file (owner), buffer ((size_t) capacity) { file.streamOpen = true; }

    ~Stream() override
    {
        drain();
        file.streamOpen = false;
    }

    void flush() override { drain(); }

    juce::int64 getPosition() override { return written + (juce::int64) used; }

    bool setPosition (juce::int64 position) override
    {
        if (position == getPosition())
            return true;
        if (!drain())
            return false;
        if (!file.sink->seek (position))
        {
            file.noteFailure (reasonFor (errno));
            return false;
        }
        written = position;
        return true;
    }

    bool write (const void* data, size_t count) override
    {
        if (file.failed())
            return false;
        if (used + count > buffer.size() && !drain())
            return false;
        if (count >= buffer.size())
        {
            if (!put (data, count))
                return false;
        }
        else
        {
            std::memcpy (buffer.data() + used, data, count);
            used += count;
        }
        // The length the file must have: where the writer's bytes end, whatever the disk did with them.
        file.furthest = std::max (file.furthest, (std::int64_t) getPosition());
        return true;
    }

private:
    // The samples go to the disk in a few hundred writes rather than thousands.
    static constexpr int capacity = 1 << 18;

    bool drain() { return put (buffer.data(), std::exchange (used, size_t{ 0 })); }

    bool put (const void* data, size_t count)
    {
        const auto* bytes = static_cast<const char*> (data);
        while (count > 0)
        {
            if (file.failed())
                return false;
            // A write may take only part of the bytes; asking again for the rest gives the reason it stopped.
            const auto taken = file.sink->write (bytes, count);
            if (taken < 0 && errno == EINTR)
                continue;
            if (taken <= 0)
            {
                file.noteFailure (taken < 0 ? reasonFor (errno) : std::string ("the file system took no more bytes"));
                return false;
            }
            bytes += taken;
            count -= (size_t) taken;
            written += taken;
        }
        return true;
    }

    PendingFile& file;
    std::vector<char> buffer;
    size_t used = 0;
    juce::int64 written = 0; // where the bytes in the buffer start
};

//==============================================================================
PendingFile::PendingFile (const fs::path& target, const SinkMaker& makeSink) : finalPath (target)
{
    tempPath = hiddenNameBeside (target, ".part",
                                 [&] (const fs::path& candidate)
                                 {
                                     sink = makeSink (candidate);
                                     return sink != nullptr;
                                 });
    if (tempPath.empty())
        fail (1, "Cannot write in the folder " + quoted (folderOf (target)) + ".");
    registerPending (tempPath);
}

PendingFile::~PendingFile()
{
    discard();
}

std::unique_ptr<juce::OutputStream> PendingFile::stream()
{
    jassert (!streamOpen && !finished);
    return std::make_unique<Stream> (*this);
}

void PendingFile::noteFailure (const std::string& reason)
{
    if (failure.empty())
        failure = reason.empty() ? std::string ("an unknown error") : reason;
}

void PendingFile::finish()
{
    jassert (!streamOpen);
    if (finished)
        return;
    if (!failed() && !sink->sync())
        noteFailure (reasonFor (errno));
    if (!failed())
    {
        const auto size = sink->sizeOnDisk();
        if (size < 0)
            noteFailure (reasonFor (errno));
        else if (size != furthest)
            noteFailure ("the disk holds " + std::to_string (size) + " of its " + std::to_string (furthest) + " bytes");
    }
    if (!sink->close())
        noteFailure (reasonFor (errno));
    if (failed())
        failWriting();
    finished = true;
}

void PendingFile::failWriting()
{
    noteFailure ("the encoder stopped");
    discard();
    fail (1, "Could not write " + quoted (finalPath) + " (" + failure + "), so no output was written.");
}

void PendingFile::discard()
{
    if (placed || tempPath.empty())
        return;
    std::error_code error;
    fs::remove (tempPath, error);
    unregisterPending (tempPath);
    tempPath.clear();
}

//==============================================================================
OutputSet::OutputSet (SinkMaker maker) : makeSink (std::move (maker)) {}

OutputSet::~OutputSet()
{
    for (auto& file : files)
        file->discard();
}

PendingFile& OutputSet::add (const fs::path& target)
{
    files.push_back (std::make_unique<PendingFile> (target, makeSink));
    return *files.back();
}

void OutputSet::commit()
{
    for (auto& file : files)
        if (!file->finished || file->tempPath.empty())
        {
            file->noteFailure ("its writing was not finished");
            file->failWriting();
        }

    // A file replaced at its place is kept under a second name (a hard link, no copy) until all are in place, so a
    // move that fails can be undone. A file system without hard links keeps none; that file cannot be restored.
    struct Move
    {
        bool replaced = false;
        fs::path kept;
    };
    std::vector<Move> moves;
    std::string problem;
    ++committing;
    for (auto& file : files)
    {
        Move move;
        std::error_code error;
        move.replaced = fs::exists (fs::symlink_status (file->finalPath, error));
        if (move.replaced)
            move.kept = hiddenNameBeside (
                file->finalPath, ".kept",
                [&] (const fs::path& candidate)
                { return ::linkat (AT_FDCWD, file->finalPath.c_str(), AT_FDCWD, candidate.c_str(), 0) == 0; });
        if (::rename (file->tempPath.c_str(), file->finalPath.c_str()) != 0)
        {
            const auto reason = reasonFor (errno);
            problem = "Could not put " + quoted (file->finalPath) + " in place (" + reason + ")";
            if (!move.kept.empty())
                ::unlink (move.kept.c_str());
            break;
        }
        moves.push_back (move);
    }

    std::vector<std::string> notRestored;
    for (size_t i = moves.size(); i-- > 0;)
    {
        const auto& move = moves[i];
        const auto& target = files[i]->finalPath;
        if (problem.empty())
        {
            if (!move.kept.empty())
                ::unlink (move.kept.c_str());
            unregisterPending (files[i]->tempPath);
            files[i]->placed = true;
        }
        else if (move.replaced ? move.kept.empty() || ::rename (move.kept.c_str(), target.c_str()) != 0
                               : ::unlink (target.c_str()) != 0)
            notRestored.push_back (quoted (target));
    }
    endCommitting();

    if (problem.empty())
        return;
    for (auto& file : files)
        file->discard();
    if (notRestored.empty())
        fail (1, problem + ", so no output was written.");
    std::string names;
    for (const auto& name : notRestored)
        names += (names.empty() ? "" : ", ") + name;
    fail (1,
          problem + "; " + names +
              (notRestored.size() == 1 ? " could not be set back as it was." : " could not be set back as they were."));
}

//==============================================================================
void writeText (PendingFile& file, const std::string& text)
{
    file.stream()->write (text.data(), text.size());
    file.finish();
}

void installInterruptCleanup()
{
    std::signal (SIGINT, removePendingAndExit);
    std::signal (SIGTERM, removePendingAndExit);
    std::signal (SIGHUP, removePendingAndExit);
}
} // namespace qmz::offline
