#include "core/app_state.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "base/atomic_file.h"
#include "base/files.h"
#include "base/text.h"
#include "core/logging.h"
#include "runtime/environment.h"
#include "runtime/process.h"

namespace velmir {
namespace fs = std::filesystem;
namespace {

std::optional<fs::path> user_database_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir || !*found->pw_dir)
    return std::nullopt;
  return fs::path(found->pw_dir);
}

// The parent of a path that has one (the root has none).
std::optional<fs::path> parent_of(const fs::path& p) {
  if (!p.has_relative_path()) return std::nullopt;
  return p.parent_path();
}

bool holds_sources(const fs::path& candidate) {
  if (candidate.empty()) return false;
  std::error_code ec;
  if (!fs::is_directory(candidate, ec)) return false;
  // A linked __init__.py marks the folder even when the link dangles.
  return fs::exists(fs::symlink_status(candidate / "__init__.py", ec));
}

// The copy is where the user's API key will be saved: it keeps the source's permission bits except
// those of the group and others.
Status<> copy_owner_only(const fs::path& from, const fs::path& to) {
  auto fd = open_regular_file(from);
  if (!fd) return make_error(fd.error());
  struct stat st = {};
  if (::fstat(fd->get(), &st) != 0) return make_error(system_error_text(errno));
  auto bytes = read_open_file(fd->get());
  if (!bytes) return make_error(bytes.error());
  return replace_file_atomically(to, bytes.value(), st.st_mode & 07777, true);
}

}  // namespace

// Both read the environment under its lock: they run on worker threads while the first set_config may
// setenv on the main thread, and an unlocked getenv can walk an array setenv has just freed.
std::optional<fs::path> home_dir() {
  auto home = get_environment_variable("HOME");
  if (home && !home->empty()) return fs::path(*home);
  return user_database_home();
}

fs::path user_config_dir() {
  auto xdg = get_environment_variable("XDG_DATA_HOME");
  if (xdg && !xdg->empty() && fs::path(*xdg).is_absolute()) return fs::path(*xdg) / "com.velmir";
  if (auto home = home_dir()) return *home / ".local/share" / "com.velmir";
  return fs::path(".") / "com.velmir";
}

fs::path detect_velmir_source_path() {
  std::error_code ec;
  std::optional<fs::path> exe_dir;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) exe_dir = parent_of(exe);
  auto home = home_dir();
  std::optional<fs::path> cwd;
  fs::path here = fs::current_path(ec);
  if (!ec) cwd = here;

  auto from = [](const std::optional<fs::path>& base, const char* rel) { return base ? *base / rel : fs::path(); };
  std::optional<fs::path> exe_grandparent;
  if (exe_dir)
    if (auto p = parent_of(*exe_dir)) exe_grandparent = parent_of(*p);

  const std::array<fs::path, 9> candidates = {
      from(exe_dir, "../Resources/velmir"),
      from(exe_grandparent, "Resources/velmir"),
      fs::path("../../velmir"),
      fs::path("../velmir"),
      from(home, "PycharmProjects/velmir_local/velmir"),
      from(home, "velmir"),
      from(cwd, "velmir"),
      from(exe_dir, "velmir"),
      from(exe_dir, "resources/velmir"),
  };
  for (const auto& c : candidates) {
    if (holds_sources(c)) {
      cmd_log().info("Found velmir at: {}", quoted_form(c));
      return c;
    }
  }
  cmd_log().warn("Could not find velmir source, using default");
  return candidates[0];
}

AppState::AppState() {
  const fs::path source = detect_velmir_source_path();
  const fs::path dir = user_config_dir();
  std::error_code ec;
  create_private_dirs(dir, ec);
  if (ec) cmd_log().warn("Failed to create config dir {}: {}", quoted_form(dir), system_error_text(ec.value()));

  config_path = dir / "velmir_config.yaml";
  const fs::path default_config = source / "velmir_config.yaml";
  if (!path_exists(config_path) && !source.empty() && path_exists(default_config)) {
    auto copied = copy_owner_only(default_config, config_path);
    if (!copied) {
      cmd_log().warn("Failed to copy default config: {}", copied.error());
    } else {
      cmd_log().info("Copied default config to {}", quoted_form(config_path));
    }
  }
  cmd_log().info("Production mode: config={}, data={}", quoted_form(config_path), quoted_form(dir));
  projects_file = dir / "recent_projects.json";
}

}  // namespace velmir
