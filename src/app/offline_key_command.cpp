// The offline key command. (placeholder until it lands)
#include "app/handlers.hpp"

namespace kv {

void handle_desktop_offline_key(App&, const CommandArgs&, Responder responder) { responder.reject("not_available"); }

} // namespace kv
