#pragma once
// Whole-file reads of the agent's and the client's files, with the system's wording for failures.
//
// Every read opens without blocking and takes only a regular file: a named pipe or a device where a file
// is expected is refused at once instead of freezing the caller, and a file larger than its kind can
// sensibly hold is refused by its size before anything is read.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/fd.h"
#include "base/result.h"

namespace velmir {

// Configuration, lists, records, SKILL.md: small files a person or the agent writes.
inline constexpr uint64_t kReadLimit = 64ull << 20;
// Session files and job logs grow with use (a single tool output may be 100 MB).
inline constexpr uint64_t kLargeReadLimit = 1ull << 30;

// Opens a regular file for reading (extra_flags, e.g. O_NOFOLLOW, are added to the open); anything else
// is an error: "not a regular file", or the system's text ("Is a directory" for a folder).
Result<UniqueFd> open_regular_file(const std::filesystem::path& path, int extra_flags = 0);

// The two steps of open_regular_file, for a caller that judges what was found before it is opened.
// Finds path without opening it (an O_PATH descriptor); the system's error text on failure.
Result<UniqueFd> locate_file(const std::filesystem::path& path, int extra_flags = 0);
// Opens for reading the regular file `where` found at path; open_regular_file's errors, or
// kFileReplaced when, without /proc, path names another file by the time it is reopened.
Result<UniqueFd> open_located_file(int where, const std::filesystem::path& path, int extra_flags = 0);
inline constexpr std::string_view kFileReplaced = "the file was replaced while it was opened";

// Reads fd from its offset to its end, handing each piece to take; the system's error text, or the
// first error take returns, which ends the read.
Status<> read_pieces(int fd, const std::function<Status<>(std::string_view)>& take);
// The rest of an open file's bytes; "file is too large" when it holds more than max_bytes, or a read error.
Result<std::string> read_open_file(int fd, uint64_t max_bytes = kReadLimit);

// True when path names something, a final link followed (a dangling link is absent); false on any error.
bool path_exists(const std::filesystem::path& path);

// Creates path and every missing folder above it readable and writable by the owner only (0700),
// whatever the umask: another local user must not be able to swap files in a folder the client made.
// Folders that exist already are left as they are. ec is set as std::filesystem::create_directories sets it.
void create_private_dirs(const std::filesystem::path& path, std::error_code& ec);
inline constexpr unsigned kPrivateDirMode = 0700;

// The file's bytes; the error is the system's error text or one of the refusals above.
Result<std::string> read_file_bytes(const std::filesystem::path& path, uint64_t max_bytes = kReadLimit);
// The file as UTF-8 text; invalid UTF-8 is a read error ("stream did not contain valid UTF-8").
Result<std::string> read_file_text(const std::filesystem::path& path, uint64_t max_bytes = kReadLimit);

}  // namespace velmir
