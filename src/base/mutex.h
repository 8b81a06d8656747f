#pragma once
// A mutex, its locks and a condition variable annotated for clang's -Wthread-safety: a member marked
// VELMIR_GUARDED_BY(mu_) is then read or written only with mu_ held, or the clang build (and the check
// tools/lint-cpp.sh runs) fails. libstdc++'s own types carry no annotations, so code locks these only:
// the std::mutex inside is private. Under GCC the macros expand to nothing.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#if defined(__clang__)
#define VELMIR_THREAD_ATTR(x) __attribute__((x))
#else
#define VELMIR_THREAD_ATTR(x)
#endif

#define VELMIR_CAPABILITY(x) VELMIR_THREAD_ATTR(capability(x))
#define VELMIR_SCOPED_CAPABILITY VELMIR_THREAD_ATTR(scoped_lockable)
#define VELMIR_GUARDED_BY(x) VELMIR_THREAD_ATTR(guarded_by(x))
#define VELMIR_REQUIRES(...) VELMIR_THREAD_ATTR(requires_capability(__VA_ARGS__))
#define VELMIR_EXCLUDES(...) VELMIR_THREAD_ATTR(locks_excluded(__VA_ARGS__))
#define VELMIR_ACQUIRE(...) VELMIR_THREAD_ATTR(acquire_capability(__VA_ARGS__))
#define VELMIR_RELEASE(...) VELMIR_THREAD_ATTR(release_capability(__VA_ARGS__))

namespace velmir {

class VELMIR_CAPABILITY("mutex") Mutex {
 public:
  void lock() VELMIR_ACQUIRE() { mu_.lock(); }
  void unlock() VELMIR_RELEASE() { mu_.unlock(); }

 private:
  friend class UniqueLock;
  std::mutex mu_;
};

// Holds the mutex for its scope.
class VELMIR_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) VELMIR_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() VELMIR_RELEASE() { mu_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

// Holds the mutex for its scope, may let it go and take it again, and lets a condition variable wait on
// it. A wait's predicate runs with the mutex held: mark it VELMIR_REQUIRES(the mutex).
class VELMIR_SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(Mutex& mu) VELMIR_ACQUIRE(mu) : lock_(mu.mu_) {}
  ~UniqueLock() VELMIR_RELEASE() {}
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  void lock() VELMIR_ACQUIRE() { lock_.lock(); }
  void unlock() VELMIR_RELEASE() { lock_.unlock(); }

 private:
  friend class CondVar;
  std::unique_lock<std::mutex> lock_;
};

// A condition variable that waits on a UniqueLock held on a Mutex.
class CondVar {
 public:
  void notify_one() { cv_.notify_one(); }
  void notify_all() { cv_.notify_all(); }
  template <class Pred>
  void wait(UniqueLock& lock, Pred pred) {
    cv_.wait(lock.lock_, std::move(pred));
  }
  // false when the time ran out with pred still false.
  template <class Rep, class Period, class Pred>
  bool wait_for(UniqueLock& lock, std::chrono::duration<Rep, Period> limit, Pred pred) {
    return cv_.wait_for(lock.lock_, limit, std::move(pred));
  }

 private:
  std::condition_variable cv_;
};

}  // namespace velmir
