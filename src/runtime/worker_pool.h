#pragma once
// Worker pool for asynchronous commands: a new thread is started whenever no idle worker is waiting, so
// a long download or pip install does not starve another command, up to a bound; past it, work waits in
// a queue for the first worker that comes free. Idle workers retire after a while.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>

#include "base/mutex.h"
#include "base/result.h"

namespace velmir {

inline constexpr size_t kMaxWorkers = 64;

class WorkerPool {
 public:
  // Starts a thread running the function; throws std::system_error when it cannot.
  using ThreadStarter = std::function<void(std::function<void()>)>;

  explicit WorkerPool(size_t max_workers = kMaxWorkers,
                      std::chrono::milliseconds idle_timeout = std::chrono::seconds(30),
                      ThreadStarter start_thread = {});
  // Waits until the queue is drained and every worker has ended.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `work` on a worker. When a thread is needed and cannot be started the work is dropped and the
  // error names why.
  Status<> post(std::function<void()> work);
  // Threads started and not yet ended.
  size_t workers() const;

 private:
  void run_worker(std::function<void()> work);

  const size_t max_workers_;
  const std::chrono::milliseconds idle_timeout_;
  const ThreadStarter start_thread_;
  mutable Mutex mu_;
  CondVar cv_;
  CondVar ended_;
  std::deque<std::function<void()>> queue_ VELMIR_GUARDED_BY(mu_);
  size_t workers_ VELMIR_GUARDED_BY(mu_) = 0;
  size_t idle_ VELMIR_GUARDED_BY(mu_) = 0;
  bool stopping_ VELMIR_GUARDED_BY(mu_) = false;
};

// The process's pool for work that ends on its own (files, signals, starting a program); the error
// is the answer to give a call whose work could not start.
Status<> post_work(std::function<void()> work);
// A second pool, of the same bound, for work that waits on something outside the client: a child
// process, the network, the user at a dialog. However much of it hangs, it never holds back work of
// the first pool.
Status<> post_waiting_work(std::function<void()> work);
// A thread of its own, for work that lasts as long as an agent run: it neither waits behind the pool's
// bound nor holds a worker the commands need. The error is as for post_work.
Status<> spawn_thread(std::function<void()> work);

}  // namespace velmir
