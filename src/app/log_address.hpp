// How an address appears in the program's log: without what could be a
// secret of the user (a sign-in link's token, a query, a fragment, a user
// name or password). Every log line that names an address goes through it.
#pragma once

#include "url/url.hpp"

#include <string>
#include <string_view>

namespace kv {

// Scheme, host (with its port) and path. The token of "/auth/link/<token>"
// becomes "…"; an address without a host keeps only its scheme ("mailto:…",
// "data:…"), except about: pages, whose name is no secret.
std::string address_for_log(const url::Url& address);
// The same for an address as text; "(no address)" when it does not parse.
std::string address_for_log(std::string_view address);

} // namespace kv
