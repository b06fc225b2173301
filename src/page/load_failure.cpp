// What the main window shows when a page load fails.
#include "page/load_failure.hpp"

#include "page/navigation_policy.hpp"

#include <array>

namespace kv {
namespace {

// One row of error_rules; a code of nullopt matches every code of its domain.
struct ErrorRule {
    std::string_view domain;
    std::optional<int> code; // nothing: every code of the domain
    LoadFailureKind kind;
};

using namespace load_error;

// Only errors that say the network failed count as offline; a cancelled
// load (a newer navigation, a stop, a download, the navigation policy) must
// never replace the page.
constexpr std::array error_rules {
    ErrorRule { resolver_domain, std::nullopt, LoadFailureKind::Offline },
    ErrorRule { io_domain, io_timed_out, LoadFailureKind::Offline },
    ErrorRule { io_domain, io_host_not_found, LoadFailureKind::Offline },
    ErrorRule { io_domain, io_host_unreachable, LoadFailureKind::Offline },
    ErrorRule { io_domain, io_network_unreachable, LoadFailureKind::Offline },
    ErrorRule { io_domain, io_connection_refused, LoadFailureKind::Offline },
    ErrorRule { io_domain, io_proxy_failed, LoadFailureKind::Offline },
    ErrorRule { io_domain, io_connection_closed, LoadFailureKind::Offline },
    ErrorRule { io_domain, io_not_connected, LoadFailureKind::Offline },
    ErrorRule { network_domain, network_transport, LoadFailureKind::Offline },
    ErrorRule { tls_domain, std::nullopt, LoadFailureKind::Untrusted },
};

} // namespace

// Rules are tried in table order and the first match wins; the domain must match exactly.
// ("g-io-error-quark", io_timed_out) gives Offline, an io code not in the table gives Other, and
// any TLS code gives Untrusted.
LoadFailureKind classify_load_error(std::string_view domain, int code)
{
    for (auto const& rule : error_rules) {
        if (rule.domain == domain && (!rule.code || *rule.code == code))
            return rule.kind;
    }
    return LoadFailureKind::Other;
}

namespace {

// Only http and https addresses whose verdict is InApp qualify; built-in content uses its own
// scheme, so its pages never get replaced. No sign-in hosts are passed, so sign-in pages never
// qualify either.
std::optional<url::Url> in_app_web_address(std::string_view address, std::string_view portal_host)
{
    auto url = url::Url::parse(address);
    if (!url || (url->scheme() != "https" && url->scheme() != "http"))
        return std::nullopt;
    if (classify_navigation(*url, portal_host) != NavigationVerdict::InApp)
        return std::nullopt;
    return url;
}

} // namespace

std::optional<BuiltinPage> certificate_missing_page(std::string_view url, std::string_view portal_host)
{
    auto address = in_app_web_address(url, portal_host);
    if (!address)
        return std::nullopt;
    return BuiltinPage { BuiltinPageKind::CertificateMissing, address->hostname() };
}

std::optional<BuiltinPage> load_failure_page(
    std::string_view failed_url, std::string_view domain, int code, std::string_view portal_host)
{
    auto url = in_app_web_address(failed_url, portal_host);
    if (!url)
        return std::nullopt;
    // Offline carries the full address so the page can go back to it; Untrusted only names the
    // host.
    switch (classify_load_error(domain, code)) {
    case LoadFailureKind::Offline:
        return BuiltinPage { BuiltinPageKind::Offline, url->href() };
    case LoadFailureKind::Untrusted:
        return BuiltinPage { BuiltinPageKind::Untrusted, url->hostname() };
    case LoadFailureKind::Other:
        break;
    }
    return std::nullopt;
}

} // namespace kv
