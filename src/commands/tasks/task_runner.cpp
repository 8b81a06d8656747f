#include "commands/tasks/task_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "commands/python/embedded.h"
#include "commands/python/literal.h"
#include "commands/python/messages.h"
#include "commands/python/script_template.h"
#include "commands/tasks/task_output.h"
#include "core/logging.h"
#include "runtime/line_reader.h"

namespace velmir {
namespace {

constexpr const char* kEvent = "react-event";
constexpr int kPipeSize = 1 << 20;

class Forwarder {
 public:
  Forwarder(const std::string& session, std::string run_tag, EventSink& events, RunControl& control)
      : session_(session), events_(events), control_(control), stdout_events_(session, std::move(run_tag)) {}

  // Queues the line's event; flush() emits the queue.
  void stdout_line(const Line& line) {
    auto payload = line.cut ? stdout_events_.cut_event(line.text, line.left_out) : stdout_events_.event(line.text);
    if (payload) pending_.push_back(std::move(*payload));
  }

  // False once the run was aborted.
  bool flush() { return control_.emit_all(events_, pending_); }

  bool stderr_line(const std::string& line, bool hold) {
    std::string trimmed;
    if (!stderr_line_message(line, &trimmed)) return true;
    if (hold) {
      // Standard error must not overtake the task's own output: kept until standard output ends.
      held_.push_back(std::move(trimmed));
      return true;
    }
    return report_stderr(trimmed);
  }

  bool release_held() {
    for (const auto& line : held_) {
      if (!report_stderr(line)) return false;
    }
    held_.clear();
    held_.shrink_to_fit();
    return true;
  }

 private:
  // line: trimmed, and not noise.
  bool report_stderr(const std::string& line) {
    if (control_.aborted()) return false;
    cmd_log().warn("Python stderr: {}", cut_at_char_boundary(line, 200));
    bool replaced = false;
    const std::string message = *stderr_line_message(line, nullptr, &replaced);
    // A hint keeps the line it replaced beside it: it names the module that is missing.
    return control_.emit(events_, error_event(message, session_, replaced ? line : std::string()));
  }

  const std::string& session_;
  EventSink& events_;
  RunControl& control_;
  StdoutEvents stdout_events_;
  std::vector<std::string> pending_;
  std::vector<std::string> held_;
};

// A standard-error line as text: a cut one with its marker, a whole one without its "\r".
std::string stderr_text(const Line& line) {
  if (line.cut) return cut_line_text(line.text, line.left_out);
  return std::string(line.without_cr());
}

// Both pipes of a run, read as they fill until each has ended.
class OutputPump {
 public:
  OutputPump(Process& child, Forwarder& forward, RunControl& control)
      : out_(std::move(child.stdout_pipe()), kMaxLineBytes, kMaxEventLineBytes),
        err_(std::move(child.stderr_pipe()), kMaxLineBytes),
        forward_(forward),
        control_(control) {
    // A deeper pipe lets the child write on while a large read is turned into events.
    ::fcntl(out_.fd(), F_SETPIPE_SZ, kPipeSize);
  }

  // Forwards until both pipes have ended; false when the run was aborted or waiting on the pipes failed.
  bool run() {
    while (out_.open() || err_.open()) {
      pollfd fds[3] = {{out_.fd(), POLLIN, 0}, {err_.fd(), POLLIN, 0}, {control_.abort_fd(), POLLIN, 0}};
      int n = ::poll(fds, 3, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        cmd_log().error("读取 stdout 失败: {}", system_error_text(errno));
        return false;
      }
      if (fds[2].revents) return false;
      if (out_.open() && fds[0].revents && !read_stdout()) return false;
      if (err_.open() && fds[1].revents && !read_stderr()) return false;
    }
    return true;
  }

 private:
  // One read of standard output, its lines emitted; at its end the rest, then the held-back stderr.
  bool read_stdout() {
    const LineReader::Fill how = out_.fill();
    while (out_.next_line(line_)) forward_.stdout_line(line_);
    if (!forward_.flush()) return false;
    if (how == LineReader::Fill::data) return true;
    if (how == LineReader::Fill::failed) cmd_log().error("读取 stdout 失败: {}", system_error_text(out_.error()));
    else if (out_.take_rest(line_)) forward_.stdout_line(line_);
    out_.close();
    return forward_.flush() && forward_.release_held();
  }

  // One read of standard error, held back while standard output is still open.
  bool read_stderr() {
    const LineReader::Fill how = err_.fill();
    while (err_.next_line(line_))
      if (!forward_.stderr_line(stderr_text(line_), out_.open())) return false;
    if (how == LineReader::Fill::data) return true;
    if (how == LineReader::Fill::end && err_.take_rest(line_) && !forward_.stderr_line(stderr_text(line_), out_.open()))
      return false;
    err_.close();
    return true;
  }

  LineReader out_;
  LineReader err_;
  Forwarder& forward_;
  RunControl& control_;
  Line line_;
};

// One decimal line of the supervisor's report; nothing at its end (the supervisor is gone) or on an abort.
std::optional<long> report_line(int fd, int abort_fd) {
  std::string line;
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {abort_fd, POLLIN, 0}};
    int n = ::poll(fds, abort_fd >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (abort_fd >= 0 && fds[1].revents)) return std::nullopt;
    char c = 0;
    ssize_t r = ::read(fd, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    if (c == '\n') break;
    if (line.size() > 20 || ((c < '0' || c > '9') && c != '-')) return std::nullopt;
    line += c;
  }
  try {
    return std::stol(line);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Waits for the child to exit unless the run is aborted first; true when it exited. Under a supervisor
// that is the agent's exit, which the supervisor reports (it stays while the run's jobs live).
bool wait_for_exit(Process& child, RunControl& control) {
  if (child.report_pipe().valid()) {
    if (!report_line(child.report_pipe().get(), control.abort_fd()) && control.aborted()) return false;
    control.mark_finished();
    return true;
  }
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0));
  if (pidfd >= 0) {
    UniqueFd owned(pidfd);
    pollfd fds[2] = {{pidfd, POLLIN, 0}, {control.abort_fd(), POLLIN, 0}};
    for (;;) {
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || fds[1].revents) return false;
      if (fds[0].revents) break;
    }
  } else {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
  }
  // Exited but not yet reaped: a stop that came first has signalled a pid that was still the child's.
  control.mark_finished();
  child.wait();
  return true;
}

// A new tag for one run: 128 random bits from the kernel, as hex. Empty when none can be had (then no
// state event of the run is believed).
std::string new_run_tag() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag;
  for (unsigned char b : bytes) {
    tag += kHex[b >> 4];
    tag += kHex[b & 15];
  }
  return tag;
}

// The read end of a pipe that holds the tag and then ends; nothing when it cannot be made.
UniqueFd tag_pipe(const std::string& tag) {
  int fds[2];
  if (tag.empty() || ::pipe2(fds, O_CLOEXEC) != 0) return UniqueFd();
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  // A few dozen bytes: one write that cannot block or come short on an empty pipe.
  if (::write(write_end.get(), tag.data(), tag.size()) != static_cast<ssize_t>(tag.size())) return UniqueFd();
  return read_end;
}

}  // namespace

void RunControl::stop(const std::function<void()>& signal_child) {
  MutexLock lock(mu_);
  if (!handle_.finished() && !handle_.aborted()) {
    // The supervisor is unreaped until the run has finished, and it signals the agent only while the
    // agent is unreaped: no pid here can name another process. The abort below closes the run's pipes,
    // which an agent may die of, its children then re-parented out of reach: it waits for the
    // supervisor to have signalled them.
    if (supervisor_ > 0 && ::kill(supervisor_, SIGTERM) == 0 && stopped_.valid()) {
      pollfd fd = {stopped_.get(), POLLIN, 0};
      while (::poll(&fd, 1, 5000) < 0 && errno == EINTR) {
      }
      char byte = 0;
      if (fd.revents & POLLIN) (void)!::read(stopped_.get(), &byte, 1);
    } else if (supervisor_ <= 0) {
      signal_child();
    }
  }
  handle_.abort();
}

void RunControl::set_supervisor(pid_t pid, UniqueFd stopped) {
  MutexLock lock(mu_);
  supervisor_ = pid;
  stopped_ = std::move(stopped);
}

void RunControl::mark_finished() {
  MutexLock lock(mu_);
  handle_.mark_finished();
}

bool RunControl::emit(EventSink& events, std::string payload) {
  MutexLock lock(mu_);
  if (handle_.aborted()) return false;
  try {
    events.emit_raw(kEvent, std::move(payload));
  } catch (...) {
    // A window that is gone does not stop the run.
  }
  return true;
}

bool RunControl::emit_all(EventSink& events, std::vector<std::string>& payloads) {
  if (payloads.empty()) return !aborted();
  MutexLock lock(mu_);
  if (handle_.aborted()) return false;
  for (auto& payload : payloads) {
    try {
      events.emit_raw(kEvent, std::move(payload));
    } catch (...) {
      // A window that is gone does not stop the run.
    }
  }
  payloads.clear();
  return true;
}

std::string task_runner_script(const std::string& velmir_source, const std::string& project_path,
                               const std::string& session, const std::string& task) {
  return fill_script_template(embedded_file("task_runner.py"),
                              {{"VELMIR_PATH", python_string_literal(velmir_source)},
                               {"PROJECT_PATH", python_string_literal(project_path)},
                               {"SESSION_ID", python_string_literal(session)},
                               {"TASK", python_string_literal(task)},
                               {"DEFAULT_INIT_MD", python_string_literal(embedded_file("init.md"))}});
}

void run_task_child(Command command, const std::string& session, EventSink& events, RunControl& control,
                    OneShot<uint32_t>::Sender pid_out) {
  // Marks the run finished on every way out, before the child (declared earlier) is dropped and so
  // reaped in the background.
  struct Finish {
    RunControl& c;
    ~Finish() { c.mark_finished(); }
  };

  command.out = Stdio::pipe;
  command.err = Stdio::pipe;
  // The tag reaches the script as descriptor 3, which it reads and closes before the agent starts
  // anything: no argument, environment or descriptor of any process the agent starts holds it.
  std::string run_tag = new_run_tag();
  UniqueFd tag_in = tag_pipe(run_tag);
  if (tag_in.valid()) command.extra_fds = {tag_in.get()};
  else run_tag.clear();
  // Without the supervisor (not built or not found) the run starts directly, and its jobs cannot be told
  // from any other process once the agent has left them.
  command.supervisor = run_supervisor_program();
  if (command.supervisor.empty()) cmd_log().warn("velmir-supervise not found: a run's jobs cannot be tied to it");
  auto spawned = Process::spawn(command);
  tag_in.reset();
  if (!spawned) {
    Finish finish{control};
    const SpawnError& e = spawned.error();
    std::string message = e.code == ENOENT ? python_not_found_for_task() : python_start_failed(e.message);
    control.emit(events, error_event(message, session));
    return;  // pid_out closes empty
  }
  Process& child = spawned.value();
  Finish finish{control};
  long agent = child.pid();
  if (child.report_pipe().valid()) {
    control.set_supervisor(child.pid(), std::move(child.stopped_pipe()));
    agent = report_line(child.report_pipe().get(), -1).value_or(0);
  }
  pid_out.send(agent > 0 ? static_cast<uint32_t>(agent) : 0);

  Forwarder forward(session, std::move(run_tag), events, control);
  OutputPump pump(child, forward, control);
  if (!pump.run()) return;

  if (!wait_for_exit(child, control)) return;
  control.emit(events, complete_event(session));
}

}  // namespace velmir
