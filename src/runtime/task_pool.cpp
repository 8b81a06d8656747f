/*
 * Runs tasks on threads started on demand up to a bound, with a queue behind them. submit starts a
 * thread unless an idle worker is free for the task or the bound is reached, and counts the worker
 * before its thread exists. Each worker runs its first task, then takes queued ones, waits up to
 * idle_timeout_ when the queue is empty and retires if nothing came. The destructor sets
 * stopping_, after which workers finish the queue without idling, and the last to leave wakes it.
 */
#include "runtime/task_pool.h"

#include <system_error>
#include <thread>

#include "base/text.h"
#include "runtime/process.h"

namespace velmir {

namespace {

void start_detached(std::function<void()> f) { std::thread(std::move(f)).detach(); }

std::string thread_error(const std::system_error& e) {
  return "Failed to start a worker thread: " + system_error_text(e.code().value());
}

}  // namespace

// A bound of zero becomes one, and an empty starter becomes one that starts a detached
// std::thread.
TaskPool::TaskPool(size_t max_workers, std::chrono::milliseconds idle_timeout, ThreadStarter start_thread)
    : max_workers_(max_workers > 0 ? max_workers : 1),
      idle_timeout_(idle_timeout),
      start_thread_(start_thread ? std::move(start_thread) : ThreadStarter(start_detached)) {}

TaskPool::~TaskPool() {
  UniqueLock lock(mu_);
  stopping_ = true;
  cv_.notify_all();
  ended_.wait(lock.native(), [this]() VELMIR_REQUIRES(mu_) { return workers_ == 0; });
}

Status<> TaskPool::submit(std::function<void()> task) {
  UniqueLock lock(mu_);
  // Every queued task needs a waiting worker of its own, else a new thread takes it.
  if (idle_ > queue_.size() || workers_ >= max_workers_) {
    queue_.push_back(std::move(task));
    cv_.notify_one();
    return ok_status();
  }
  // Counted before unlocking so concurrent submits and the destructor see the thread about to
  // exist.
  ++workers_;
  lock.unlock();
  try {
    start_thread_([this, first = std::move(task)]() mutable { work(std::move(first)); });
  } catch (const std::system_error& e) {
    lock.lock();
    // Undoes the count and wakes a destructor that may already be waiting for zero.
    if (--workers_ == 0) ended_.notify_all();
    return make_error(thread_error(e));
  }
  return ok_status();
}

size_t TaskPool::workers() const {
  MutexLock lock(mu_);
  return workers_;
}

void TaskPool::work(std::function<void()> task) {
  for (;;) {
    task();
    // Releases the finished task's captures before waiting for more.
    task = nullptr;
    UniqueLock lock(mu_);
    while (queue_.empty()) {
      bool woke = false;
      if (!stopping_) {
        ++idle_;
        woke = cv_.wait_for(lock.native(), idle_timeout_,
                            [this]() VELMIR_REQUIRES(mu_) { return !queue_.empty() || stopping_; });
        --idle_;
      }
      // Leaves on timeout, or while stopping once the queue is empty; a non-empty queue is still
      // worked through while stopping.
      if (!woke || queue_.empty()) {
        // Notified under the lock: the pool may be destroyed as soon as it is released.
        if (--workers_ == 0) ended_.notify_all();
        return;
      }
    }
    task = std::move(queue_.front());
    queue_.pop_front();
  }
}

Status<> spawn_task(std::function<void()> task) {
  static TaskPool* pool = new TaskPool();  // never destroyed: detached workers may outlive static destruction
  return pool->submit(std::move(task));
}

Status<> spawn_waiting_task(std::function<void()> task) {
  static TaskPool* pool = new TaskPool();  // as spawn_task's
  return pool->submit(std::move(task));
}

Status<> spawn_thread(std::function<void()> task) {
  try {
    std::thread(std::move(task)).detach();
  } catch (const std::system_error& e) {
    return make_error(thread_error(e));
  }
  return ok_status();
}

}  // namespace velmir
