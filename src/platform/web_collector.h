#pragma once
// Asks the web process to collect its garbage where it pays: shortly after a run's end has been
// delivered, and once the window has been quiet for a while after use (a session closed, a project
// switched, a stream that stopped). Minor collections keep most of a big task's garbage until a rare
// full collection, and WebKitGTK 4.1 gives the window process no call to ask for one; the extension
// in web_extension/ answers the request. Main thread only.
#include <webkit2/webkit2.h>

#include <filesystem>

namespace velmir {

class WebCollector {
 public:
  explicit WebCollector(WebKitWebView* view);
  ~WebCollector();
  WebCollector(const WebCollector&) = delete;
  WebCollector& operator=(const WebCollector&) = delete;

  // Something happened in the page: events delivered, a command called, the user's input.
  void note_activity();
  // A run's end reached the page: collect once its last drawing is done.
  void note_run_end();

 private:
  static gboolean on_tick(gpointer self);
  static gboolean on_run_end(gpointer self);
  static void on_reply(GObject* view, GAsyncResult* result, gpointer self);
  void collect(const char* why);

  WebKitWebView* view_;
  gint64 last_activity_us_ = 0;
  bool used_since_collection_ = false;
  bool in_flight_ = false;
  guint tick_ = 0;
  guint run_end_ = 0;
};

// Where the extension lives: "web-extensions" beside the binary (the build folder), else
// <prefix>/lib/velmir-desktop/web-extensions for an installed binary; empty when neither holds it.
std::filesystem::path web_extensions_dir();

}  // namespace velmir
