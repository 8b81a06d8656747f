#pragma once

namespace velmir {

// Starts the client: logging, AppState, the window and its event loop. Does not return while the
// window lives; every fatal start-up failure ends the process with status 101.
void run();

}  // namespace velmir
