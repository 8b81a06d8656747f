#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/text.h"

namespace velmir {
namespace {

std::string too_large(uint64_t size, uint64_t max_bytes) {
  return "file is too large (" + std::to_string(size) + " bytes, at most " + std::to_string(max_bytes) + ")";
}

}  // namespace

bool path_exists(const std::filesystem::path& path) {
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0;
}

void create_private_dirs(const std::filesystem::path& path, std::error_code& ec) {
  ec.clear();
  if (path.empty()) return;
  std::filesystem::path so_far;
  for (const auto& part : path) {
    so_far /= part;
    if (part == "/" || part == "." || part == ".." || part.empty()) continue;
    // mkdir's mode is narrowed by the umask, never widened: 0700 stays 0700 or less.
    if (::mkdir(so_far.c_str(), kPrivateDirMode) == 0) continue;
    const int code = errno;
    struct stat st = {};
    if (code == EEXIST && ::stat(so_far.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    ec = std::error_code(code == EEXIST ? ENOTDIR : code, std::generic_category());
    return;
  }
}

Result<UniqueFd> locate_file(const std::filesystem::path& path, int extra_flags) {
  UniqueFd where(::open(path.c_str(), O_PATH | O_CLOEXEC | extra_flags));
  if (!where.valid()) return make_error(system_error_text(errno));
  return where;
}

Result<UniqueFd> open_located_file(int where, const std::filesystem::path& path, int extra_flags) {
  struct stat st = {};
  if (::fstat(where, &st) != 0) return make_error(system_error_text(errno));
  if (S_ISLNK(st.st_mode)) return make_error(system_error_text(ELOOP));  // O_NOFOLLOW asked for
  if (S_ISDIR(st.st_mode)) return make_error(system_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return make_error("not a regular file");
  // O_NONBLOCK and O_NOCTTY still, should the name be the way in (no /proc) and changed meanwhile.
  constexpr int kRead = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  UniqueFd fd(::open(("/proc/self/fd/" + std::to_string(where)).c_str(), kRead));
  if (!fd.valid() && errno == ENOENT) {
    fd.reset(::open(path.c_str(), kRead | extra_flags));
    struct stat again = {};
    if (fd.valid() && (::fstat(fd.get(), &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino))
      return make_error(std::string(kFileReplaced));
  }
  if (!fd.valid()) return make_error(system_error_text(errno));
  return fd;
}

Result<UniqueFd> open_regular_file(const std::filesystem::path& path, int extra_flags) {
  // Judged before it is opened: an O_PATH descriptor opens nothing, so a device, a pipe or a terminal
  // where a file is expected is refused without the side effects of an open (a pipe's waiting writer let
  // through, a device woken). The file read is then the one judged, reopened through the descriptor.
  auto where = locate_file(path, extra_flags);
  if (!where) return make_error(where.error());
  auto fd = open_located_file(where->get(), path, extra_flags);
  if (!fd && fd.error() == kFileReplaced) return make_error("not a regular file");
  return fd;
}

Status<> read_pieces(int fd, const std::function<Status<>(std::string_view)>& take) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      auto taken = take(std::string_view(buf, static_cast<size_t>(n)));
      if (!taken) return taken;
    } else if (n == 0) {
      return ok_status();
    } else if (errno != EINTR) {
      return make_error(system_error_text(errno));
    }
  }
}

Result<std::string> read_open_file(int fd, uint64_t max_bytes) {
  struct stat st = {};
  if (::fstat(fd, &st) != 0) return make_error(system_error_text(errno));
  const uint64_t size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  if (size > max_bytes) return make_error(too_large(size, max_bytes));
  std::string data;
  data.reserve(size);
  auto read = read_pieces(fd, [&](std::string_view piece) -> Status<> {
    // The file may grow while it is read, and /proc files report no size at all.
    if (data.size() + piece.size() > max_bytes) return make_error(too_large(data.size() + piece.size(), max_bytes));
    data.append(piece);
    return ok_status();
  });
  if (!read) return make_error(read.error());
  return data;
}

Result<std::string> read_file_bytes(const std::filesystem::path& path, uint64_t max_bytes) {
  auto fd = open_regular_file(path);
  if (!fd) return make_error(fd.error());
  return read_open_file(fd->get(), max_bytes);
}

Result<std::string> read_file_text(const std::filesystem::path& path, uint64_t max_bytes) {
  auto bytes = read_file_bytes(path, max_bytes);
  if (bytes && !is_valid_utf8(bytes.value())) return make_error("stream did not contain valid UTF-8");
  return bytes;
}

}  // namespace velmir
