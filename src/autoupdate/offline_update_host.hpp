// The update host of automation runs: offers nothing. Every request is
// answered "204 No Content" without touching the network, so the update
// commands answer as if no update were ready, and nothing is ever installed
// from a test session.
#pragma once

#include "updater/http_client.hpp"

#include <memory>

namespace kv {

std::shared_ptr<updater::HttpClient> make_offline_update_host();

} // namespace kv
