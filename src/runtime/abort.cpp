/*
 * Copies of an AbortHandle share one state: abort() sets the aborted flag once and writes to the
 * eventfd, so any copy's poller wakes.
 */
#include "runtime/abort.h"

#include <sys/eventfd.h>

#include <cstdint>

namespace velmir {

AbortHandle::AbortHandle() : state_(std::make_shared<State>()) {
  state_->event.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

void AbortHandle::abort() const {
  // The exchange lets only the first call write, so the counter stays readable after a repeated
  // abort.
  if (state_->aborted.exchange(true)) return;
  uint64_t one = 1;
  if (state_->event.valid()) {
    [[maybe_unused]] auto n = ::write(state_->event.get(), &one, sizeof one);
  }
}

bool AbortHandle::aborted() const { return state_->aborted.load(); }
int AbortHandle::fd() const { return state_->event.get(); }
void AbortHandle::mark_finished() const { state_->finished.store(true); }
bool AbortHandle::finished() const { return state_->finished.load(); }

}  // namespace velmir
