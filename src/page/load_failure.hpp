// What the main window shows when a page load fails: the built-in offline
// page when the portal is out of reach, a built-in "not trusted" page when
// its certificate is refused, and otherwise whatever the engine does.
#pragma once

#include "page/builtin_pages.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kv {

enum class LoadFailureKind {
    Offline, // the network did not carry the request: no route, no name, no answer
    Untrusted, // the server's certificate was refused
    Other, // cancelled, interrupted by a policy or download, or anything else
};

// Error domains and codes as the engine reports them (GLib's error quarks
// and their enums; the adapter checks that these numbers match its headers).
namespace load_error {
inline constexpr std::string_view io_domain = "g-io-error-quark";
inline constexpr std::string_view resolver_domain = "g-resolver-error-quark";
inline constexpr std::string_view tls_domain = "g-tls-error-quark";
inline constexpr std::string_view network_domain = "WebKitNetworkError";
inline constexpr int io_timed_out = 24;
inline constexpr int io_host_not_found = 28;
inline constexpr int io_host_unreachable = 37;
inline constexpr int io_network_unreachable = 38;
inline constexpr int io_connection_refused = 39;
inline constexpr int io_proxy_failed = 40;
inline constexpr int io_connection_closed = 44;
inline constexpr int io_not_connected = 45;
inline constexpr int tls_bad_certificate = 2;
inline constexpr int network_transport = 300;
} // namespace load_error

LoadFailureKind classify_load_error(std::string_view domain, int code);

// The built-in page the main window shows instead of a failed main-frame
// load of `failed_url`, or nothing to leave the failure as it is. Only in-app
// web addresses are replaced: the built-in pages themselves never are.
std::optional<BuiltinPage> load_failure_page(
    std::string_view failed_url, std::string_view domain, int code, std::string_view portal_host);

// The page the main window shows instead of an in-app load of `url` whose
// server wants a client certificate that the computer does not have.
std::optional<BuiltinPage> certificate_missing_page(std::string_view url, std::string_view portal_host);

} // namespace kv
