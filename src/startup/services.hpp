// The platform services, installed in their fixed order at start.
#pragma once

#include "app/app.hpp"

namespace kv {

// Adds the eight services to the builder, in order.
void add_services(AppBuilder& builder, const Platform& platform);

// A service slot whose work lands with a later change; N keeps the slots
// apart in the lookup by type.
template<int N>
class PendingService final : public Service {
public:
    Result<ServiceStart> start(App&) override { return ServiceStart::Continue; }
};

} // namespace kv
