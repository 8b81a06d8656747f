#pragma once
// WebDriver control of the window, switched on only by VELMIR_AUTOMATION=1.
#include <webkit2/webkit2.h>

#include "platform/app_context.h"

namespace velmir {

bool automation_requested();

// Allows automation on the web context; sessions get the application's name and version and drive
// the one view `*main_view` points at once it exists.
void allow_automation(WebKitWebContext* web_context, const AppContext& context, WebKitWebView** main_view);

}  // namespace velmir
