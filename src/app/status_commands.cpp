// The status and badge commands. (placeholder until it lands)
#include "app/handlers.hpp"

namespace kv {

void handle_desktop_status(App&, const CommandArgs&, Responder responder) { responder.reject("not_available"); }
void handle_desktop_badge(App&, const CommandArgs&, Responder responder) { responder.reject("not_available"); }

} // namespace kv
