// The updater's HTTP client on libsoup 3: https only, the system's CA store
// with certificate and host-name checks, connect and idle time-outs.
#pragma once

#include "updater/http_client.hpp"

#include <memory>
#include <optional>
#include <string>

namespace kv::platform {

struct SoupHttpOptions {
    // Test and demo builds only: a PEM file of the CA to trust instead of the
    // system store. Release builds never set it.
    std::optional<std::string> extra_ca_file;
};

std::shared_ptr<updater::HttpClient> make_soup_http_client(const SoupHttpOptions& options);

} // namespace kv::platform
