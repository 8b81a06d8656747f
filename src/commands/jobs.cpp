#include "commands/jobs.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "base/files.h"
#include "base/json/util.h"
#include "base/nofollow_file.h"
#include "base/text.h"
#include "commands/jobs/job_checks.h"
#include "commands/jobs/job_process.h"
#include "runtime/process.h"

namespace velmir {
namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
namespace {

fs::path jobs_dir(const std::string& project_path) { return fs::path(project_path) / ".velmir" / "jobs"; }

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A JSON integer within the signed 64-bit range.
std::optional<int64_t> as_i64(const json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

// Only "running" claims a live process: every other status, "backgrounded" included, is the agent's to
// change and is never probed or rewritten. started_at plays no part: it is a sort key.
bool claims_a_process(const json& record) {
  auto it = record.find("status");
  return it != record.end() && it->is_string() && it->get_ref<const std::string&>() == "running";
}

// Whether the record's pid is a live process this user may signal. Another user's process does not
// count, as `kill -0` would fail for it.
bool job_alive(const json& record) {
  auto pid_field = record.find("pid");
  std::optional<int64_t> pid = pid_field == record.end() ? std::nullopt : as_i64(*pid_field);
  if (!pid || !usable_pid(*pid)) return false;
  return ::kill(static_cast<pid_t>(*pid), 0) == 0;
}

// What the user confirms: this pid, started at this tick since boot. A pid reused since then differs.
std::string confirmation_token(int64_t pid, unsigned long long start_ticks) {
  return std::to_string(pid) + ":" + std::to_string(start_ticks);
}

int pidfd_open(int64_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)); }

int pidfd_send_signal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// The jobs folder for writing: reached from the project without passing a link, else nothing is written.
std::optional<UniqueFd> jobs_dir_for_writing(const std::string& project_path) {
  auto dir = open_dir_below(project_path, {".velmir", "jobs"}, false);
  if (!dir) return std::nullopt;
  return std::move(dir.value());
}

// Records are rewritten compact, keys in byte order, every unknown key kept; a record that is a link is
// only read. A failure to write is ignored. Not flushed to disk: a rewrite lost in a crash is made again
// by the next listing, and flushing 4,000 stale records took half a minute.
void rewrite_record(const std::optional<UniqueFd>& jobs, const fs::path& file, const json& record) {
  if (jobs)
    (void)replace_file_below(jobs->get(), file.filename().string(), dump_json(record), std::nullopt, false, false);
}

// Steps shared by read_job_log and kill_job: the id check and the parsed record.
Result<json> load_job(const std::string& project_path, const std::string& job_id, fs::path& file) {
  if (!is_valid_job_id(job_id)) return make_error("invalid job id");
  file = jobs_dir(project_path) / (job_id + ".json");
  auto text = read_file_text(file);
  if (!text) return make_error("job not found: " + text.error());
  if (!json_nesting_within(text.value())) return make_error("invalid job metadata: " + std::string(kJsonTooDeep));
  try {
    return json::parse(text.value());
  } catch (const json::exception& e) {
    return make_error(std::string("invalid job metadata: ") + e.what());
  }
}

Result<fs::path> real_path(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::canonical(p, ec);
  if (ec) return make_error(system_error_text(ec.value()));
  return r;
}

// The real path of the file the descriptor refers to, as the system recorded it at the open.
Result<fs::path> opened_path(int fd, const fs::path& name) {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (!ec && p.is_absolute()) return p;
  // Without /proc: the name's real path, as long as it still names the opened file.
  auto real = real_path(name);
  if (!real) return real;
  struct stat opened = {};
  struct stat named = {};
  if (::fstat(fd, &opened) != 0 || ::stat(real.value().c_str(), &named) != 0 || opened.st_dev != named.st_dev ||
      opened.st_ino != named.st_ino)
    return make_error("the log was replaced while it was opened");
  return real;
}

// The length of the part of bytes that ends on a character boundary: a sequence cut off by the end of a
// read waits for the next one.
size_t complete_utf8_prefix(std::string_view bytes) {
  const size_t n = bytes.size();
  for (size_t back = 1; back <= 4 && back <= n; ++back) {
    const auto b = static_cast<unsigned char>(bytes[n - back]);
    if ((b & 0xC0) == 0x80) continue;
    const size_t need = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
    return need > back ? n - back : n;
  }
  return n;
}

// Reads the log to its end, checked as UTF-8, keeping only what the answer can use: job_log_tail cuts
// the same from any piece that still holds more than the tail, so memory stays bounded by the tail.
constexpr std::string_view kTruncatedHead = "[log tail, truncated]\n";

// Started mid-file, the first read may begin inside a character: its continuation bytes are dropped.
Result<std::string> read_log_tail(int fd, bool mid_file = false) {
  const std::string invalid = "stream did not contain valid UTF-8";
  std::string kept, pending;
  size_t skip = mid_file ? 3 : 0;
  auto read = read_pieces(fd, [&](std::string_view piece) -> Status<> {
    while (skip > 0 && !piece.empty() && (static_cast<unsigned char>(piece.front()) & 0xC0) == 0x80) {
      piece.remove_prefix(1);
      --skip;
    }
    skip = 0;
    pending.append(piece);
    const size_t complete = complete_utf8_prefix(pending);
    if (!is_valid_utf8(std::string_view(pending).substr(0, complete))) return make_error(invalid);
    kept.append(pending, 0, complete);
    pending.erase(0, complete);
    if (kept.size() > 2 * kJobLogTailBytes) kept.erase(0, kept.size() - (kJobLogTailBytes + 1));
    return ok_status();
  });
  if (!read) return make_error(read.error());
  if (!pending.empty()) return make_error(invalid);  // ends inside a character
  return kept;
}

// The job's log file, opened for reading once found inside the project; the answer's error text else.
Result<UniqueFd> open_job_log(const std::string& project_path, const std::string& log_path) {
  auto project = real_path(project_path);
  if (!project) return make_error("project path error: " + project.error());
  const fs::path name = fs::path(project_path) / log_path;

  // Found first, then judged by what was found: a name checked first could be swapped for a link before
  // the open. An O_PATH descriptor opens nothing, so a file outside the project is never opened (a
  // device, a pipe another process waits on); what is read is the file judged, reopened through it.
  auto where = locate_file(name);
  if (!where) {
    auto log = real_path(name);
    if (!log) return make_error("log path error: " + log.error());
    if (!path_within(log.value(), project.value())) return make_error("job log escapes the project");
    return make_error("read job log failed: " + where.error());
  }
  auto log = opened_path(where->get(), name);
  if (!log) return make_error("log path error: " + log.error());
  if (!path_within(log.value(), project.value())) return make_error("job log escapes the project");
  auto fd = open_located_file(where->get(), name);
  if (!fd && fd.error() == kFileReplaced) return make_error("log path error: the log was replaced while it was opened");
  if (!fd) return make_error("read job log failed: " + fd.error());
  return fd;
}

}  // namespace

bool is_valid_job_id(std::string_view id) {
  if (id.empty() || id.size() > 80) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

bool path_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

std::string job_log_tail(std::string log) {
  if (log.size() <= kJobLogTailBytes) return log;
  size_t start = log.size() - kJobLogTailBytes;
  while (start < log.size() && (static_cast<unsigned char>(log[start]) & 0xC0) == 0x80) ++start;
  return std::string(kTruncatedHead) + log.substr(start);
}

CommandResult list_jobs(const std::string& project_path) {
  struct Job {
    json record;
    std::string started_at;
  };
  std::vector<Job> jobs;
  std::optional<UniqueFd> writable;  // the jobs folder, opened at the first rewrite
  bool opened = false;
  std::error_code ec;
  fs::directory_iterator it(jobs_dir(project_path), ec);
  if (ec) return ordered_json::array();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& file = it->path();
    if (file.extension() != ".json") continue;
    auto text = read_file_text(file);
    if (!text || !json_nesting_within(text.value())) continue;
    json record = json::parse(text.value(), nullptr, false);
    if (record.is_discarded()) continue;
    if (record.is_null()) record = json::object();
    if (!record.is_object()) continue;  // not a job record at all

    // A filled-in job_id reaches the file only together with a status change.
    if (!record.contains("job_id")) {
      const std::string stem = file.stem().string();
      if (is_valid_utf8(stem)) record["job_id"] = stem;
    }
    if (claims_a_process(record)) {
      if (!job_alive(record)) {
        record["status"] = "interrupted";
        record["finished_at"] = now_seconds();
        if (!opened) {
          writable = jobs_dir_for_writing(project_path);
          opened = true;
        }
        rewrite_record(writable, file, record);
      }
    }
    auto started = record.find("started_at");
    std::string key = started != record.end() && started->is_string() ? started->get<std::string>() : "";
    jobs.push_back({std::move(record), std::move(key)});
  }
  std::stable_sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.started_at > b.started_at; });
  ordered_json list = ordered_json::array();
  for (auto& j : jobs) list.push_back(ordered_json(j.record));
  return list;
}

CommandResult read_job_log(const std::string& project_path, const std::string& job_id) {
  fs::path file;
  auto job = load_job(project_path, job_id, file);
  if (!job) return make_error(job.error());
  const json& record = job.value();
  if (!record.is_object() || !record.contains("log_path") || !record["log_path"].is_string())
    return make_error("job has no log_path");
  auto fd = open_job_log(project_path, record["log_path"].get<std::string>());
  if (!fd) return make_error(fd.error());
  struct stat st = {};
  if (::fstat(fd->get(), &st) != 0) return make_error("read job log failed: " + system_error_text(errno));
  // Only the tail is answered, so a log past the large-read bound is read from just before it: a sparse
  // log of terabytes took minutes of a worker to read through.
  if (static_cast<uint64_t>(st.st_size) > kLargeReadLimit) {
    if (::lseek(fd->get(), st.st_size - static_cast<off_t>(kJobLogTailBytes + 3), SEEK_SET) < 0)
      return make_error("read job log failed: " + system_error_text(errno));
    auto tail = read_log_tail(fd->get(), true);
    if (!tail) return make_error("read job log failed: " + tail.error());
    std::string& text = tail.value();
    if (text.size() > kJobLogTailBytes) return ordered_json(job_log_tail(std::move(text)));
    return ordered_json(std::string(kTruncatedHead) + text);
  }
  auto text = read_log_tail(fd->get());
  if (!text) return make_error("read job log failed: " + text.error());
  return ordered_json(job_log_tail(std::move(text.value())));
}

CommandResult kill_job(const std::string& project_path, const std::string& job_id,
                       const std::optional<std::string>& confirmed) {
  fs::path file;
  auto job = load_job(project_path, job_id, file);
  if (!job) return make_error(job.error());
  json& record = job.value();
  std::optional<int64_t> pid;
  if (record.is_object() && record.contains("pid")) pid = as_i64(record["pid"]);
  if (!pid) return make_error("job has no pid");
  // Past pid_max, `kill` would cut the number to 32 bits and signal another target: every process (-1),
  // the client's own group (0) or an unrelated pid.
  if (!usable_pid(*pid)) return make_error("invalid pid");

  // The descriptor names this process for good: a pid reused after the checks cannot be signalled.
  const std::string which = "pid " + std::to_string(*pid);
  const std::string gone = "job " + job_id + " is not running (" + which + " is gone)";
  UniqueFd process(pidfd_open(*pid));
  if (!process.valid()) {
    if (errno == ESRCH) return make_error(gone);
    return make_error("kill failed: " + system_error_text(errno));
  }
  switch (process_owner(static_cast<pid_t>(*pid))) {
    case ProcessOwner::run: break;
    case ProcessOwner::gone: return make_error(gone);
    case ProcessOwner::client:
      return make_error(which + " is not job " + job_id + "'s process: it is this app's own, and is never signalled");
    case ProcessOwner::other: {
      // Not provably the job's (a job left from before the app restarted, or any process a record names):
      // killed only once the user has seen what it is and confirmed that very process.
      auto shown = describe_process(static_cast<pid_t>(*pid));
      if (!shown) return make_error(gone);
      if (shown->uid != ::geteuid())
        return make_error(which + " is not job " + job_id + "'s process: it belongs to user " + shown->user);
      const std::string token = confirmation_token(*pid, shown->start_ticks);
      if (confirmed == token) break;
      ordered_json ask;
      ask["jobId"] = job_id;
      ask["pid"] = *pid;
      ask["command"] = shown->command;
      ask["user"] = shown->user;
      ask["startedAt"] = shown->started;
      ask["token"] = token;
      return ordered_json{{"confirm", ask}};
    }
  }
  if (pidfd_send_signal(process.get(), SIGKILL) != 0) {
    if (errno == ESRCH) return make_error(gone);
    return make_error("kill failed: " + system_error_text(errno));
  }

  record["stopped_at"] = now_seconds();
  record["cancel_requested"] = true;
  rewrite_record(jobs_dir_for_writing(project_path), file, record);
  return ordered_json("killed " + job_id + " (pid " + std::to_string(*pid) + ")");
}

}  // namespace velmir
