#pragma once
// Writes below a folder whose contents others control (a project's .velmir, the skills folder): every
// step below the starting folder goes through a descriptor opened without following a link, so a link
// planted there can never send a write somewhere else.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.h"
#include "base/result.h"

namespace velmir {

struct BelowError {
  int code = 0;       // errno
  bool link = false;  // the part is a symbolic link
  std::string part;   // the part that failed ("" for the starting folder)
};

// Opens base (links followed: the caller chose it), then each part in turn below it, refusing a part that
// is a link. With create, a missing part is made as a folder.
Result<UniqueFd, BelowError> open_dir_below(const std::filesystem::path& base, const std::vector<std::string>& parts,
                                            bool create);

// Replaces the file name inside the folder dir whole (a temporary file renamed over it). ELOOP when name is
// a link: nothing is written then. An existing file keeps its mode and its write protection (EACCES, as a
// plain write would answer); new_file_mode applies to a new one. owner_only clears the group and other bits.
// durable flushes the file and the folder to disk before returning; a file that is cheap to lose (one the
// next call writes again) may skip it, which costs milliseconds a file.
Status<int> replace_file_below(int dir, const std::string& name, std::string_view content,
                               std::optional<mode_t> new_file_mode = std::nullopt, bool owner_only = false,
                               bool durable = true);

}  // namespace velmir
