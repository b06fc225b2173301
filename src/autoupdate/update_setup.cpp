// The updater as the rest of the program uses it: the setup step registers
// the update state and starts the schedule; the tray asks for checks and
// installs.
#include "autoupdate/update_setup.hpp"

#include "app/config.hpp"
#include "autoupdate/update_commands.hpp"
#include "updater/update_state.hpp"

namespace kv {

void setup_updates(App& app)
{
    // A second registration (there is none) would be refused and dropped.
    (void)app.state().manage<updater::UpdaterState>(builtin_config().version);
    start_update_schedule(app);
}

bool update_ready(App& app)
{
    auto* state = app.state_of<updater::UpdaterState>();
    return state && state->has_ready();
}

void spawn_update_check(App& app) { spawn_check(app); }

std::string install_ready_update(App& app)
{
    auto installed = install_ready(app);
    return installed ? std::string() : installed.error().message;
}

} // namespace kv
