// Routes allowed page calls to the command handlers.
#pragma once

#include "app/commands.hpp"

namespace kv {

void dispatch_command(App& app, const std::string& command, const nlohmann::json& args, Responder responder);

} // namespace kv
