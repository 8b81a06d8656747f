#pragma once
// Counts work that outlives its command's answer (a task run's runner), so a headless driver such as
// velmir-invoke can wait until everything has ended.
#include <chrono>

namespace velmir {

class ActivityGuard {
 public:
  ActivityGuard();
  ~ActivityGuard();
  ActivityGuard(ActivityGuard&& o) noexcept : active_(o.active_) { o.active_ = false; }
  ActivityGuard(const ActivityGuard&) = delete;
  ActivityGuard& operator=(const ActivityGuard&) = delete;
  ActivityGuard& operator=(ActivityGuard&&) = delete;

 private:
  bool active_ = true;
};

// Blocks until no guard is alive; false when the time ran out first.
bool wait_until_idle(std::chrono::milliseconds limit);

}  // namespace velmir
