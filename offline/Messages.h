#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qmz::offline
{
/** A failure the user is told about in one sentence: the offline tool prints it on standard error and exits with
    the status (2 for usage errors, 1 otherwise); the standalone program shows it in its window. */
struct ToolError
{
    int status = 1;
    std::string message;
};

[[noreturn]] void fail (int status, const std::string& message);

// The length of the valid UTF-8 sequence starting at text[i], or 0 when the bytes there are not one.
std::size_t utf8Length (std::string_view text, std::size_t i);

// A file's name as it is shown: bytes that are not UTF-8, and control characters, as \xHH.
std::string shownName (const std::filesystem::path& path);

// The shown name in double quotes, for messages.
std::string quoted (const std::filesystem::path& path);

// A number with a fixed count of decimals, written with a full stop whatever locale the process runs in.
std::string fixed (double value, int decimals);

// A duration as minutes, seconds and tenths ("1:05.3").
std::string clockTime (double seconds);
} // namespace qmz::offline
