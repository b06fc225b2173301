// The administrators' network keys where WebKit takes them: the proxy of the
// web context, and the hosts the network process may use Kerberos with.
#pragma once

#include "app/policy.hpp"

#include <webkit2/webkit2.h>

namespace kv::platform {

// Sets the network process's Negotiate allowlist from the policy alone (a
// value inherited from the environment is replaced). Call before the web
// context exists: the network process takes its environment at its start.
void set_negotiate_allowlist(const Policy& policy);

// The policy's proxy for every load of `context`; without one WebKit keeps
// following the desktop's settings.
void apply_proxy_policy(WebKitWebContext* context, const Policy& policy);

} // namespace kv::platform
