// The handlers of the ten page commands. Each settles its responder exactly
// once (a successful update install restarts the program instead).
#pragma once

#include "bridge/command_args.hpp"
#include "app/commands.hpp"

namespace kv {

void handle_desktop_info(App& app, const CommandArgs& args, Responder responder);
void handle_desktop_status(App& app, const CommandArgs& args, Responder responder);
void handle_desktop_badge(App& app, const CommandArgs& args, Responder responder);
void handle_desktop_notify(App& app, const CommandArgs& args, Responder responder);
void handle_desktop_settings_set(App& app, const CommandArgs& args, Responder responder);
void handle_desktop_offline_key(App& app, const CommandArgs& args, Responder responder);
void handle_desktop_open_external(App& app, const CommandArgs& args, Responder responder);

} // namespace kv
