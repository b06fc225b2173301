// The program's update entry points: the check run with its announcement,
// the background schedule, installation with restart, and the three update
// page commands.
#pragma once

#include "app/commands.hpp"
#include "app/policy.hpp"
#include "base/result.hpp"
#include "updater/update_engine.hpp"

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

class App;

// The engine's settings from the built-in configuration, the program file's
// bundle mark and the policy's manifest address, when it names one.
updater::EngineSettings engine_settings_from_config(std::string_view bundle_type, const Policy& policy = {});

// True when the policy switches updates off: no check, no download, no
// install; the update commands answer with the policy's text.
bool updates_switched_off(App& app);

// Worker thread: one check run (skipped while another runs, and with updates
// switched off). Needs
// UpdaterState registered; the engine comes from the app's state (see
// UpdateService) and a missing one fails the run.
void run_check(App& app, std::stop_token stop = {});

// Any thread: starts one check run in the background and returns at once.
void spawn_check(App& app);

// Setup step, after UpdaterState is registered: a run at once, then one 300
// seconds after each run ends, for the life of the process; never with
// updates switched off.
void start_update_schedule(App& app);

// Main-loop thread: takes the ready update, verifies it again, installs it and
// asks the main loop to restart into the new program with restart_arguments().
// Returns an error ("no_update_ready", the policy's text with updates
// switched off, or the failed step's text),
// or success once the restart is under way.
Result<void> install_ready(App& app);

// The arguments of the restart after an update: the start's own after the
// program path, less its korvane-ops:// links, so that a link (a one-time
// sign-in token, say) is not followed again after every update.
std::vector<std::string> restart_arguments(const std::vector<std::string>& args);

void handle_desktop_update_state(App& app, const nlohmann::json& args, Responder responder);
void handle_desktop_update_check(App& app, const nlohmann::json& args, Responder responder);
void handle_desktop_update_install(App& app, const nlohmann::json& args, Responder responder);

} // namespace kv
