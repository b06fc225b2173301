// The platform services, installed in their fixed order at start.
#pragma once

#include "app/app.hpp"

namespace kv {

// Adds the services to the builder, in order. Notifications and the opener
// need no service: their adapters in Platform are ready before any starts.
void add_services(AppBuilder& builder, const Platform& platform);

} // namespace kv
