// Update state and the background update schedule, started by the setup step.
#include "app/update_setup.hpp"

namespace kv {

void setup_updates(App&)
{
    // The update state and schedule arrive with the updater.
}

} // namespace kv
