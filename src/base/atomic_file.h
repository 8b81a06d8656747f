#pragma once
// Replaces a file whole: written to a temporary file in the same folder, flushed, renamed over the old
// one. The old file's permission bits are kept (a symbolic link is followed to its target), and a file
// that may not be written is refused as a plain write would refuse it; a crash or a full disk never leaves
// a half-written file.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace velmir {

// new_file_mode applies only when no file exists yet (default 0644 less the umask). owner_only clears
// the group and other bits of the resulting mode (for files that hold a key or a secret), keeping the rest.
// The error is the system's error text.
Status<> replace_file_atomically(const std::filesystem::path& path, std::string_view content,
                                 std::optional<mode_t> new_file_mode = std::nullopt, bool owner_only = false);

}  // namespace velmir
