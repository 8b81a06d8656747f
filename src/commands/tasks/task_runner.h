#pragma once
// The runner of one task run: owns the Python child, forwards what it prints as "react-event"s.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "core/services.h"
#include "runtime/abort.h"
#include "runtime/oneshot.h"
#include "runtime/process.h"

namespace velmir {

// Stop switch of one run, shared by the runner and the registry. Emitting, aborting and marking the run
// finished take the same lock, so once abort() has returned the run emits nothing more.
class RunControl {
 public:
  // Calls signal_child (unless the run has finished) while the run can neither emit nor reap its child,
  // then aborts: the signals reach the child and its children, never a pid that was already freed, and
  // no event of the run follows.
  // A supervised run is stopped through its supervisor instead.
  void stop(const std::function<void()>& signal_child);
  // The run's supervisor, when it has one, and its pipe that says a stop was carried out (set once,
  // before the run is recorded).
  void set_supervisor(pid_t pid, UniqueFd stopped);
  bool aborted() const { return handle_.aborted(); }
  int abort_fd() const { return handle_.fd(); }
  // Called by the runner before it reaps (or drops) its child.
  void mark_finished();
  bool finished() const { return handle_.finished(); }
  // Emits unless the run was aborted; false when it was.
  bool emit(EventSink& events, std::string payload);
  // Emits all payloads under one lock (then clears them), unless the run was aborted; false when it was.
  bool emit_all(EventSink& events, std::vector<std::string>& payloads);

 private:
  // Aborting and marking finished happen under mu_; the handle's own reads are atomic.
  AbortHandle handle_;
  Mutex mu_;
  pid_t supervisor_ VELMIR_GUARDED_BY(mu_) = 0;
  UniqueFd stopped_ VELMIR_GUARDED_BY(mu_);
};

// The Python program of a task run with its values filled in.
std::string task_runner_script(const std::string& velmir_source, const std::string& project_path,
                               const std::string& session, const std::string& task);

// Starts the child (standard output and error piped) and forwards its output until it has exited:
// stdout events, then the held-back stderr events, then "complete". The child's pid goes to pid_out
// once started; a failed start emits one "error" and closes pid_out empty.
void run_task_child(Command command, const std::string& session, EventSink& events, RunControl& control,
                    OneShot<uint32_t>::Sender pid_out);

}  // namespace velmir
