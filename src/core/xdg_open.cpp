/*
 * Starts xdg-open without waiting for it; reveal cannot select an entry, so it opens the entry's
 * parent folder.
 */
#include "core/xdg_open.h"

#include <filesystem>

#include "runtime/process.h"

namespace velmir {

Status<> start_xdg_open(const std::string& target) {
  Command c("xdg-open");
  c.arg(target);
  auto child = Process::spawn(c);
  if (!child) return make_error(child.error().message);
  return ok_status();  // dropped unwaited: reaped in the background, never killed
}

Status<> XdgDesktopOpener::reveal(const std::string& path) {
  std::filesystem::path p(path);
  // A bare name such as "notes.txt" has no parent path, so "." is opened.
  std::filesystem::path parent = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
  return start_xdg_open(parent.string());
}

}  // namespace velmir
