#include "platform/page_limits.h"

#include <string>

#include "base/text.h"
#include "core/logging.h"
#include "platform/glib_ptr.h"

namespace velmir {
namespace {

struct Kept {
  WebKitContextMenuAction action;
  const char* name;
};

constexpr Kept kKept[] = {
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, "Cut"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, "Copy"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "Paste"},
    {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "Select All"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, "Copy Link Address"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, "Copy Image"},
};

const char* kept_name(WebKitContextMenuAction action) {
  for (const auto& k : kKept) {
    if (k.action == action) return k.name;
  }
  return nullptr;
}

void append_name(std::string& list, const std::string& name) {
  if (!list.empty()) list += ", ";
  list += name;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  std::string kept;
  std::string dropped;
  // Walks a copy of the list: removing an item frees its link in the menu's own list.
  GListPtr items(g_list_copy(webkit_context_menu_get_items(menu)));
  for (GList* l = items.get(); l; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    auto action = webkit_context_menu_item_get_stock_action(item);
    const char* name = webkit_context_menu_item_is_separator(item) ? nullptr : kept_name(action);
    if (name) {
      append_name(kept, name);
      continue;
    }
    if (!webkit_context_menu_item_is_separator(item)) append_name(dropped, "action " + std::to_string(action));
    webkit_context_menu_remove(menu, item);
  }
  lib_log().debug("Context menu: kept [{}], dropped [{}]", kept, dropped);
  // Nothing left to offer: no menu at all rather than an empty one.
  return kept.empty() ? TRUE : FALSE;
}

gboolean on_decide_destination(WebKitDownload* download, gchar*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;
}

std::string download_uri(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return quoted_form(std::string_view(uri ? uri : ""));
}

// The download is over, cancelled or not: whatever it could write has been written.
void on_download_finished(WebKitDownload* download, gpointer) {
  lib_log().debug("A download of {} ended", download_uri(download));
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  lib_log().warn("Refused a download of {}", download_uri(download));
  // Should the cancel come too early to take, no destination is ever chosen either.
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
  webkit_download_cancel(download);
}

}  // namespace

void limit_context_menu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

void refuse_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace velmir
