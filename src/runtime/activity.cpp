#include "runtime/activity.h"

#include <condition_variable>
#include <mutex>

namespace velmir {
namespace {
std::mutex mu;
std::condition_variable cv;
int active = 0;
}  // namespace

ActivityGuard::ActivityGuard() {
  std::lock_guard lock(mu);
  ++active;
}

ActivityGuard::~ActivityGuard() {
  if (!active_) return;
  {
    std::lock_guard lock(mu);
    --active;
  }
  cv.notify_all();
}

bool wait_until_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu);
  return cv.wait_for(lock, limit, [] { return active == 0; });
}

}  // namespace velmir
