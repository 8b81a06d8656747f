#include "commands/tasks/running_tasks.h"

#include <unordered_map>

#include "base/mutex.h"
#include "core/logging.h"
#include "runtime/process.h"

namespace velmir {
namespace {

struct Registry {
  Mutex mu;
  std::unordered_map<std::string, RunningTask> tasks VELMIR_GUARDED_BY(mu);
};

Registry& registry() {
  static Registry r;
  return r;
}

void stop(const RunningTask& t) {
  // Signals first, while the child is certainly unreaped: aborting first would close its pipes, and an
  // agent that dies of the broken pipe could be reaped before pkill looks for its children, leaving
  // them running and the TERM aimed at a freed pid. The run emits nothing from the signals on.
  t.task->stop([&] { kill_process_by_pid(t.pid); });
}

}  // namespace

void kill_process_by_pid(uint32_t pid) {
  if (!usable_pid(pid)) return;  // 0 (not learned) or a number `kill` would cut to another target
  const std::string id = std::to_string(pid);
  // pkill runs to its end first: once the child is gone its children are re-parented and out of reach.
  if (auto pkill = Process::spawn(Command("pkill").arg("-TERM").arg("-P").arg(id))) pkill->wait();
  // So does kill: a stop aborts the runner next, and an agent that dies of the closed pipe before kill
  // has sent its TERM would be reaped, its pid free for another process.
  if (auto kill = Process::spawn(Command("kill").arg("-TERM").arg(id))) kill->wait();
}

void record_running_task(const std::string& session, RunningTask task) {
  Registry& r = registry();
  MutexLock lock(r.mu);
  auto old = r.tasks.find(session);
  if (old != r.tasks.end()) {
    RunningTask previous = std::move(old->second);
    r.tasks.erase(old);
    stop(previous);
  }
  // The run marks itself finished before it forgets itself, both under this lock or before it: a run
  // that finished before it was recorded has already looked for its record, and found none.
  if (task.task && task.task->finished()) return;
  r.tasks.emplace(session, std::move(task));
}

void forget_finished_task(const std::string& session, const RunControl* run) {
  Registry& r = registry();
  MutexLock lock(r.mu);
  auto it = r.tasks.find(session);
  if (it != r.tasks.end() && it->second.task.get() == run) r.tasks.erase(it);
}

void stop_running_tasks(const std::optional<std::string>& session) {
  Registry& r = registry();
  MutexLock lock(r.mu);
  if (session) {
    cmd_log().info("Cancelling task for session: {}", *session);
    auto it = r.tasks.find(*session);
    if (it == r.tasks.end()) return;
    RunningTask t = std::move(it->second);
    r.tasks.erase(it);
    stop(t);
    return;
  }
  cmd_log().info("Cancelling all tasks");
  auto all = std::move(r.tasks);
  r.tasks.clear();
  for (auto& [id, t] : all) stop(t);
}

std::optional<uint32_t> recorded_task_pid(const std::string& session) {
  Registry& r = registry();
  MutexLock lock(r.mu);
  auto it = r.tasks.find(session);
  if (it == r.tasks.end()) return std::nullopt;
  return it->second.pid;
}

}  // namespace velmir
