#pragma once
// The window's script message channel: it injects the page's API script, passes each call the script
// posts to the command handler, and carries the replies back from whichever thread answered.
#include <webkit2/webkit2.h>

#include <deque>
#include <memory>
#include <string>

#include "core/command_handler.h"
#include "core/services.h"
#include "platform/event_sink.h"
#include "platform/web_collector.h"

namespace velmir {

class ScriptChannel {
 public:
  ScriptChannel(CommandHandler handler, DesktopOpener& desktop, FolderPicker& picker, std::string dev_url);

  // Injects `script` into `ucm` and starts handling its messages for `view`; only messages carrying
  // `token` (which the script holds) are served.
  void attach(WebKitUserContentManager* ucm, WebKitWebView* view, const std::string& script, const std::string& token);
  // Main thread, when a page has been committed: later events go to that page only.
  void new_page();
  // Asks the web process to give memory back; the window reports the user's input to it.
  WebCollector& collector() { return *collector_; }

 private:
  struct PageServices {
    PageServices(WindowEvents& window, std::uint64_t generation, DesktopOpener& desktop, FolderPicker& picker)
        : sink(window, generation), services{sink, desktop, picker} {}
    PageServices(const PageServices&) = delete;
    PageServices& operator=(const PageServices&) = delete;
    PageEventSink sink;
    Services services;
  };
  static gboolean on_message(WebKitUserContentManager* ucm, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  void handle(JSCValue* message, WebKitScriptMessageReply* reply);

  CommandHandler handler_;
  DesktopOpener& desktop_;
  FolderPicker& picker_;
  std::string dev_url_;
  WebKitWebView* view_ = nullptr;
  std::string token_;
  std::unique_ptr<WindowEvents> events_;
  std::unique_ptr<WebCollector> collector_;
  // Commands keep their Services for as long as they run, so every page's set lives to the end.
  std::deque<PageServices> pages_;
};

}  // namespace velmir
