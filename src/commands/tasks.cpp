/*
 * Starts an agent task run on its own thread and records it under its session so that cancel_task
 * can stop it. run_task builds the Python runner command and hands it, with a pid channel and a
 * shared RunControl, to a thread that runs run_task_child. It then waits up to ten seconds for the
 * child's pid and records the pid and control for the session. When the run ends, the thread
 * removes that record only if it still holds the same control.
 */
#include "commands/tasks.h"

#include <chrono>
#include <memory>

#include "base/text.h"
#include "commands/python/python.h"
#include "commands/tasks/running_tasks.h"
#include "commands/tasks/task_runner.h"
#include "core/app_state.h"
#include "core/logging.h"
#include "runtime/activity.h"
#include "runtime/oneshot.h"
#include "runtime/worker_pool.h"

namespace velmir {
namespace {

constexpr auto kPidWait = std::chrono::seconds(10);

}  // namespace

CommandResult cancel_task(const std::optional<std::string>& session_id) {
  stop_running_tasks(session_id);
  return nlohmann::ordered_json(nullptr);
}

CommandResult run_task(EventSink& events, const std::string& task, const std::string& project_path,
                       const std::optional<std::string>& session_id) {
  cmd_log().info("Running task: '{}' in project: {}, session: {}", task, project_path, some_or_none(session_id));
  const auto source = detect_velmir_source_path();
  cmd_log().info("Velmir source path: {}", quoted_form(source));

  // With no session id the session is "", and the run is neither recorded nor cancellable by
  // session.
  const std::string session = session_id.value_or("");
  Command command = python_script(task_runner_script(path_text(source), project_path, session, task));

  auto [pid_tx, pid_rx] = OneShot<uint32_t>::make();
  auto control = std::make_shared<RunControl>();
  // Move-only parts of the runner, held so the thread's closure stays copyable.
  struct Runner {
    Command command;
    std::string session;
    OneShot<uint32_t>::Sender pid_tx;
    ActivityGuard activity;  // keeps headless drivers waiting until the run has ended
  };
  // The shared_ptr keeps the lambda copyable while it carries move-only parts.
  auto runner = std::make_shared<Runner>(Runner{std::move(command), session, std::move(pid_tx), ActivityGuard()});
  auto started = spawn_thread([runner, control, &events] {
    ActivityGuard activity = std::move(runner->activity);
    run_task_child(std::move(runner->command), runner->session, events, *control, std::move(runner->pid_tx));
    // The control pointer lets a run remove only its own record, not a newer run's record for the
    // same session.
    if (!runner->session.empty()) forget_finished_task(runner->session, control.get());
  });
  if (!started) return make_error(started.error());

  // If no pid arrives within ten seconds, pid is 0, and kill_process_by_pid ignores 0 when the run
  // is stopped.
  const uint32_t pid = pid_rx.receive_for(kPidWait).value_or(0);
  // Recording a run stops any earlier run still recorded for the same session.
  if (!session.empty()) record_running_task(session, RunningTask{pid, control});
  return nlohmann::ordered_json("started");
}

}  // namespace velmir
