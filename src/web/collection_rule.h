#pragma once
// When the window asks the web process to give memory back. Use of the page is the user's input and
// the events of runs, nothing else: the page's own polls and bridge calls (a job listing every few
// seconds) would otherwise keep the window from ever counting as quiet. Plain logic over a monotonic
// clock in microseconds, so the rule is tested without a window.
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmir {

enum class Reclaim {
  none,
  // After a run's end: WebKit's cheap caches and the allocators' free pages; no pause of the page.
  light,
  // After quiet following use: a full collection and everything the web process can drop and build
  // again on demand (one pause of the page's main thread).
  deep,
};

class CollectionRule {
 public:
  static constexpr std::int64_t kQuietUs = 10'000'000;
  // A run's end waits for the page's last frames of drawing.
  static constexpr std::int64_t kAfterRunEndUs = 1'500'000;

  // Whether an event the core sends the page is use of it: only a run's events are.
  static bool is_use(std::string_view event);

  // Use cancels a pending run's-end collection: the page is busy again, and quiet will come.
  void note_use(std::int64_t now_us);
  void note_run_end(std::int64_t now_us);
  // When check() has something to do next; nothing when there is nothing pending (the window at rest
  // after its collection needs no timer).
  std::optional<std::int64_t> next_check() const;
  // What is due at now_us; what it returns counts as done.
  Reclaim check(std::int64_t now_us);

 private:
  std::int64_t last_use_us_ = 0;
  bool used_since_deep_ = false;
  std::optional<std::int64_t> run_end_due_;
};

}  // namespace velmir
