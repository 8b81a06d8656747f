#pragma once
// What the file-based fuzz targets share: a work folder of their own and whole-file reads and writes.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fuzz {

// A folder under the temporary directory for this process, made once (with `sub` inside it).
inline std::filesystem::path work_folder(const std::string& name, const std::filesystem::path& sub = {}) {
  std::filesystem::path p = std::filesystem::temp_directory_path() /
                            ("velmir-fuzz-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(p / sub);
  return p;
}

inline std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_all(const std::filesystem::path& file, const std::string& content) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

}  // namespace fuzz
