#pragma once
// Child processes without a shell: posix_spawn with an explicit argument vector and environment block.
// A child is never killed implicitly; one dropped without wait() is reaped in the background.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/fd.h"
#include "base/result.h"
#include "runtime/environment.h"

namespace velmir {

enum class Stdio { inherit, pipe, null };

struct Command {
  std::string program;  // looked up in the child's own PATH when it holds no "/"
  std::vector<std::string> args;
  EnvironmentChanges env;          // applied over the client's environment at the moment of the spawn
  std::optional<std::string> cwd;  // the child's working folder; the client's own when absent
  Stdio in = Stdio::inherit;
  Stdio out = Stdio::inherit;
  Stdio err = Stdio::inherit;
  // Descriptors of the caller given to the child as 3, 4, ... in this order; the caller keeps them open
  // until spawn returns. Every other descriptor of the client stays closed to the child.
  std::vector<int> extra_fds;
  // When set, the program runs below this supervisor (velmir-supervise), in a process group of its own:
  // the Process is the supervisor, report_pipe() gives the program's pid, then its wait status, and
  // stopped_pipe() a byte for each stop the supervisor has carried out.
  std::string supervisor;

  explicit Command(std::string p) : program(std::move(p)) {}
  Command& arg(std::string a) {
    args.push_back(std::move(a));
    return *this;
  }
  Command& set_env(std::string name, std::string value) {
    env.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

struct SpawnError {
  int code = 0;         // errno; ENOENT when the program was not found
  std::string message;  // e.g. "No such file or directory (os error 2)"
};

// The system's largest process id (/proc/sys/kernel/pid_max; 4194304 when it cannot be read).
int64_t system_pid_max();
// True for 1..system_pid_max(): the only pids that may reach `kill`. The `kill` program cuts its
// argument to 32 bits, so 4294967295 would become -1 (every process) and 4294967296 the caller's group.
bool usable_pid(int64_t pid);

class Process {
 public:
  static Result<Process, SpawnError> spawn(const Command& command);

  Process(Process&& o) noexcept;
  Process& operator=(Process&& o) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t pid() const { return pid_; }
  UniqueFd& stdout_pipe() { return out_; }
  UniqueFd& stderr_pipe() { return err_; }
  UniqueFd& report_pipe() { return report_; }
  UniqueFd& stopped_pipe() { return stopped_; }

  // Blocks until the child exits; the raw wait status, or -1 when waiting failed.
  int wait();

 private:
  Process() = default;
  pid_t pid_ = -1;
  bool waited_ = false;
  UniqueFd in_, out_, err_, report_, stopped_;
};

// The run supervisor built with the client (velmir-supervise): beside the binary, in
// <prefix>/lib/velmir-desktop, or where the build made it. Empty when none is there.
const std::string& run_supervisor_program();

// Whether pid is a supervisor this client started that has not been reaped yet: its pid cannot have
// been reused, so what descends from it is a run's.
bool is_live_run_supervisor(pid_t pid);

struct ProcessOutput {
  int status = -1;  // raw wait status
  std::string out;
  std::string err;
  bool success() const;  // exited normally with status 0
  std::optional<int> exit_code() const;
};

// Runs the command to its end with standard input from /dev/null, collecting both output streams
// (drained together, so neither can stall the child).
Result<ProcessOutput, SpawnError> run_to_end(Command command);

}  // namespace velmir
