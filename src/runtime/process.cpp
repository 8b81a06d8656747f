/*
 * Starts child processes with posix_spawn, optionally below a run supervisor, and reaps them.
 * spawn resolves the program against the child's PATH, wires the standard streams and extra
 * descriptors through file actions, and for a supervised run adds two report pipes whose write
 * ends become the child's last two extra descriptors. A supervisor pid stays in a process-wide set
 * from its spawn until reap has waited for it but not yet collected it, and is_live_run_supervisor
 * reads that set. A Process dropped or reassigned without wait() is handed to a detached reaping
 * thread, and run_to_end builds on spawn and wait.
 */
#include "runtime/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "base/mutex.h"
#include "base/text.h"

namespace velmir {
namespace {

// Only a regular file the caller may execute passes: a directory with its execute bit set fails
// the S_ISREG test.
bool is_executable_file(const std::string& path) {
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Finds the program in the PATH the child will get, not in the client's own.
std::optional<std::string> resolve_program(const std::string& program, const std::vector<std::string>& env) {
  // A name holding a slash is returned unchecked, so a missing one fails later in spawn.
  if (program.find('/') != std::string::npos) return program;
  std::string path;
  // The first PATH= entry wins; without one, path stays empty and the loop below tries only
  // ./program.
  for (const auto& e : env) {
    if (e.rfind("PATH=", 0) == 0) {
      path = e.substr(5);
      break;
    }
  }
  size_t start = 0;
  for (;;) {
    size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty component means the current folder: PATH "/usr/bin::/bin" tries /usr/bin/x, then
    // ./x, then /bin/x.
    if (dir.empty()) dir = ".";
    std::string candidate = dir;
    candidate += '/';
    candidate += program;
    if (is_executable_file(candidate)) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

struct Pipe {
  UniqueFd read, write;
};

bool make_pipe(Pipe& p) {
  int fds[2];
  // Both ends are close-on-exec; the child gets an end only through a dup2 file action, which
  // leaves the flag off on the target descriptor.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  p.read.reset(fds[0]);
  p.write.reset(fds[1]);
  return true;
}

struct Supervisors {
  Mutex mu;
  std::set<pid_t> live VELMIR_GUARDED_BY(mu);
};

// Never destroyed: a detached thread reaping a supervisor whose jobs outlive the run may still use it
// while the process exits.
Supervisors& supervisors() {
  static auto* s = new Supervisors;
  return *s;
}

// Waits for the child to exit, then forgets it as a supervisor before reaping it: a pid still listed is
// always one no other process can hold.
int reap(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT waits for the exit but leaves the child a zombie, so its pid stays reserved while it
  // is taken out of the set below.
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  {
    Supervisors& s = supervisors();
    MutexLock lock(s.mu);
    s.live.erase(pid);
  }
  // Collects the zombie; -1 when waitpid fails for any reason other than EINTR.
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) return status;
    if (r < 0 && errno == EINTR) continue;
    return -1;
  }
}

void reap_in_background(pid_t pid) {
  // The thread holds only the pid, nothing of the Process that gave it up.
  std::thread([pid] { reap(pid); }).detach();
}

}  // namespace

int64_t system_pid_max() {
  constexpr int64_t kFallback = 4194304;
  UniqueFd fd(::open("/proc/sys/kernel/pid_max", O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return kFallback;
  char buf[32];
  ssize_t n = ::read(fd.get(), buf, sizeof buf);
  if (n <= 0) return kFallback;
  // Trailing newlines and spaces are trimmed so from_chars must consume the whole rest:
  // "4194304\n" gives 4194304, while "12abc" or "0" give the fallback.
  const char* end = buf + n;
  while (end > buf && (end[-1] == '\n' || end[-1] == ' ')) --end;
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(buf, end, value);
  // Anything past 32 bits would bring back the truncation the bound exists for.
  if (ec != std::errc() || ptr != end || value < 1 || value > INT32_MAX) return kFallback;
  return value;
}

// The upper bound is read again on every call.
bool usable_pid(int64_t pid) { return pid >= 1 && pid <= system_pid_max(); }

Result<Process, SpawnError> Process::spawn(const Command& command) {
  // The child's environment is built first so the PATH search below uses it.
  std::vector<std::string> env = environment_block(command.env);
  auto program = resolve_program(command.program, env);
  // Every failed lookup reports ENOENT.
  if (!program) return Err{SpawnError{ENOENT, system_error_text(ENOENT)}};
  const bool supervised = !command.supervisor.empty();

  Process p;
  Pipe in, out, err, report, stopped;
  if (supervised) {
    // The supervisor execs the program itself: one it could not start fails here, as a direct spawn would.
    struct stat st = {};
    // These checks are on the resolved program, since in this mode posix_spawn only sees the
    // supervisor path.
    if (::stat(program->c_str(), &st) != 0) return Err{SpawnError{errno, system_error_text(errno)}};
    if (!S_ISREG(st.st_mode) || ::access(program->c_str(), X_OK) != 0)
      return Err{SpawnError{EACCES, system_error_text(EACCES)}};
    if (!make_pipe(report) || !make_pipe(stopped)) {
      int code = errno;
      return Err{SpawnError{code, system_error_text(code)}};
    }
  }
  // Copied so the two report write ends can be appended: with n caller descriptors they land at 3
  // + n and 4 + n in the child.
  std::vector<int> extra_fds = command.extra_fds;
  if (supervised) {
    extra_fds.push_back(report.write.get());
    extra_fds.push_back(stopped.write.get());
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Wires one standard stream: inherit adds no action, null opens /dev/null for reading or
  // writing, and pipe creates the pipe and copies the child's end onto target, leaving the other
  // end in pipe for the parent.
  auto wire = [&](Stdio mode, int target, Pipe& pipe, bool child_reads) -> bool {
    if (mode == Stdio::inherit) return true;
    if (mode == Stdio::null)
      return posix_spawn_file_actions_addopen(&actions, target, "/dev/null", child_reads ? O_RDONLY : O_WRONLY, 0) == 0;
    if (!make_pipe(pipe)) return false;
    int child_end = child_reads ? pipe.read.get() : pipe.write.get();
    return posix_spawn_file_actions_adddup2(&actions, child_end, target) == 0;
  };
  // Stops at the first failure; errno is read before destroy so it still holds that failure's
  // code.
  if (!wire(command.in, 0, in, true) || !wire(command.out, 1, out, false) || !wire(command.err, 2, err, false)) {
    int code = errno;
    posix_spawn_file_actions_destroy(&actions);
    return Err{SpawnError{code, system_error_text(code)}};
  }

  // Copies above every target first: a source that already is its target would keep its close-on-exec
  // flag, and one that is a later target would be overwritten before it is copied.
  const int first_free = 3 + static_cast<int>(extra_fds.size());
  std::vector<UniqueFd> extra;
  for (size_t i = 0; i < extra_fds.size(); ++i) {
    // Copies go to first_free or higher. Example: two caller descriptors plus the report pair give
    // targets 3 to 6 and first_free 7, so caller descriptor 4 is first copied to 7 or above and
    // only then duplicated onto its target.
    UniqueFd copy(::fcntl(extra_fds[i], F_DUPFD_CLOEXEC, first_free));
    int code = copy.valid() ? posix_spawn_file_actions_adddup2(&actions, copy.get(), 3 + static_cast<int>(i)) : errno;
    if (code != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return Err{SpawnError{code, system_error_text(code)}};
    }
    // Held open until the function returns, after posix_spawn has used the copies.
    extra.push_back(std::move(copy));
  }

  // A chdir that cannot be queued is reported as EINVAL, whatever the cause.
  if (command.cwd && posix_spawn_file_actions_addchdir_np(&actions, command.cwd->c_str()) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return Err{SpawnError{EINVAL, system_error_text(EINVAL)}};
  }

  std::vector<char*> argv;
  argv.reserve(command.args.size() + 4);
  // The supervisor execs the program found here, so a missing one fails the spawn as before.
  const std::string report_fd = std::to_string(first_free - 2);
  if (supervised) {
    argv.push_back(const_cast<char*>(command.supervisor.c_str()));
    argv.push_back(const_cast<char*>(report_fd.c_str()));
    argv.push_back(const_cast<char*>(program->c_str()));
  } else {
    // Without a supervisor, argv[0] keeps the name as given while the path executed is the
    // resolved one.
    argv.push_back(const_cast<char*>(command.program.c_str()));
  }
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  // envp points into env, which lives until the function returns.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal dispositions and an empty mask, whatever the client set.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  // A run's processes are not in the client's group: the client's group is never signalled for a job.
  if (supervised) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 puts the supervisor in a new group whose id is its own pid.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  int rc = 0;
  {
    // Listed before it can have descendants, under the lock that a reap takes to unlist it.
    Supervisors& s = supervisors();
    MutexLock lock(s.mu);
    rc = ::posix_spawn(&pid, supervised ? command.supervisor.c_str() : program->c_str(), &actions, &attr, argv.data(),
                       envp.data());
    // A failed spawn leaves the set unchanged.
    if (rc == 0 && supervised) s.live.insert(pid);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number rather than setting errno.
  if (rc != 0) return Err{SpawnError{rc, system_error_text(rc)}};

  // The parent keeps the write end of stdin and the read ends of the others.
  p.pid_ = pid;
  p.report_ = std::move(report.read);
  p.stopped_ = std::move(stopped.read);
  p.in_ = std::move(in.write);
  p.out_ = std::move(out.read);
  p.err_ = std::move(err.read);
  return p;
}

// The moved-from object gets pid -1, so its destructor starts no reaping thread.
Process::Process(Process&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      waited_(o.waited_),
      in_(std::move(o.in_)),
      out_(std::move(o.out_)),
      err_(std::move(o.err_)),
      report_(std::move(o.report_)),
      stopped_(std::move(o.stopped_)) {}

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    // A child still owned here is reaped in the background before the other's is taken over.
    if (pid_ > 0 && !waited_) reap_in_background(pid_);
    pid_ = std::exchange(o.pid_, -1);
    waited_ = o.waited_;
    in_ = std::move(o.in_);
    out_ = std::move(o.out_);
    err_ = std::move(o.err_);
    report_ = std::move(o.report_);
    stopped_ = std::move(o.stopped_);
  }
  return *this;
}

Process::~Process() {
  // Pipe ends are closed before the pid is handed off, so a child reading stdin sees end-of-file
  // and one writing output gets a broken pipe instead of blocking on this side.
  in_.reset();
  out_.reset();
  err_.reset();
  report_.reset();
  stopped_.reset();
  if (pid_ > 0 && !waited_) reap_in_background(pid_);
}

int Process::wait() {
  if (pid_ <= 0) return -1;
  // Set before reaping, so even a failed reap keeps the destructor from starting another.
  waited_ = true;
  return reap(pid_);
}

const std::string& run_supervisor_program() {
  // Searched on the first call only; the result holds for the rest of the process.
  static const std::string kProgram = [] {
    namespace fs = std::filesystem;
    std::error_code ec;
    // When /proc/self/exe cannot be read, only the build-time path, if any, is tried.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    std::vector<fs::path> candidates;
    if (!ec) {
      candidates.push_back(exe.parent_path() / "velmir-supervise");
      candidates.push_back(exe.parent_path().parent_path() / "lib/velmir-desktop/velmir-supervise");
    }
#ifdef VELMIR_SUPERVISOR_PATH
    candidates.emplace_back(VELMIR_SUPERVISOR_PATH);
#endif
    // The first executable candidate wins, in the order they were added.
    for (const auto& c : candidates)
      if (is_executable_file(c.string())) return c.string();
    return std::string();
  }();
  return kProgram;
}

bool is_live_run_supervisor(pid_t pid) {
  Supervisors& s = supervisors();
  MutexLock lock(s.mu);
  return s.live.count(pid) != 0;
}

// The -1 of a failed wait counts as neither success nor an exit code.
bool ProcessOutput::success() const { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::optional<int> ProcessOutput::exit_code() const {
  if (status >= 0 && WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

Result<ProcessOutput, SpawnError> run_to_end(Command command) {
  command.in = Stdio::null;
  command.out = Stdio::pipe;
  command.err = Stdio::pipe;
  auto spawned = Process::spawn(command);
  if (!spawned) return Err{spawned.error()};
  Process& child = spawned.value();
  ProcessOutput result;
  // Both pipes exist because out and err were forced to Stdio::pipe above.
  pollfd fds[2] = {{child.stdout_pipe().get(), POLLIN, 0}, {child.stderr_pipe().get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    // Blocks with no time limit until either stream has data, end-of-file or an error.
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A stream set to -1 is finished; poll also ignores negative descriptors.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        sinks[i]->append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // Closed before waiting, which then blocks until the child exits even if it outlives its output.
  child.stdout_pipe().reset();
  child.stderr_pipe().reset();
  result.status = child.wait();
  return result;
}

}  // namespace velmir
