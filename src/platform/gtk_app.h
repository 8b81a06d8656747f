#pragma once
// The window system's side of start-up: opens the display, creates the window "main" as the event
// loop starts, calls the setup step and runs the loop. No GTK types leak out of here.
#include <functional>

#include "commands/app_state.h"
#include "platform/app_context.h"
#include "runtime/result.h"

namespace velmir {

// Runs the event loop until the window is gone and returns its exit status; the error text when the
// display cannot be opened or the window cannot be created.
Result<int> run_gtk_app(const AppContext& context, const AppState& state, const std::function<void()>& setup);

}  // namespace velmir
