// The update engine service.
#include "autoupdate/update_service.hpp"

#include "autoupdate/update_commands.hpp"
#include "base/workers.hpp"

namespace kv {

Result<ServiceStart> UpdateService::start(App& app)
{
    KV_TRY(app.state().manage<updater::UpdateEngine>(
        engine_settings_from_config(app.process().bundle_type, m_policy), m_http));
    // Registers Workers only when the state holds none yet, so an existing instance is kept and
    // reused.
    if (!app.state_of<Workers>())
        KV_TRY(app.state().manage<Workers>());
    return ServiceStart::Continue;
}

void UpdateService::exit_work(App& app)
{
    // Shutdown asks each task, the schedule and any running check, to stop, then joins their
    // threads.
    if (auto* workers = app.state_of<Workers>())
        workers->shutdown();
}

} // namespace kv
