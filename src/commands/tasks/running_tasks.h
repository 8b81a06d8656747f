#pragma once
// RUNNING_TASKS: per session, what is needed to stop its task run.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "commands/tasks/task_runner.h"

namespace velmir {

struct RunningTask {
  uint32_t pid = 0;  // 0 when the child's pid was not learned
  std::shared_ptr<RunControl> task;
};

// TERM to the process's direct children, then to the process; returns once both were sent. A pid of 0
// does nothing.
void kill_process_by_pid(uint32_t pid);

// Records a run, stopping an earlier run of the same session first. Session ids are never empty here.
// A run that has already finished is not recorded: nothing would ever release its abort handle.
void record_running_task(const std::string& session, RunningTask task);

// Called by a run once it has finished: drops its record (if the session's record is still this run),
// so the run's abort handle and its descriptor go with the run instead of living as long as the app.
void forget_finished_task(const std::string& session, const RunControl* run);

// Stops the run of one session, or of every recorded session without an id.
void stop_running_tasks(const std::optional<std::string>& session);

// The pid recorded for a session (for tests and diagnostics).
std::optional<uint32_t> recorded_task_pid(const std::string& session);

}  // namespace velmir
