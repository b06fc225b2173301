// Which failed loads the main window replaces with a built-in page.
#include "page/load_failure.hpp"

#include "url/url.hpp"
#include "page/navigation_policy.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

using namespace load_error;

// Only a failed load of an in-app portal address is replaced with a built-in page. Network-level
// failures give the offline page, which carries the failed address. TLS failures give the
// untrusted page, which names only the portal host. Cancellations, policy and download
// interruptions, other hosts, portal paths outside the app, the built-in page's own address, and
// data or unparsable addresses give no page.
TEST(LoadFailure, OnlyNetworkFailuresAndRefusedCertificatesReplaceThePage)
{
    // The same host is passed to load_failure_page, so the portal addresses below count as in-app
    // for it.
    const std::string host = builtin_portal_host();
    const std::string portal = "https://" + host + "/operator/flights?day=1";
    // The offline page keeps the full failed address, with its path and query.
    const BuiltinPage offline { BuiltinPageKind::Offline, portal };
    // The untrusted page gets the bare host, not the address that failed.
    const BuiltinPage untrusted { BuiltinPageKind::Untrusted, host };
    struct Case {
        const char* name;
        std::string url;
        std::string_view domain;
        int code;
        // std::nullopt means no built-in page replaces the failed load.
        std::optional<BuiltinPage> expected;
    } const cases[] = {
        { "name not resolved", portal, resolver_domain, 0, offline },
        { "resolver temporary failure", portal, resolver_domain, 1, offline },
        { "connection refused", portal, io_domain, io_connection_refused, offline },
        { "timed out", portal, io_domain, io_timed_out, offline },
        { "network unreachable", portal, io_domain, io_network_unreachable, offline },
        { "connection closed", portal, io_domain, io_connection_closed, offline },
        { "engine transport error", portal, network_domain, network_transport, offline },
        { "certificate refused", portal, tls_domain, tls_bad_certificate, untrusted },
        { "other TLS failure", portal, tls_domain, 5, untrusted },
        { "load cancelled", portal, network_domain, 302, std::nullopt },
        { "interrupted by policy or download", portal, "WebKitPolicyError", 102, std::nullopt },
        { "download error", portal, "WebKitDownloadError", 400, std::nullopt },
        { "I/O cancelled", portal, io_domain, 19, std::nullopt },
        { "engine's unknown failure", portal, network_domain, 399, std::nullopt },
        { "other host", "https://elsewhere.example/operator", io_domain, io_connection_refused, std::nullopt },
        { "portal path outside the app", "https://" + host + "/shop", io_domain, io_connection_refused, std::nullopt },
        { "built-in page itself", "kvops-app://app.kvops.invalid/index.html?id=0123", io_domain, io_connection_refused,
            std::nullopt },
        { "data address", "data:text/html,x", resolver_domain, 0, std::nullopt },
        { "not an address", "::", resolver_domain, 0, std::nullopt },
    };
    // The case name labels the failing row in the output.
    for (auto const& c : cases)
        EXPECT_EQ(load_failure_page(c.url, c.domain, c.code, host), c.expected) << c.name;
}

} // namespace
} // namespace kv
