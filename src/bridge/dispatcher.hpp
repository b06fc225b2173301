// The bridge's one entry for page calls: the access rule, the arguments,
// the command table, the handler.
#pragma once

#include "app/commands.hpp"

#include <string_view>

namespace kv {

// True for the ten desktop_ command names.
bool is_page_command(std::string_view name);

// Main-loop thread: one call as the shell received it. A call the access
// rule refuses is rejected with the refusal text; then the arguments are
// read and the command's handler settles the call.
void handle_page_call(App& app, const PageCall& call, Responder responder);

// Main-loop thread: the command table alone, for a call already let
// through: reads the arguments, runs the handler; unknown names are refused
// like calls the access rule refuses.
void dispatch_command(App& app, const std::string& command, const nlohmann::json& args, Responder responder);

} // namespace kv
