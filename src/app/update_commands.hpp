// The three update page commands.
#pragma once

#include "app/commands.hpp"

namespace kv {

void handle_desktop_update_state(App& app, const nlohmann::json& args, Responder responder);
void handle_desktop_update_check(App& app, const nlohmann::json& args, Responder responder);
void handle_desktop_update_install(App& app, const nlohmann::json& args, Responder responder);

} // namespace kv
