#pragma once
// Cooperative, immediate cancellation of work on another thread (an agent run's runner). The work polls
// fd() beside its own descriptors, so an abort wakes it at once; it checks aborted() before every side
// effect (such as emitting an event).
#include <atomic>
#include <memory>

#include "base/fd.h"

namespace velmir {

class AbortHandle {
 public:
  AbortHandle();

  // Requests the work to stop. Safe from any thread, any number of times.
  void abort() const;
  bool aborted() const;
  // Readable once abort() was called.
  int fd() const;

  // The work marks itself finished when it ends, so a registry never signals what it no longer owns.
  void mark_finished() const;
  bool finished() const;

 private:
  struct State {
    UniqueFd event;
    std::atomic<bool> aborted{false};
    std::atomic<bool> finished{false};
  };
  std::shared_ptr<State> state_;
};

}  // namespace velmir
