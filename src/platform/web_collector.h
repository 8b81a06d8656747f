#pragma once
// Asks the web process to give memory back on the window's own signals: shortly after a run's end has
// been delivered (its garbage), and once the window has been quiet for a while after use (a session
// closed, a project switched, a stream that stopped: caches, code and free pages too). WebKitGTK 4.1
// gives the window process no call for either; the extension in web_extension/ answers the request.
// WebKit's own memory-pressure poll is off (it read /proc/self/smaps on the page's main thread), so
// this is the web process's only reclaim. At rest after a collection no timer runs. Main thread only.
#include <webkit2/webkit2.h>

#include <filesystem>

#include "web/collection_rule.h"

namespace velmir {

class WebCollector {
 public:
  explicit WebCollector(WebKitWebView* view);
  ~WebCollector();
  WebCollector(const WebCollector&) = delete;
  WebCollector& operator=(const WebCollector&) = delete;

  // Use of the page: the user's input, a run's events delivered.
  void note_use();
  // A run's end reached the page.
  void note_run_end();

 private:
  static gboolean on_timer(gpointer self);
  static void on_reply(GObject* view, GAsyncResult* result, gpointer self);
  void arm();
  void collect(Reclaim how);

  WebKitWebView* view_;
  CollectionRule rule_;
  bool in_flight_ = false;
  guint timer_ = 0;
  gint64 timer_due_us_ = 0;
};

// Where the extension lives: "web-extensions" beside the binary (the build folder), else
// <prefix>/lib/velmir-desktop/web-extensions for an installed binary; empty when neither holds it.
std::filesystem::path web_extensions_dir();

}  // namespace velmir
