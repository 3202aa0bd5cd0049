#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qmz::offline
{
/** Where an output's bytes go, each call with its POSIX meaning. The tool's own is a file on the disk; another may
    stand in for it (one that runs out of room where it is told to shows what a full disk does to an output). */
class ByteSink
{
public:
    virtual ~ByteSink() = default;

    // Writes at the current position: the bytes taken (possibly fewer than count), or -1 with errno set.
    virtual ssize_t write (const void* data, size_t count) = 0;
    // Moves the position the next write lands at; false with errno set.
    virtual bool seek (std::int64_t position) = 0;
    // Returns once what was written is on the disk (fsync); false with errno set.
    virtual bool sync() = 0;
    // The file's length as the file system holds it, or -1 with errno set.
    virtual std::int64_t sizeOnDisk() = 0;
    // Lets go of the file; false with errno set (some file systems report a lost write only here).
    virtual bool close() = 0;
};

// Creates the file, which must not exist yet, for writing; null with errno set when it cannot.
std::unique_ptr<ByteSink> createFileSink (const std::filesystem::path& path);

using SinkMaker = std::function<std::unique_ptr<ByteSink> (const std::filesystem::path&)>;

/** One output, written under a hidden temporary name beside its final place. Everything reaches the temporary
    through stream(), which remembers the first write that failed or fell short; finish() then checks that every
    byte is on the disk. Its OutputSet puts it in place; until then, or when anything fails, the temporary is
    removed and nothing is left at the final place. */
class PendingFile
{
public:
    PendingFile (const std::filesystem::path& target, const SinkMaker& makeSink);
    ~PendingFile();

    PendingFile (const PendingFile&) = delete;
    PendingFile& operator= (const PendingFile&) = delete;

    const std::filesystem::path& target() const noexcept { return finalPath; }

    /** A buffered stream into the temporary, for a writer to own; one at a time. Once a write has failed it takes
        nothing more. */
    std::unique_ptr<juce::OutputStream> stream();

    // Whether a write through the stream has failed or fallen short so far.
    bool failed() const noexcept { return !failure.empty(); }

    /** Once the stream is gone (its last bytes flushed): fails with the tool's error unless every write succeeded,
        the disk holds them (fsync) and the file is as long as the furthest byte written. */
    void finish();

    /** Removes the temporary and fails with one sentence saying why the output could not be written; used when a
        writer reports a failure. */
    [[noreturn]] void failWriting();

    // Removes the temporary (nothing happens once it was put in place).
    void discard();

private:
    friend class OutputSet;
    class Stream;

    void noteFailure (const std::string& reason);

    std::filesystem::path finalPath, tempPath;
    std::unique_ptr<ByteSink> sink;
    std::string failure;
    std::int64_t furthest = 0;
    bool streamOpen = false, finished = false, placed = false;
};

/** The outputs of one command, put in place together or not at all. Each is written under its temporary name and
    finished; commit() then moves them all into place. If anything fails before, every temporary is removed and the
    files that were already at those places stay as they were. */
class OutputSet
{
public:
    explicit OutputSet (SinkMaker makeSink = createFileSink);
    ~OutputSet();

    OutputSet (const OutputSet&) = delete;
    OutputSet& operator= (const OutputSet&) = delete;

    // Creates the temporary for an output now, so a folder that takes no files is found before any work.
    PendingFile& add (const std::filesystem::path& target);

    /** Moves every file (all finished) into place. Should a move fail, those already moved are taken back and the
        files they replaced restored, and it fails with the tool's error. An interrupt meanwhile waits until it ends. */
    void commit();

private:
    SinkMaker makeSink;
    std::vector<std::unique_ptr<PendingFile>> files;
};

// Writes the whole text into the pending file and finishes it.
void writeText (PendingFile& file, const std::string& text);

/** Makes a temporary of the program's own outside an output set (a file, or a folder for files noted after it), by
    make, and notes it for an interrupt to remove; both under the interrupt's lock, so no moment leaves it behind. */
void makeTemporary (const std::filesystem::path& path, const std::function<void()>& make);

// The temporary is gone (or about to be removed by the caller): an interrupt need not remove it.
void forgetTemporary (const std::filesystem::path& path);

/** Makes an interrupt (INT, TERM, HUP) remove every pending temporary file before the tool ends as the signal ends
    it, and a closed pipe an error of the write. Called first thing in main(), before any thread starts. */
void installInterruptCleanup();
} // namespace qmz::offline
