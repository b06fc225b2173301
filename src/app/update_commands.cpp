// The three update page commands (placeholders until the updater lands).
#include "app/update_commands.hpp"

namespace kv {

void handle_desktop_update_state(App&, const nlohmann::json&, Responder responder) { responder.reject("not_available"); }
void handle_desktop_update_check(App&, const nlohmann::json&, Responder responder) { responder.reject("not_available"); }
void handle_desktop_update_install(App&, const nlohmann::json&, Responder responder) { responder.reject("no_update_ready"); }

} // namespace kv
