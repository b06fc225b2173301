// A proxy's user name and password in the desktop's secret store: one item
// per proxy, labelled "Korvane Ops Proxy", found by the proxy's host and
// port. Both the page's proxy sign-in and the updater read it; the password
// only ever travels between the store and the HTTP stack.
#pragma once

#include "base/result.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace kv::platform {

struct ProxyCredentials {
    std::string user;
    std::string password;
};

// The stored credentials for the proxy at host:port; nullopt when there are
// none or the store cannot be reached (then the user is asked). Safe to call
// from any thread.
std::optional<ProxyCredentials> stored_proxy_credentials(const std::string& host, uint16_t port);

// Replaces whatever is stored for host:port.
Result<void> store_proxy_credentials(const std::string& host, uint16_t port, const ProxyCredentials& credentials);

} // namespace kv::platform
