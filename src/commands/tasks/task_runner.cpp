#include "commands/tasks/task_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "commands/python/literal.h"
#include "commands/python/messages.h"
#include "commands/python/script_template.h"
#include "commands/tasks/task_output.h"
#include "commands/python/embedded.h"
#include "core/logging.h"
#include "base/text.h"

namespace velmir {
namespace {

constexpr const char* kEvent = "react-event";
constexpr int kPipeSize = 1 << 20;

// What fill() saw on the pipe.
enum class ReadResult { data, end, failed };

// One line as the reader hands it out, without its "\n". A cut line is longer than kMaxLineBytes (line
// ends not counted): text holds its first kMaxLineBytes + 1 bytes, and left_out the count of the rest.
struct Line {
  std::string_view text;
  bool cut = false;
  uint64_t left_out = 0;
};

// A pipe's bytes, read straight into one buffer and handed out as line views: a flood of small events
// costs no copy or allocation per line before its payload is written. Of a line too long to show only
// the head is kept; the rest is counted and dropped as it arrives, so a line of any size is read at the
// pipe's pace in bounded memory.
class LineReader {
 public:
  explicit LineReader(UniqueFd f) : fd(std::move(f)) {}

  UniqueFd fd;
  int error = 0;
  bool open() const { return fd.valid(); }

  ReadResult fill() {
    if (!skipping_ && head_.capacity() > 0) std::string().swap(head_);  // the cut line was handed on
    if (begin_ == end_ && cap_ > 4 * kRead) {
      // The long line that grew the buffer has been handed on.
      data_.reset();
      cap_ = begin_ = end_ = scanned_ = 0;
    }
    if (begin_ > 0) {
      std::memmove(data_.get(), data_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      scanned_ -= begin_;
      begin_ = 0;
    }
    if (cap_ - end_ < kMinRead) {
      // A long line grows the buffer (up to about twice the longest line shown whole).
      size_t cap = std::max(kRead, cap_ * 2);
      auto data = std::make_unique_for_overwrite<char[]>(cap);
      if (end_ > 0) std::memcpy(data.get(), data_.get(), end_);
      data_ = std::move(data);
      cap_ = cap;
    }
    for (;;) {
      ssize_t n = ::read(fd.get(), data_.get() + end_, cap_ - end_);
      if (n > 0) {
        end_ += static_cast<size_t>(n);
        return ReadResult::data;
      }
      if (n == 0) return ReadResult::end;
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return ReadResult::data;
      error = errno;
      return ReadResult::failed;
    }
  }

  // The next complete line; its view lives until the next call.
  bool next_line(Line& line) {
    const char* base = data_.get();
    const void* nl = scanned_ < end_ ? std::memchr(base + scanned_, '\n', end_ - scanned_) : nullptr;
    const size_t at = nl ? static_cast<size_t>(static_cast<const char*>(nl) - base) : end_;
    if (skipping_) {
      drop(std::string_view(base + begin_, at - begin_));
      if (!nl) {
        begin_ = end_ = scanned_ = 0;
        return false;
      }
      begin_ = scanned_ = at + 1;
      line = cut_line();
      return true;
    }
    if (!nl) {
      scanned_ = end_;
      if (end_ - begin_ > kKeep) {
        // Too long to be shown whole: from here on only counted.
        head_.assign(base + begin_, kKeep);
        left_out_ = trailing_cr_ = 0;
        skipping_ = true;
        drop(std::string_view(base + begin_ + kKeep, end_ - begin_ - kKeep));
        begin_ = end_ = scanned_ = 0;
      }
      return false;
    }
    line = whole(std::string_view(base + begin_, at - begin_));
    begin_ = scanned_ = at + 1;
    return true;
  }

  // At the end of the stream: the unterminated rest, if any.
  bool take_rest(Line& line) {
    if (skipping_) {
      drop(std::string_view(data_.get() + begin_, end_ - begin_));
      begin_ = end_ = scanned_ = 0;
      line = cut_line();
      return true;
    }
    if (begin_ == end_) return false;
    line = whole(std::string_view(data_.get() + begin_, end_ - begin_));
    begin_ = scanned_ = end_;
    return true;
  }

  void close() {
    fd.reset();
    data_.reset();
    std::string().swap(head_);
    cap_ = begin_ = end_ = scanned_ = 0;
  }

 private:
  static constexpr size_t kRead = 1 << 20;
  static constexpr size_t kMinRead = 1 << 16;
  static constexpr size_t kKeep = kMaxLineBytes + 1;

  static size_t trailing_crs(std::string_view text) {
    size_t n = 0;
    while (n < text.size() && text[text.size() - 1 - n] == '\r') ++n;
    return n;
  }

  // A line held whole in the buffer.
  static Line whole(std::string_view text) {
    if (text.size() <= kMaxLineBytes) return {text};
    const size_t shown = text.size() - trailing_crs(text);
    if (shown <= kMaxLineBytes) return {text};
    return {text.substr(0, kKeep), true, shown - kKeep};
  }

  void drop(std::string_view bytes) {
    left_out_ += bytes.size();
    const size_t crs = trailing_crs(bytes);
    trailing_cr_ = crs == bytes.size() ? trailing_cr_ + crs : crs;
  }

  // The line whose head was kept; the head stays until the next fill().
  Line cut_line() {
    skipping_ = false;
    if (left_out_ > trailing_cr_) return {head_, true, left_out_ - trailing_cr_};
    // Only line ends were dropped: the head itself decides.
    return whole(head_);
  }

  std::unique_ptr<char[]> data_;
  size_t cap_ = 0, begin_ = 0, end_ = 0, scanned_ = 0;
  bool skipping_ = false;
  std::string head_;
  uint64_t left_out_ = 0;
  uint64_t trailing_cr_ = 0;  // line ends at the end of what was dropped so far
};

class Forwarder {
 public:
  Forwarder(const std::string& session, EventSink& events, RunControl& control)
      : session_(session), events_(events), control_(control), stdout_events_(session) {}

  // Queues the line's event; flush() emits the queue.
  void stdout_line(const Line& line) {
    auto payload = line.cut ? stdout_events_.cut_event(line.text, line.left_out) : stdout_events_.event(line.text);
    if (payload) pending_.push_back(std::move(*payload));
  }

  // False once the run was aborted.
  bool flush() { return control_.emit_all(events_, pending_); }

  bool stderr_line(const std::string& line, bool hold) {
    std::string trimmed;
    auto message = stderr_line_message(line, &trimmed);
    if (!message) return true;
    if (hold) {
      // Standard error must not overtake the task's own output: kept until standard output ends.
      held_.push_back(std::move(trimmed));
      return true;
    }
    return report_stderr(trimmed, *message);
  }

  bool release_held() {
    for (const auto& line : held_) {
      if (!report_stderr(line, *stderr_line_message(line))) return false;
    }
    held_.clear();
    held_.shrink_to_fit();
    return true;
  }

 private:
  bool report_stderr(const std::string& line, const std::string& message) {
    if (control_.aborted()) return false;
    cmd_log().warn("Python stderr: {}", cut_at_char_boundary(line, 200));
    return control_.emit(events_, error_event(message, session_));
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
  std::string_view text = line.text;
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return std::string(text);
}

// Waits for the child to exit unless the run is aborted first; true when it exited.
bool wait_for_exit(Process& child, RunControl& control) {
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

}  // namespace

void RunControl::stop(const std::function<void()>& signal_child) {
  std::lock_guard lock(mu_);
  if (!handle_.finished() && !handle_.aborted()) signal_child();
  handle_.abort();
}

void RunControl::mark_finished() {
  std::lock_guard lock(mu_);
  handle_.mark_finished();
}

bool RunControl::emit(EventSink& events, std::string payload) {
  std::lock_guard lock(mu_);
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
  std::lock_guard lock(mu_);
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
  auto spawned = Process::spawn(command);
  if (!spawned) {
    Finish finish{control};
    const SpawnError& e = spawned.error();
    std::string message = e.code == ENOENT ? python_not_found_for_task() : python_start_failed(e.message);
    control.emit(events, error_event(message, session));
    return;  // pid_out closes empty
  }
  Process& child = spawned.value();
  Finish finish{control};
  pid_out.send(child.pid() > 0 ? static_cast<uint32_t>(child.pid()) : 0);

  Forwarder forward(session, events, control);
  LineReader out(std::move(child.stdout_pipe()));
  LineReader err(std::move(child.stderr_pipe()));
  // A deeper pipe lets the child write on while a large read is turned into events.
  ::fcntl(out.fd.get(), F_SETPIPE_SZ, kPipeSize);
  Line line;

  auto finish_stdout = [&](ReadResult how) {
    if (how == ReadResult::failed) cmd_log().error("读取 stdout 失败: {}", system_error_text(out.error));
    else if (out.take_rest(line)) forward.stdout_line(line);
    out.close();
    return forward.flush() && forward.release_held();
  };
  auto finish_stderr = [&](ReadResult how) {
    if (how == ReadResult::end && err.take_rest(line) && !forward.stderr_line(stderr_text(line), out.open()))
      return false;
    err.close();
    return true;
  };

  while (out.open() || err.open()) {
    pollfd fds[3] = {{out.fd.get(), POLLIN, 0}, {err.fd.get(), POLLIN, 0}, {control.abort_fd(), POLLIN, 0}};
    int n = ::poll(fds, 3, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      cmd_log().error("读取 stdout 失败: {}", system_error_text(errno));
      return;
    }
    if (fds[2].revents) return;
    if (out.open() && fds[0].revents) {
      ReadResult r = out.fill();
      while (out.next_line(line)) forward.stdout_line(line);
      if (!forward.flush()) return;
      if (r != ReadResult::data && !finish_stdout(r)) return;
    }
    if (err.open() && fds[1].revents) {
      ReadResult r = err.fill();
      while (err.next_line(line))
        if (!forward.stderr_line(stderr_text(line), out.open())) return;
      if (r != ReadResult::data && !finish_stderr(r)) return;
    }
  }

  if (!wait_for_exit(child, control)) return;
  control.emit(events, complete_event(session));
}

}  // namespace velmir
