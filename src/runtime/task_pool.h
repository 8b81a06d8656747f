#pragma once
// Worker pool for asynchronous commands: a new thread is started whenever no idle worker is waiting, so
// a long download or pip install does not starve another command, up to a bound; past it, work waits in
// a queue for the first worker that comes free. Idle workers retire after a while.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>

#include "base/mutex.h"
#include "base/result.h"

namespace velmir {

inline constexpr size_t kMaxWorkers = 64;

class TaskPool {
 public:
  // Starts a thread running the function; throws std::system_error when it cannot.
  using ThreadStarter = std::function<void(std::function<void()>)>;

  explicit TaskPool(size_t max_workers = kMaxWorkers, std::chrono::milliseconds idle_timeout = std::chrono::seconds(30),
                    ThreadStarter start_thread = {});
  // Waits until the queue is drained and every worker has ended.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Runs the task on a worker. When a thread is needed and cannot be started the task is dropped and the
  // error names why.
  Status<> submit(std::function<void()> task);
  // Threads started and not yet ended.
  size_t workers() const;

 private:
  void work(std::function<void()> task);

  const size_t max_workers_;
  const std::chrono::milliseconds idle_timeout_;
  const ThreadStarter start_thread_;
  mutable Mutex mu_;
  std::condition_variable cv_;
  std::condition_variable ended_;
  std::deque<std::function<void()>> queue_ VELMIR_GUARDED_BY(mu_);
  size_t workers_ VELMIR_GUARDED_BY(mu_) = 0;
  size_t idle_ VELMIR_GUARDED_BY(mu_) = 0;
  bool stopping_ VELMIR_GUARDED_BY(mu_) = false;
};

// The process's pool for tasks that end on their own (files, signals, starting a program); the error
// is the answer to give a call whose task could not start.
Status<> spawn_task(std::function<void()> task);
// A second pool, of the same bound, for tasks that wait on something outside the client: a child
// process, the network, the user at a dialog. However many of those hang, they never hold back a task
// of the first pool.
Status<> spawn_waiting_task(std::function<void()> task);
// A thread of its own, for work that lasts as long as an agent run: it neither waits behind the pool's
// bound nor holds a worker the commands need. The error is as for spawn_task.
Status<> spawn_thread(std::function<void()> task);

}  // namespace velmir
