#pragma once
// Keeps the window on the app's own page: navigation elsewhere is refused, and links meant for a new
// window go to the desktop when they are web, mail or telephone addresses.
#include <webkit2/webkit2.h>

#include <string>

#include "core/services.h"

namespace velmir {

// `desktop` and `dev_url` must outlive the view.
void guard_navigation(WebKitWebView* view, DesktopOpener& desktop, const std::string& dev_url);

}  // namespace velmir
