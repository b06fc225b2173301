// The updater as the rest of the program uses it (placeholders until the
// updater is wired in).
#include "app/update_setup.hpp"

namespace kv {

void setup_updates(App&) { }
bool update_ready(App&) { return false; }
void spawn_update_check(App&) { }
std::string install_ready_update(App&) { return "no_update_ready"; }

} // namespace kv
