#include "offline/OutputFiles.h"

#include "offline/Messages.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace qmz::offline
{
namespace fs = std::filesystem;

namespace
{
    /* Temporary files that an interrupt should remove. The interrupt is taken by a thread of its own (see
       installInterruptCleanup), not by a handler, so it may take the lock the workers take: a temporary is created
       and noted under it, and a set of outputs is moved into place under it, so the interrupt finds every temporary
       that exists and every set all moved or none. Never destroyed: an interrupt may come while the program ends. */
    struct Pending
    {
        std::mutex lock;
        std::condition_variable never;
        std::vector<std::string> paths;
        bool stopping = false;
    };

    Pending& pending()
    {
        static auto* all = new Pending();
        return *all;
    }

    // Under the lock. Once an interrupt has removed the temporaries nothing new is begun: the program is ending.
    void waitWhileStopping (std::unique_lock<std::mutex>& hold)
    {
        while (pending().stopping)
            pending().never.wait (hold);
    }

    void forgetPending (const fs::path& path)
    {
        auto& paths = pending().paths;
        const auto at = std::find (paths.begin(), paths.end(), path.string());
        if (at != paths.end())
            paths.erase (at);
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
    std::unique_lock<std::mutex> hold (pending().lock);
    waitWhileStopping (hold);
    tempPath = hiddenNameBeside (target, ".part",
                                 [&] (const fs::path& candidate)
                                 {
                                     sink = makeSink (candidate);
                                     return sink != nullptr;
                                 });
    if (tempPath.empty())
        fail (1, "Cannot write in the folder " + quoted (folderOf (target)) + ".");
    pending().paths.push_back (tempPath.string());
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
    const std::lock_guard<std::mutex> hold (pending().lock);
    std::error_code error;
    fs::remove (tempPath, error);
    forgetPending (tempPath);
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
    std::unique_lock<std::mutex> hold (pending().lock);
    waitWhileStopping (hold);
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
            forgetPending (files[i]->tempPath);
            files[i]->placed = true;
        }
        else if (move.replaced ? move.kept.empty() || ::rename (move.kept.c_str(), target.c_str()) != 0
                               : ::unlink (target.c_str()) != 0)
            notRestored.push_back (quoted (target));
    }
    hold.unlock();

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

void makeTemporary (const fs::path& path, const std::function<void()>& make)
{
    std::unique_lock<std::mutex> hold (pending().lock);
    waitWhileStopping (hold);
    pending().paths.push_back (path.string());
    try
    {
        make();
    }
    catch (...)
    {
        forgetPending (path);
        throw;
    }
}

void forgetTemporary (const fs::path& path)
{
    const std::lock_guard<std::mutex> hold (pending().lock);
    forgetPending (path);
}

void installInterruptCleanup()
{
    // Writing to a closed pipe is an error the writer sees (EPIPE), not an end without cleaning up.
    std::signal (SIGPIPE, SIG_IGN);

    // Blocked here, before any other thread exists, so every thread inherits the mask and only the watcher below
    // ever takes these signals: a handler could run while a worker is between creating a temporary and noting it.
    sigset_t signals;
    sigemptyset (&signals);
    for (const int signal : { SIGINT, SIGTERM, SIGHUP })
        sigaddset (&signals, signal);
    pthread_sigmask (SIG_BLOCK, &signals, nullptr);

    std::thread (
        [signals]
        {
            int signal = 0;
            while (sigwait (&signals, &signal) != 0)
                ;
            auto& all = pending();
            // Kept locked: nothing is created or moved into place from here on.
            all.lock.lock();
            all.stopping = true;
            // Newest first, so a folder noted before the files in it is empty when its turn comes.
            for (auto path = all.paths.rbegin(); path != all.paths.rend(); ++path)
                if (::unlink (path->c_str()) != 0)
                    ::rmdir (path->c_str());
            // Ends as the signal would have ended it, so a shell sees what stopped the program.
            std::signal (signal, SIG_DFL);
            sigset_t only;
            sigemptyset (&only);
            sigaddset (&only, signal);
            pthread_sigmask (SIG_UNBLOCK, &only, nullptr);
            std::raise (signal);
            std::_Exit (128 + signal);
        })
        .detach();
}
} // namespace qmz::offline
