// Routes allowed page calls to the command handlers.
#pragma once

#include "app/commands.hpp"

#include <string_view>

namespace kv {

// True for the ten desktop_ command names.
bool is_page_command(std::string_view name);

// Main-loop thread: reads the arguments, runs the handler; unknown names are
// refused like calls the access rule refuses.
void dispatch_command(App& app, const std::string& command, const nlohmann::json& args, Responder responder);

} // namespace kv
