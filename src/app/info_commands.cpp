// The info and external-open commands. (placeholder until it lands)
#include "app/handlers.hpp"

namespace kv {

void handle_desktop_info(App&, const CommandArgs&, Responder responder) { responder.reject("not_available"); }
void handle_desktop_open_external(App&, const CommandArgs&, Responder responder) { responder.reject("not_available"); }

} // namespace kv
