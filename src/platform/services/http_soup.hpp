// The updater's HTTP client on libsoup 3: https only, the system's CA store
// with certificate and host-name checks, connect and idle time-outs, the
// page's proxy and its stored sign-in.
#pragma once

#include "app/policy.hpp"
#include "platform/services/proxy_credentials_libsecret.hpp"
#include "updater/http_client.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kv::platform {

struct SoupHttpOptions {
    // Test and demo builds only: a PEM file of the CA to trust instead of the
    // system store. Release builds never set it.
    std::optional<std::string> extra_ca_file;
    // The administrators' proxy; without one the desktop's (GIO's resolver),
    // as for the page.
    std::optional<ProxyPolicy> proxy = std::nullopt;
    // The credentials for a proxy that asks for them (those the page's proxy
    // sign-in kept); nullopt leaves its 407 unanswered.
    std::function<std::optional<ProxyCredentials>(const std::string& host, uint16_t port)> proxy_credentials = {};
};

std::shared_ptr<updater::HttpClient> make_soup_http_client(const SoupHttpOptions& options);

} // namespace kv::platform
