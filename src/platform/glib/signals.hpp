// Termination signals end the program the way the tray's quit does, so a
// logout or a kill still saves the window state.
#pragma once

#include "app/platform.hpp"

namespace kv::platform {

// SIGTERM, SIGINT and SIGHUP call loop.exit(0) on the main-loop thread.
// Call once before the loop runs; the loop must outlive the process's run.
void end_loop_on_termination_signals(MainLoop& loop);

} // namespace kv::platform
