#include "platform/event_sink.h"

#include "base/json/canonical_writer.h"
#include "core/logging.h"
#include "platform/glib_ptr.h"
#include "web/collection_rule.h"
#include "web/page_api_script.h"

namespace velmir {

void WindowEvents::post(std::uint64_t generation, const std::string& event, std::string payload_json) {
  if (generation != generation_.load()) return;
  MutexLock lock(mu_);
  queue_.push_back({generation, event, std::move(payload_json)});
  if (!scheduled_ && !in_flight_) {
    scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, flush_cb, this, nullptr);
  }
}

std::uint64_t WindowEvents::new_page() {
  MutexLock lock(mu_);
  queue_.clear();
  return ++generation_;
}

gboolean WindowEvents::flush_cb(gpointer self) {
  static_cast<WindowEvents*>(self)->flush();
  return G_SOURCE_REMOVE;
}

void WindowEvents::delivered_cb(GObject* view, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error));
  if (error) lib_log().debug("Event delivery failed: {}", take_error_message(error));
  static_cast<WindowEvents*>(self)->delivered();
}

void WindowEvents::delivered() {
  MutexLock lock(mu_);
  in_flight_ = false;
  if (!queue_.empty() && !scheduled_) {
    scheduled_ = true;
    // A short pause lets the page paint what it just applied before the next batch arrives.
    g_timeout_add_full(G_PRIORITY_DEFAULT, 4, flush_cb, this, nullptr);
  }
}

void WindowEvents::flush() {
  std::vector<Queued> batch;
  {
    MutexLock lock(mu_);
    batch.swap(queue_);
    scheduled_ = false;
    if (batch.empty()) return;
    in_flight_ = true;
  }
  const auto current = generation_.load();
  std::string script;
  script.reserve(64 + batch.size() * 64);
  // A bare call with a JSON argument is read by the engine's JSON parser instead of being compiled as a
  // script: about five times faster for a large batch. A guard in front ("f&&f(...)") loses that. The
  // page's API script defines the function in every page of the app before the page's own code runs.
  script += "window.";
  script += kDeliverFunction;
  script += "([\"";
  script += token_;
  script += '"';
  bool any = false;
  bool run_events = false;
  bool run_end = false;
  for (auto& q : batch) {
    if (q.generation != current) continue;
    any = true;
    run_events = run_events || CollectionRule::is_use(q.event);
    // Only the runner writes a run's end, as {"session_id":…,"type":"complete"} with sorted keys.
    run_end = run_end || q.payload.ends_with(R"("type":"complete"})");
    script += ",[";
    // Event names are the commands' own constants, valid UTF-8: written as a JSON string in place,
    // without a JSON value built and dumped for every event of a flood.
    append_json_string(q.event, script);
    script += ',';
    script += q.payload;
    script += ']';
  }
  if (!any) {
    delivered();
    return;
  }
  script += "]);";
  if (on_flush_) on_flush_(run_events, run_end);
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, delivered_cb, this);
}

void PageEventSink::emit_raw(const std::string& event, std::string payload_json) {
  // Every payload comes from the JSON writer (EventSink::emit, the runner's dump of a parsed line), so
  // it is spliced into the delivery script as it is: a second parse per event would double the work.
  window_.post(generation_, event, std::move(payload_json));
}

}  // namespace velmir
