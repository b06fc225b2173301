// Placeholder until the autostart service lands.
#include "app/autostart.hpp"

namespace kv {

Result<bool> autostart_is_enabled(App&) { return false; }
Result<void> autostart_enable(App&) { return fail("not_available"); }
Result<void> autostart_disable(App&) { return {}; }

} // namespace kv
