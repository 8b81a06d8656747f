/*
 * Reads a whole file through a raw descriptor in 64 KiB pieces. The text variant then rejects
 * content that is not valid UTF-8.
 */
#include "commands/file_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "lib/text.h"
#include "runtime/fd.h"
#include "runtime/process.h"

namespace velmir {

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return make_error(system_error_text(errno));
  std::string data;
  char buf[65536];
  // An interrupted read is retried, zero bytes marks the end, and any other failure returns the
  // system's error text.
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      return data;
    } else if (errno != EINTR) {
      return make_error(system_error_text(errno));
    }
  }
}

Result<std::string> read_file_text(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  // A read error passes through unchanged, and the UTF-8 check runs only on bytes that were read
  // successfully.
  if (bytes && !is_valid_utf8(bytes.value())) return make_error("stream did not contain valid UTF-8");
  return bytes;
}

}  // namespace velmir
