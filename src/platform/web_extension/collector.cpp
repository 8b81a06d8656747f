// The web process's half of asking for a garbage collection: WebKitGTK 4.1 gives the window process no
// call for it, so this module, loaded into the web process, answers the window's message by collecting
// in the page's global context. Minor collections alone kept most of a finished task's garbage alive
// until a rare full one.
#include <JavaScriptCore/JavaScript.h>
#include <webkit2/webkit-web-extension.h>

#include "platform/web_extension/collector_message.h"

namespace {

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), velmir::kCollectMessage) != 0) return FALSE;
    // The frame's C API context is the one way to JSGarbageCollect; both getters are marked deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  JSGlobalContextRef context = frame ? webkit_frame_get_javascript_global_context(frame) : nullptr;
#pragma GCC diagnostic pop
  if (context) JSGarbageCollect(context);
  webkit_user_message_send_reply(message, webkit_user_message_new(velmir::kCollectMessage, nullptr));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
