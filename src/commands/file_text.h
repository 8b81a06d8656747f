#pragma once
// Whole-file reads of the agent's files, with the system's wording for failures.
#include <filesystem>
#include <string>

#include "runtime/result.h"

namespace velmir {

// The file's bytes; the error is the system's error text.
Result<std::string> read_file_bytes(const std::filesystem::path& path);
// The file as UTF-8 text; invalid UTF-8 is a read error ("stream did not contain valid UTF-8").
Result<std::string> read_file_text(const std::filesystem::path& path);

}  // namespace velmir
