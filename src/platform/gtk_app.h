#pragma once
// The window system's side of start-up: opens the display, creates the window "main" as the event
// loop starts, calls the setup step and runs the loop. No GTK types leak out of here.
#include <functional>

#include "base/result.h"
#include "core/command_handler.h"
#include "platform/app_context.h"

namespace velmir {

// Runs the event loop until the window is gone and returns its exit status; the error text when the
// display cannot be opened or the window cannot be created.
// Every call from the page goes to `handler`.
Result<int> run_gtk_app(const AppContext& context, CommandHandler handler, const std::function<void()>& setup);

}  // namespace velmir
