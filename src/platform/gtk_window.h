#pragma once
// The top-level window "main": title, size limits, centring and icon from the application context.
#include <gtk/gtk.h>

#include "platform/app_context.h"

namespace velmir {

GtkWindow* create_main_window(const AppContext& context);

}  // namespace velmir
