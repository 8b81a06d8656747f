/*
 * Follows a chain of links to the real file, writes the content to a hidden, uniquely named
 * temporary file beside it, flushes and closes that file, renames it over the target, then flushes
 * the folder. The temporary file takes the old file's mode, or the requested one. Any failure
 * after the temporary file exists unlinks it, so no stray file is left and the target is
 * untouched.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "base/text.h"

namespace velmir {
namespace fs = std::filesystem;
namespace {

// The file a chain of symbolic links ends at (which need not exist).
fs::path follow_links(fs::path p) {
  // The walk stops after 40 hops and returns the last path reached, so a loop of links ends.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
    fs::path target = fs::read_symlink(p, ec);
    if (ec) return p;
    // A relative link target is resolved against the folder holding the link.
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return p;
}

Status<> fail(int code) { return make_error(system_error_text(code)); }

}  // namespace

Status<> replace_file_atomically(const fs::path& requested, std::string_view content,
                                 std::optional<mode_t> new_file_mode, bool owner_only) {
  // The process id and this counter keep temporary names apart across processes and threads;
  // O_EXCL below refuses a name that is already taken.
  static std::atomic<unsigned> counter{0};
  const fs::path path = follow_links(requested);
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  // The temporary file sits in the target's own folder so the rename stays on one filesystem, e.g.
  // "/a/cfg.yaml" gives "/a/.cfg.yaml.tmp-<pid>-0".
  const fs::path tmp = dir / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                              std::to_string(counter.fetch_add(1)));

  struct stat old = {};
  const bool exists = ::stat(path.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) return fail(EISDIR);
  // The rename would replace a file the user made read-only; answer as a plain write to it would.
  if (exists && ::access(path.c_str(), W_OK) != 0 && errno != ENOENT) return fail(errno);
  // An existing file is first created as 0600; fchmod then sets its old bits exactly, since fchmod
  // is not narrowed by the umask.
  mode_t create_mode = exists ? 0600 : new_file_mode.value_or(0666);
  if (owner_only) create_mode &= 0700;

  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
  if (fd < 0) return fail(errno);
  auto abandon = [&](int code) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(code);
  };
  // 07700 keeps the setuid, setgid and sticky bits plus the owner's bits, e.g. 0644 becomes 0600.
  const mode_t keep = owner_only ? 07700 : 07777;
  if (exists && ::fchmod(fd, old.st_mode & keep) != 0) return abandon(errno);
  if (!exists && new_file_mode && ::fchmod(fd, *new_file_mode & keep) != 0) return abandon(errno);

  const char* data = content.data();
  size_t left = content.size();
  // Short writes are continued and EINTR is retried until every byte is written.
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    int code = errno;
    ::unlink(tmp.c_str());
    return fail(code);
  }
  // Since the data was flushed before the rename, the path always holds either the old content or
  // the whole new content.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int code = errno;
    ::unlink(tmp.c_str());
    return fail(code);
  }
  // Make the rename itself durable.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failed folder sync is ignored, because the file has already been replaced.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return ok_status();
}

}  // namespace velmir
