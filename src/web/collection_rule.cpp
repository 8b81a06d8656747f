#include "web/collection_rule.h"

#include <algorithm>

namespace velmir {

bool CollectionRule::is_use(std::string_view event) { return event == "react-event"; }

void CollectionRule::note_use(std::int64_t now_us) {
  last_use_us_ = std::max(last_use_us_, now_us);
  used_since_deep_ = true;
  // Use after a run's end (the next run streaming, the user typing) waits for quiet instead.
  run_end_due_.reset();
}

void CollectionRule::note_run_end(std::int64_t now_us) {
  note_use(now_us);
  run_end_due_ = now_us + kAfterRunEndUs;
}

std::optional<std::int64_t> CollectionRule::next_check() const {
  std::optional<std::int64_t> next;
  if (used_since_deep_) next = last_use_us_ + kQuietUs;
  if (run_end_due_) next = next ? std::min(*next, *run_end_due_) : *run_end_due_;
  return next;
}

Reclaim CollectionRule::check(std::int64_t now_us) {
  if (used_since_deep_ && now_us - last_use_us_ >= kQuietUs) {
    used_since_deep_ = false;
    run_end_due_.reset();  // the deep one does all the light one would
    return Reclaim::deep;
  }
  if (run_end_due_ && now_us >= *run_end_due_) {
    run_end_due_.reset();
    return Reclaim::light;
  }
  return Reclaim::none;
}

}  // namespace velmir
