#pragma once
// Events from the core to the window's page. Any thread may emit; the main thread delivers what has
// queued up, in order, in one script call, with at most one such call in flight: while the page works
// through a batch the next one grows, so a flood never outruns the page or starves its painting.
// Each page load is a new generation: events emitted for an earlier page are dropped instead of
// reaching its successor.
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "core/services.h"

namespace velmir {

class WindowEvents {
 public:
  // `token` opens every batch: the page's delivery function takes no batch without it.
  WindowEvents(WebKitWebView* view, std::string token) : view_(view), token_(std::move(token)) {}

  // Any thread.
  void post(std::uint64_t generation, const std::string& event, std::string payload_json);
  // Main thread, when a new page has been committed: drops what is queued and returns the page's
  // generation.
  std::uint64_t new_page();
  std::uint64_t generation() const { return generation_.load(); }
  // Main thread: called with each batch sent to the page; whether it holds a run's events, and a run's end.
  void on_flush(std::function<void(bool run_events, bool run_end)> hook) { on_flush_ = std::move(hook); }

 private:
  struct Queued {
    std::uint64_t generation;
    std::string event;
    std::string payload;
  };
  static gboolean flush_cb(gpointer self);
  static void delivered_cb(GObject* view, GAsyncResult* result, gpointer self);
  void flush();
  void delivered();

  WebKitWebView* view_;
  const std::string token_;
  std::function<void(bool, bool)> on_flush_;
  std::atomic<std::uint64_t> generation_{0};
  Mutex mu_;
  std::vector<Queued> queue_ VELMIR_GUARDED_BY(mu_);
  bool scheduled_ VELMIR_GUARDED_BY(mu_) = false;  // a flush is queued on the main loop
  bool in_flight_ VELMIR_GUARDED_BY(mu_) = false;  // a batch is being run by the page
};

// The sink the commands of one page load emit into.
class PageEventSink : public EventSink {
 public:
  PageEventSink(WindowEvents& window, std::uint64_t generation) : window_(window), generation_(generation) {}
  void emit_raw(const std::string& event, std::string payload_json) override;

 private:
  WindowEvents& window_;
  std::uint64_t generation_;
};

}  // namespace velmir
