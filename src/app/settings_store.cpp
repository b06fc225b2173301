// Placeholder until the settings store lands.
#include "app/settings_store.hpp"

namespace kv {

bool read_close_action_quit(App&) { return false; }
void write_close_action(App&, bool) { }

} // namespace kv
