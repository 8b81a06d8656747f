#include "platform/web_collector.h"

#include <system_error>

#include "core/logging.h"
#include "platform/glib_ptr.h"
#include "platform/web_extension/collector_message.h"

namespace velmir {
namespace {

constexpr guint kTickSeconds = 5;
// Quiet this long after use counts as idle.
constexpr gint64 kIdleUs = 10 * G_USEC_PER_SEC;
// After a run's end: the page's last frames of drawing.
constexpr guint kAfterRunEndMs = 1500;

}  // namespace

WebCollector::WebCollector(WebKitWebView* view) : view_(view) {
  tick_ = g_timeout_add_seconds(kTickSeconds, on_tick, this);
}

WebCollector::~WebCollector() {
  if (tick_) g_source_remove(tick_);
  if (run_end_) g_source_remove(run_end_);
}

void WebCollector::note_activity() {
  last_activity_us_ = g_get_monotonic_time();
  used_since_collection_ = true;
}

void WebCollector::note_run_end() {
  note_activity();
  if (run_end_) g_source_remove(run_end_);
  run_end_ = g_timeout_add(kAfterRunEndMs, on_run_end, this);
}

gboolean WebCollector::on_tick(gpointer self) {
  auto* c = static_cast<WebCollector*>(self);
  if (c->used_since_collection_ && g_get_monotonic_time() - c->last_activity_us_ >= kIdleUs) c->collect("idle");
  return G_SOURCE_CONTINUE;
}

gboolean WebCollector::on_run_end(gpointer self) {
  auto* c = static_cast<WebCollector*>(self);
  c->run_end_ = 0;
  c->collect("a run's end");
  return G_SOURCE_REMOVE;
}

void WebCollector::collect(const char* why) {
  used_since_collection_ = false;
  if (in_flight_) return;
  in_flight_ = true;
  lib_log().debug("Asking the web process to collect garbage ({})", why);
  webkit_web_view_send_message_to_page(view_, webkit_user_message_new(kCollectMessage, nullptr), nullptr, on_reply,
                                       this);
}

void WebCollector::on_reply(GObject* view, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GObjectPtr<WebKitUserMessage> reply(
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error));
  static_cast<WebCollector*>(self)->in_flight_ = false;
  // Without the extension (or before a page has loaded) the message goes unanswered: nothing is lost.
  if (error) {
    lib_log().debug("Garbage collection not done: {}", take_error_message(error));
    return;
  }
  lib_log().debug("Web process collected garbage");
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
