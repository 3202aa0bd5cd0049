#pragma once

#include "offline/AudioFiles.h"

#include <filesystem>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

namespace qmz::cli
{
using offline::InputAudio;

// "-" as an input or as the output: standard input or standard output.
inline bool isStandardStream (const std::string& name)
{
    return name == "-";
}

/** Standard input, copied whole into a temporary file that is named for the format its first bytes show: the readers
    seek, which a pipe cannot, and choose the format by the file's name. The file goes when this does. */
class StandardInputCopy
{
public:
    // Fails when standard input holds nothing or the copy cannot be written.
    explicit StandardInputCopy (std::istream& in);
    ~StandardInputCopy();

    StandardInputCopy (const StandardInputCopy&) = delete;
    StandardInputCopy& operator= (const StandardInputCopy&) = delete;

    const std::filesystem::path& path() const noexcept { return file; }

    // The message with the temporary file's quoted name said as "standard input".
    std::string named (const std::string& message) const;

private:
    std::filesystem::path folder, file;
};

/** A temporary place for audio bound for standard output: the writers go back to the start to write the length into
    the header, which a pipe cannot take, so the file is written whole first and then copied out. */
class StandardOutputFile
{
public:
    // extension: ".wav" or ".flac".
    explicit StandardOutputFile (const std::string& extension);
    ~StandardOutputFile();

    StandardOutputFile (const StandardOutputFile&) = delete;
    StandardOutputFile& operator= (const StandardOutputFile&) = delete;

    const std::filesystem::path& path() const noexcept { return file; }

    // Copies the finished file to out and removes it; fails when out cannot take it all.
    void sendTo (std::ostream& out);

private:
    std::filesystem::path file;
};

/** Opens the input as the commands do (its notes on err). A format the tool cannot read but can be converted (AAC in
    .m4a, Opus) fails with the way to convert it. */
std::unique_ptr<InputAudio> openAudio (const std::filesystem::path& file, std::ostream& err);
} // namespace qmz::cli
