// The program's own pages and the tokens that open them.
#include "page/builtin_pages.hpp"

#include "page/navigation_policy.hpp"
#include "page/offline_page.hpp"

#include <array>
#include <cstdio>
#include <random>
#include <sys/random.h>

namespace kv {
namespace {

    // One row per kind of built-in page.
    struct KindInfo {
        BuiltinPageKind kind;
        std::string_view path;
    };
    // Each of the four kinds has one row. builtin_page_path scans this table, and find compares an
    // address's path with the row for the stored page's kind, so a token only opens the page of
    // the kind it was issued for.
    constexpr std::array kinds {
        KindInfo { BuiltinPageKind::Offline, "/index.html" },
        KindInfo { BuiltinPageKind::Untrusted, "/untrusted.html" },
        KindInfo { BuiltinPageKind::Crashed, "/crashed.html" },
        KindInfo { BuiltinPageKind::CertificateMissing, "/certificate.html" },
    };

    // This is the only query key a built-in address carries; find refuses a query with any other
    // key or with more than one pair.
    constexpr std::string_view token_parameter = "id";
    // Sixteen random bytes become a 32-character lower-case hex token.
    constexpr size_t token_bytes = 16;

    // Fills the bytes from getrandom in a loop, because one call may return fewer bytes than
    // asked; a zero or negative result stops the loop early.
    std::string new_token()
    {
        std::array<unsigned char, token_bytes> bytes {};
        size_t filled = 0;
        while (filled < bytes.size()) {
            ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
            if (got <= 0)
                break;
            filled += static_cast<size_t>(got);
        }
        // When getrandom came up short, every byte is drawn again from std::random_device, so any
        // partial fill is overwritten.
        if (filled < bytes.size()) {
            // No getrandom (a very old kernel): the library's own source.
            std::random_device device;
            for (auto& byte : bytes)
                byte = static_cast<unsigned char>(device());
        }
        std::string token;
        // Each byte becomes two hex digits, for example 0x0a as "0a"; the three-character buffer
        // holds them plus the terminator.
        for (unsigned char byte : bytes) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", byte);
            token += hex;
        }
        return token;
    }

    // The offline and the crashed page follow only a page of the portal in the
    // window; an address it would not keep falls back to the portal itself.
    bool is_portal_page(const url::Url& address, std::string_view portal_host)
    {
        // Only http or https addresses off the shell content host that the navigation policy keeps
        // in the app count, so a subject naming a built-in page or a foreign site leads back to
        // the portal URL.
        return (address.scheme() == "https" || address.scheme() == "http") && address.hostname() != shell_content_host
            && classify_navigation(address, portal_host) == NavigationVerdict::InApp;
    }

} // namespace

std::string_view builtin_page_path(BuiltinPageKind kind)
{
    for (auto const& info : kinds) {
        if (info.kind == kind)
            return info.path;
    }
    return {};
}

bool is_shell_content(const url::Url& address)
{
    return address.scheme() == shell_content_scheme;
}

BuiltinPages::BuiltinPages(std::string portal_host, std::string portal_url)
    : m_portal_host(std::move(portal_host))
    , m_portal_url(std::move(portal_url))
{
}

std::string BuiltinPages::open(const BuiltinPage& page)
{
    // The token is made outside the lock; only the deque update is serialized.
    std::string token = new_token();
    {
        std::lock_guard lock(m_mutex);
        m_pages.emplace_back(token, page);
        // Drops the oldest entries once more than kept_pages are held, so the 33rd open forgets
        // the first token and that address stops resolving.
        while (m_pages.size() > kept_pages)
            m_pages.pop_front();
    }
    // Gives an address such as <scheme>://<host>/crashed.html?id=<32 hex digits>.
    return std::string(shell_content_scheme) + "://" + std::string(shell_content_host)
        + std::string(builtin_page_path(page.kind)) + "?"
        + url::form_urlencoded_serialize({ { std::string(token_parameter), token } });
}

std::optional<BuiltinPage> BuiltinPages::find(const url::Url& address) const
{
    // Both the scheme and the host must be the shell content's, and the query must be exactly one
    // id pair.
    if (!is_shell_content(address) || address.hostname() != shell_content_host)
        return std::nullopt;
    auto pairs = url::form_urlencoded_parse(address.query().value_or(""));
    if (pairs.size() != 1 || pairs[0].first != token_parameter)
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    for (auto const& [token, page] : m_pages) {
        // Matching the path as well means a token opened for one kind is not accepted under
        // another kind's path.
        if (token == pairs[0].second && builtin_page_path(page.kind) == address.pathname())
            return page;
    }
    return std::nullopt;
}

bool BuiltinPages::opened(const url::Url& address) const
{
    return find(address).has_value();
}

std::optional<BuiltinPage> BuiltinPages::page_at(std::string_view address) const
{
    // An address that fails to parse names no page.
    auto url = url::Url::parse(address);
    if (!url)
        return std::nullopt;
    return find(*url);
}

std::optional<std::string> BuiltinPages::document(std::string_view address) const
{
    auto page = page_at(address);
    if (!page)
        return std::nullopt;
    return render(*page);
}

std::string BuiltinPages::way_back(const BuiltinPage& page) const
{
    // A subject that does not parse also falls back to the portal URL.
    auto target = url::Url::parse(page.subject);
    return target && is_portal_page(*target, m_portal_host) ? target->href() : m_portal_url;
}

std::string BuiltinPages::render(const BuiltinPage& page) const
{
    switch (page.kind) {
    case BuiltinPageKind::Offline:
        return render_offline_page(m_portal_host, way_back(page));
    case BuiltinPageKind::Untrusted:
        return render_untrusted_page(page.subject);
    case BuiltinPageKind::Crashed:
        return render_crashed_page(way_back(page));
    case BuiltinPageKind::CertificateMissing:
        return render_certificate_missing_page(page.subject);
    }
    // Reached only for a value outside the four enum cases, and gives an empty document.
    return {};
}

} // namespace kv
