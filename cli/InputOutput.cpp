#include "cli/InputOutput.h"

#include "cli/Options.h"
#include "offline/Messages.h"
#include "offline/OutputFiles.h"
#include "offline/Playback.h"

#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace qmz::cli
{
namespace fs = std::filesystem;
using offline::fail;
using offline::quoted;

namespace
{
    const std::string standardInputStem = "standard-input";

    // A name for a temporary file of the tool's own, unique within the machine.
    fs::path temporaryName (const std::string& ending)
    {
        static std::atomic<int> count{ 0 };
        std::error_code error;
        const auto base = fs::temp_directory_path (error);
        return (error ? fs::path ("/tmp") : base) /
               ("qm-zuvavu-" + std::to_string (::getpid()) + "-" + std::to_string (count++) + ending);
    }

    // A folder of the tool's own for a temporary file, which an interrupt removes.
    fs::path makeTemporaryFolder()
    {
        const auto folder = temporaryName ("");
        offline::makeTemporary (folder,
                                [&]
                                {
                                    std::error_code error;
                                    fs::create_directories (folder, error);
                                    if (!fs::is_directory (folder, error))
                                        fail (1, "Cannot make a temporary folder in " + quoted (folder.parent_path()) +
                                                     ".");
                                });
        return folder;
    }

    void removeFolder (const fs::path& folder)
    {
        std::error_code ignored;
        fs::remove_all (folder, ignored);
        offline::forgetTemporary (folder);
    }

    // The extension the readers know the format by, from the first bytes a file of that format starts with.
    std::string extensionFor (const unsigned char* head, size_t size)
    {
        const auto is = [&] (size_t at, const char* id)
        { return size >= at + std::strlen (id) && std::memcmp (head + at, id, std::strlen (id)) == 0; };
        if ((is (0, "RIFF") || is (0, "RF64") || is (0, "BW64")) && is (8, "WAVE"))
            return ".wav";
        if (is (0, "FORM"))
            return ".aiff";
        if (is (0, "fLaC"))
            return ".flac";
        if (is (0, "OggS"))
            return is (28, "OpusHead") ? ".opus" : ".ogg";
        if (is (4, "ftyp"))
            return ".m4a";
        if (is (0, "ID3") || (size >= 2 && head[0] == 0xff && (head[1] & 0xe0) == 0xe0))
            return ".mp3";
        return ".wav";
    }

    // What the formats the readers do not take are, by their usual extensions.
    const char* convertibleKind (const fs::path& file)
    {
        const auto extension = lower (file.extension().string());
        if (extension == ".m4a" || extension == ".mp4" || extension == ".aac" || extension == ".alac")
            return "AAC or ALAC audio";
        if (extension == ".opus")
            return "Opus audio";
        if (extension == ".wma")
            return "Windows Media audio";
        return nullptr;
    }
    // The message with the copy of standard input's quoted name said as "standard input".
    std::string sayStandardInput (std::string message, const fs::path& copy)
    {
        const auto name = quoted (copy);
        for (auto at = message.find (name); at != std::string::npos; at = message.find (name, at))
            message.replace (at, name.size(), at == 0 ? "Standard input" : "standard input");
        return message;
    }
} // namespace

StandardInputCopy::StandardInputCopy (std::istream& in) : folder (makeTemporaryFolder())
{
    std::array<char, 1 << 16> block{};
    in.read (block.data(), (std::streamsize) block.size());
    auto got = (size_t) in.gcount();
    if (got == 0)
    {
        removeFolder (folder);
        fail (1, "Standard input holds no audio: pipe a file into the tool, as in \"qm-zuvavu analyse - < mix.wav\".");
    }
    file = folder / (standardInputStem + extensionFor (reinterpret_cast<const unsigned char*> (block.data()), got));
    std::ofstream copy;
    offline::makeTemporary (file, [&] { copy.open (file, std::ios::binary); });
    while (got > 0 && copy)
    {
        copy.write (block.data(), (std::streamsize) got);
        in.read (block.data(), (std::streamsize) block.size());
        got = (size_t) in.gcount();
    }
    copy.close();
    if (!copy)
    {
        offline::forgetTemporary (file);
        removeFolder (folder);
        fail (1, "Cannot copy standard input into " + quoted (folder) + " (is the disk full?).");
    }
}

StandardInputCopy::~StandardInputCopy()
{
    offline::forgetTemporary (file);
    removeFolder (folder);
}

std::string StandardInputCopy::named (const std::string& message) const
{
    return sayStandardInput (message, file);
}

/* No folder of its own: the pending output's temporary lies beside the file. Noted before it exists: it comes into
   being when the output set moves its temporary into place, under the lock the interrupt takes. */
StandardOutputFile::StandardOutputFile (const std::string& extension)
    : file (temporaryName ("-standard-output" + extension))
{
    offline::makeTemporary (file, [] {});
}

StandardOutputFile::~StandardOutputFile()
{
    std::error_code ignored;
    fs::remove (file, ignored);
    offline::forgetTemporary (file);
}

void StandardOutputFile::sendTo (std::ostream& out)
{
    std::ifstream in (file, std::ios::binary);
    std::array<char, 1 << 16> block{};
    while (in && out)
    {
        in.read (block.data(), (std::streamsize) block.size());
        out.write (block.data(), in.gcount());
    }
    out.flush();
    const bool whole = in.eof() && (bool) out;
    std::error_code ignored;
    fs::remove (file, ignored);
    if (!whole)
        fail (1, "Standard output did not take the whole audio (was the pipe closed?).");
}

std::unique_ptr<InputAudio> openAudio (const fs::path& file, std::ostream& err)
{
    const bool piped = file.stem() == standardInputStem;
    try
    {
        if (!piped)
            return offline::openInput (file, err);
        std::ostringstream notes;
        auto in = offline::openInput (file, notes);
        err << sayStandardInput (notes.str(), file);
        return in;
    }
    catch (const offline::ToolError& e)
    {
        const char* kind = convertibleKind (file);
        if (kind == nullptr || e.message.find ("is not an audio file") == std::string::npos)
            throw;
        // A file of its own is converted into another beside it, standard input in a pipe in front of the tool.
        const auto example = piped ? "ffmpeg -i IN" + file.extension().string() + " -f wav - | qm-zuvavu ..."
                                   : "ffmpeg -i " + file.filename().string() + " " + file.stem().string() + ".wav";
        fail (1, quoted (file) + " is " + kind +
                     ", which the tool cannot read: convert it to WAV or FLAC first, for example with \"" + example +
                     "\".");
    }
}

} // namespace qmz::cli
