// The order of the platform services is part of the program's contract: the
// single-instance check must run before anything creates a window.
#include "startup/services.hpp"

#include "window/window_state_service.hpp"
#include "settings/autostart.hpp"
#include "settings/kv_store.hpp"
#include "app/config.hpp"
#include "links/deep_links.hpp"
#include "links/single_instance.hpp"
#include "autoupdate/update_service.hpp"

namespace kv {

void add_services(AppBuilder& builder, const Platform& platform, const Policy& policy)
{
    // 1. Single instance: a second start hands its arguments over and ends.
    builder.service(std::make_shared<SingleInstanceService>(handle_second_start));
    // 2. Deep links: registers the korvane-ops scheme and reports links.
    builder.service(std::make_shared<DeepLinkService>(std::vector { builtin_config().deep_link_scheme }));
    // 3. Window state: applies and saves .window-state.json.
    builder.service(std::make_shared<WindowStateService>());
    // 4. Key-value store: settings.json.
    builder.service(std::make_shared<KeyValueStoreService>());
    // 5. Autostart: the login start entry with "--hidden"; written or removed
    // now when the policy fixes it.
    builder.service(std::make_shared<AutostartService>(autostart_start_args, policy.autostart));
    // 6. Update engine: endpoint (or the policy's mirror) and public key from
    // the built-in configuration.
    builder.service(std::make_shared<UpdateService>(platform.http, policy));
}

} // namespace kv
