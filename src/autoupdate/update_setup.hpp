// The updater as the rest of the program uses it: setup-step start, and the
// tray's update item.
#pragma once

#include "app/app.hpp"

namespace kv {

// Setup step: registers the update state and starts the background schedule.
void setup_updates(App& app);

// True when a downloaded, verified update waits for installation.
bool update_ready(App& app);
// Starts one update check as a background task and returns at once.
void spawn_update_check(App& app);
// Main-loop thread: installs the ready update and restarts; returns the
// error text when that fails ("no_update_ready" when nothing is ready).
std::string install_ready_update(App& app);

} // namespace kv
