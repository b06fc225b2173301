// The notification command. (placeholder until it lands)
#include "app/handlers.hpp"

namespace kv {

void handle_desktop_notify(App&, const CommandArgs&, Responder responder) { responder.reject("not_available"); }

} // namespace kv
