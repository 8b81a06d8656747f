/*
 * Opens folders and replaces files so that no step below a starting folder follows a symbolic
 * link. open_dir_below descends one openat at a time, each relative to the previous descriptor,
 * and returns the last one. replace_file_below takes such a descriptor, writes the content under a
 * fresh temporary name in that folder and renames it over the target. Failures come back as errno
 * values.
 */
#include "base/nofollow_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace velmir {

Result<UniqueFd, BelowError> open_dir_below(const std::filesystem::path& base, const std::vector<std::string>& parts,
                                            bool create) {
  // base itself may be a link. Failing here reports an empty part.
  UniqueFd dir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return Err{BelowError{errno, false, ""}};
  for (const std::string& part : parts) {
    int fd = ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
      // EEXIST is accepted when the part appeared between the open and mkdirat. The reopen still
      // refuses a link.
      if (::mkdirat(dir.get(), part.c_str(), 0700) != 0 && errno != EEXIST) return Err{BelowError{errno, false, part}};
      fd = ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      // errno is saved before fstatat can change it. The stat only tells the caller whether the
      // refused part was a link.
      const int code = errno;
      struct stat st = {};
      const bool link = ::fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      return Err{BelowError{code, link, part}};
    }
    dir.reset(fd);
  }
  return dir;
}

Status<int> replace_file_below(int dir, const std::string& name, std::string_view content,
                               std::optional<mode_t> new_file_mode, bool owner_only, bool durable) {
  // Process id plus counter gives each call its own name. O_EXCL fails rather than reuse a file
  // already there.
  static std::atomic<unsigned> counter{0};
  struct stat old = {};
  const bool exists = ::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return Err{errno};
  if (exists) {
    if (S_ISLNK(old.st_mode)) return Err{ELOOP};
    if (S_ISDIR(old.st_mode)) return Err{EISDIR};
    if (!S_ISREG(old.st_mode)) return Err{EINVAL};
    if (::faccessat(dir, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) return Err{errno};
  }
  const std::string tmp = "." + name + ".tmp-" + std::to_string(::getpid()) + "-" +
                          std::to_string(counter.fetch_add(1));
  // For example, new_file_mode 0640 with owner_only is created 0600 and then set to 0640 & 07700,
  // which is 0600.
  mode_t create_mode = exists ? 0600 : new_file_mode.value_or(0666);
  if (owner_only) create_mode &= 0700;
  UniqueFd fd(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode));
  if (!fd.valid()) return Err{errno};
  // Closing and unlinking the temporary file leaves the old file untouched on any failure.
  auto abandon = [&](int code) -> Status<int> {
    fd.reset();
    ::unlinkat(dir, tmp.c_str(), 0);
    return Err{code};
  };
  // 07700 keeps the setuid, setgid, sticky and owner bits and clears group and other.
  const mode_t keep = owner_only ? 07700 : 07777;
  if (exists && ::fchmod(fd.get(), old.st_mode & keep) != 0) return abandon(errno);
  if (!exists && new_file_mode && ::fchmod(fd.get(), *new_file_mode & keep) != 0) return abandon(errno);
  const char* data = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd.get(), data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  if (durable && ::fsync(fd.get()) != 0) return abandon(errno);
  // Close errors are checked too. release takes the descriptor out of fd, so abandon does not
  // close it again.
  if (::close(fd.release()) != 0) return abandon(errno);
  // rename replaces whatever is at name now, a link planted since the check included, and never its target.
  if (::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) return abandon(errno);
  // Flushing the folder makes the rename itself durable. Its failure does not fail the call.
  if (durable) ::fsync(dir);
  return Unit{};
}

}  // namespace velmir
