#pragma once
// What the web view itself offers beyond the page: its context menu and its downloads. The page is
// the app, not a document: nothing here may navigate, save files or open the inspector.
#include <webkit2/webkit2.h>

namespace velmir {

// The context menu keeps only Cut, Copy, Paste, Select All, Copy Link Address and Copy Image; the
// kept and dropped entries are logged at debug.
void limit_context_menu(WebKitWebView* view);

// Every download the web view starts is cancelled at once and logged at warn.
void refuse_downloads(WebKitWebContext* context);

}  // namespace velmir
