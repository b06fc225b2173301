// The platform services, installed in their fixed order at start.
#pragma once

#include "app/app.hpp"
#include "app/policy.hpp"

namespace kv {

// Adds the services to the builder, in order; the autostart and update
// services follow the policy of this run. Notifications and the opener need
// no service: their adapters in Platform are ready before any starts.
void add_services(AppBuilder& builder, const Platform& platform, const Policy& policy = {});

} // namespace kv
