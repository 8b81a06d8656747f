/*
 * One process-wide count of live guards, kept under mu; wait_until_idle sleeps on cv until it
 * reaches zero.
 */
#include "runtime/activity.h"

#include "base/mutex.h"

namespace velmir {
namespace {
Mutex mu;
CondVar cv;
int active VELMIR_GUARDED_BY(mu) = 0;
}  // namespace

ActivityGuard::ActivityGuard() {
  MutexLock lock(mu);
  ++active;
}

ActivityGuard::~ActivityGuard() {
  // A moved-from guard passed its count on, so only the new owner decrements.
  if (!active_) return;
  {
    MutexLock lock(mu);
    --active;
  }
  cv.notify_all();
}

bool wait_until_idle(std::chrono::milliseconds limit) {
  UniqueLock lock(mu);
  return cv.wait_for(lock, limit, []() VELMIR_REQUIRES(mu) { return active == 0; });
}

}  // namespace velmir
