#include "platform/web_collector.h"

#include <algorithm>
#include <system_error>

#include "core/logging.h"
#include "platform/glib_ptr.h"
#include "platform/web_extension/collector_message.h"

namespace velmir {

WebCollector::WebCollector(WebKitWebView* view) : view_(view) {}

WebCollector::~WebCollector() {
  if (timer_) g_source_remove(timer_);
}

void WebCollector::note_use() {
  rule_.note_use(g_get_monotonic_time());
  arm();
}

void WebCollector::note_run_end() {
  rule_.note_run_end(g_get_monotonic_time());
  arm();
}

// One timer at the rule's next moment. A later moment (more use) leaves an armed timer alone: when it
// fires it finds nothing due yet and re-arms, so a stream of use costs no timer churn.
void WebCollector::arm() {
  const auto next = rule_.next_check();
  if (!next) return;
  if (timer_ && timer_due_us_ <= *next) return;
  if (timer_) g_source_remove(timer_);
  const gint64 wait_ms = std::max<gint64>(0, (*next - g_get_monotonic_time() + 999) / 1000);
  timer_due_us_ = *next;
  timer_ = g_timeout_add(static_cast<guint>(wait_ms), on_timer, this);
}

gboolean WebCollector::on_timer(gpointer self) {
  auto* c = static_cast<WebCollector*>(self);
  c->timer_ = 0;
  const Reclaim how = c->rule_.check(g_get_monotonic_time());
  if (how != Reclaim::none) c->collect(how);
  c->arm();
  return G_SOURCE_REMOVE;
}

void WebCollector::collect(Reclaim how) {
  if (in_flight_) return;
  in_flight_ = true;
  const bool deep = how == Reclaim::deep;
  lib_log().debug("Asking the web process to give memory back ({})", deep ? "quiet after use" : "a run's end");
  webkit_web_view_send_message_to_page(
      view_, webkit_user_message_new(kCollectMessage, g_variant_new_boolean(deep ? TRUE : FALSE)), nullptr, on_reply,
      this);
}

void WebCollector::on_reply(GObject* view, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GObjectPtr<WebKitUserMessage> reply(
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error));
  static_cast<WebCollector*>(self)->in_flight_ = false;
  // Without the extension (or before a page has loaded) the message goes unanswered: nothing is lost.
  if (error) {
    lib_log().debug("Memory not given back: {}", take_error_message(error));
    return;
  }
  lib_log().debug("Web process gave memory back");
}

std::filesystem::path web_extensions_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const auto here = exe.parent_path();
  for (const auto& dir : {here / "web-extensions", here.parent_path() / "lib" / "velmir-desktop" / "web-extensions"}) {
    if (std::filesystem::exists(dir / "libvelmir-web-extension.so", ec)) return dir;
  }
  return {};
}

}  // namespace velmir
