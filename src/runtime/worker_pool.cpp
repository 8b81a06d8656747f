/*
 * Keeps a bounded set of worker threads started on demand, with a queue for work past the bound.
 * post starts a thread unless an idle worker is free for the new item or max_workers_ is reached,
 * and counts that worker before starting it. A worker runs its first item, then keeps taking
 * queued items, idles up to idle_timeout_ on an empty queue and retires when none arrives. The
 * destructor sets stopping_ and waits until the count reaches zero; stopping workers empty the
 * queue first.
 */
#include "runtime/worker_pool.h"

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

// Zero workers is raised to one; an empty starter is replaced by one starting a detached
// std::thread.
WorkerPool::WorkerPool(size_t max_workers, std::chrono::milliseconds idle_timeout, ThreadStarter start_thread)
    : max_workers_(max_workers > 0 ? max_workers : 1),
      idle_timeout_(idle_timeout),
      start_thread_(start_thread ? std::move(start_thread) : ThreadStarter(start_detached)) {}

WorkerPool::~WorkerPool() {
  UniqueLock lock(mu_);
  stopping_ = true;
  cv_.notify_all();
  ended_.wait(lock, [this]() VELMIR_REQUIRES(mu_) { return workers_ == 0; });
}

Status<> WorkerPool::post(std::function<void()> work) {
  UniqueLock lock(mu_);
  // Everything queued needs a waiting worker of its own, else a new thread takes it.
  if (idle_ > queue_.size() || workers_ >= max_workers_) {
    queue_.push_back(std::move(work));
    cv_.notify_one();
    return ok_status();
  }
  // Counted while locked, so others see the pending thread before it runs.
  ++workers_;
  lock.unlock();
  try {
    start_thread_([this, first = std::move(work)]() mutable { run_worker(std::move(first)); });
  } catch (const std::system_error& e) {
    lock.lock();
    // Rolls back the count, notifying in case the destructor waits for zero.
    if (--workers_ == 0) ended_.notify_all();
    return make_error(thread_error(e));
  }
  return ok_status();
}

size_t WorkerPool::workers() const {
  MutexLock lock(mu_);
  return workers_;
}

void WorkerPool::run_worker(std::function<void()> work) {
  for (;;) {
    work();
    // Drops the finished item's captures before idling.
    work = nullptr;
    UniqueLock lock(mu_);
    while (queue_.empty()) {
      bool woke = false;
      if (!stopping_) {
        ++idle_;
        woke = cv_.wait_for(lock, idle_timeout_,
                            [this]() VELMIR_REQUIRES(mu_) { return !queue_.empty() || stopping_; });
        --idle_;
      }
      // Retires after a timeout, or once stopping with nothing left; items still queued while
      // stopping are run first.
      if (!woke || queue_.empty()) {
        // Notified under the lock: the pool may be destroyed as soon as it is released.
        if (--workers_ == 0) ended_.notify_all();
        return;
      }
    }
    work = std::move(queue_.front());
    queue_.pop_front();
  }
}

Status<> post_work(std::function<void()> work) {
  static WorkerPool* pool = new WorkerPool();  // never destroyed: detached workers may outlive static destruction
  return pool->post(std::move(work));
}

Status<> post_waiting_work(std::function<void()> work) {
  static WorkerPool* pool = new WorkerPool();  // as post_work's
  return pool->post(std::move(work));
}

Status<> spawn_thread(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error& e) {
    return make_error(thread_error(e));
  }
  return ok_status();
}

}  // namespace velmir
