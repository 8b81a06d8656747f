#include "commands/jobs/job_process.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <vector>

#include "base/fd.h"
#include "base/files.h"
#include "base/text.h"
#include "runtime/process.h"

namespace velmir {
namespace {

// Boot time from /proc/stat's btime line; it does not change while the system runs.
std::optional<int64_t> boot_time() {
  static const std::optional<int64_t> kBoot = []() -> std::optional<int64_t> {
    auto text = read_file_bytes("/proc/stat");
    if (!text) return std::nullopt;
    std::string_view s = text.value();
    size_t at = s.find("\nbtime ");
    if (at == std::string_view::npos) return std::nullopt;
    size_t pos = at + 7;
    int64_t v = 0;
    bool any = false;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      v = v * 10 + (s[pos++] - '0');
      any = true;
    }
    if (!any) return std::nullopt;
    return v;
  }();
  return kBoot;
}

}  // namespace

std::optional<unsigned long long> stat_start_ticks(std::string_view line) {
  auto f = stat_facts(line);
  if (!f) return std::nullopt;
  return f->start_ticks;
}

std::optional<StatFacts> stat_facts(std::string_view line) {
  const size_t close = line.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // After the name: " state ppid pgrp session ..."; the start time is the 22nd field.
  StatFacts f;
  size_t pos = close + 1;
  for (int field = 3; field <= 22; ++field) {
    if (pos >= line.size() || line[pos] != ' ') return std::nullopt;
    ++pos;
    size_t end = line.find_first_of(" \n", pos);
    if (end == std::string_view::npos) end = line.size();
    if (end == pos) return std::nullopt;
    if (field == 4 || field == 5 || field == 22) {
      unsigned long long v = 0;
      for (size_t i = pos; i < end; ++i) {
        const char c = line[i];
        if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10) return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
      }
      if (field == 22) f.start_ticks = v;
      else if (v > INT32_MAX) return std::nullopt;
      else (field == 4 ? f.ppid : f.pgrp) = static_cast<pid_t>(v);
    }
    pos = end;
  }
  return f;
}

std::optional<StatFacts> process_stat(pid_t pid) {
  if (pid < 1) return std::nullopt;
  auto line = read_file_bytes("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!line) return std::nullopt;
  return stat_facts(line.value());
}

ProcessOwner process_owner(pid_t pid) {
  const pid_t self = ::getpid();
  if (pid == self) return ProcessOwner::client;
  auto facts = process_stat(pid);
  if (!facts) return ProcessOwner::gone;
  if (facts->pgrp == ::getpgrp() || pid == ::getpgrp()) return ProcessOwner::client;
  // The client's ancestors: its shell, terminal, session manager, init.
  for (auto up = process_stat(self); up && up->ppid > 0;) {
    if (up->ppid == pid) return ProcessOwner::client;
    up = process_stat(up->ppid);
  }
  // Up from the process: a run's supervisor first means the run's; the client itself first means one of
  // the client's own children (its web processes, helpers). A parent always started no later than its
  // child, so a pid reused during the walk breaks the chain instead of lending it an owner.
  for (int steps = 0; steps < 4096 && facts->ppid > 0; ++steps) {
    const pid_t parent = facts->ppid;
    if (is_live_run_supervisor(parent)) return ProcessOwner::run;
    if (parent == self) return ProcessOwner::client;
    auto up = process_stat(parent);
    if (!up || up->start_ticks > facts->start_ticks) break;
    facts = up;
  }
  return ProcessOwner::other;
}

std::optional<ProcessShown> describe_process(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  auto facts = process_stat(pid);
  if (!facts) return std::nullopt;
  ProcessShown shown;
  shown.start_ticks = facts->start_ticks;
  auto boot = boot_time();
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (boot && ticks > 0)
    shown.started = *boot + static_cast<int64_t>(facts->start_ticks / static_cast<unsigned long long>(ticks));
  struct stat st = {};
  if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
  shown.uid = st.st_uid;
  std::vector<char> buf(1024);
  passwd pw{};
  passwd* found = nullptr;
  while (::getpwuid_r(st.st_uid, &pw, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  shown.user = found ? std::string(found->pw_name) : std::to_string(st.st_uid);
  // The arguments as the process holds them now, NULs between them as blanks; a kernel thread has none.
  std::string command;
  bool cut = false;
  if (UniqueFd fd(::open((dir + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)); fd.valid()) {
    char piece[4096];
    for (ssize_t n; (n = ::read(fd.get(), piece, sizeof piece)) > 0;) {
      command.append(piece, static_cast<size_t>(n));
      if (command.size() > kShownCommandBytes) {
        command.resize(kShownCommandBytes);
        cut = true;
        break;
      }
    }
  }
  while (!command.empty() && command.back() == '\0') command.pop_back();
  for (char& c : command)
    if (c == '\0') c = ' ';
  if (command.empty()) {
    auto comm = read_file_bytes(dir + "/comm", 64);
    command = "[" + std::string(comm ? trim_unicode_space(comm.value()) : std::string_view("?")) + "]";
  }
  shown.command = utf8_lossy(command);
  if (cut) shown.command += " … (cut at " + std::to_string(kShownCommandBytes) + " bytes)";
  return shown;
}

}  // namespace velmir
