// Evaluates the navigation policy tables for one URL.
#include "page/navigation_policy.hpp"

#include "build_config.hpp"

#include <algorithm>

namespace kv {

namespace {

template <size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view value)
{
    return std::find(table.begin(), table.end(), value) != table.end();
}

bool matches_path_entry(std::string_view path, std::string_view entry)
{
    if (entry.ends_with('/')) {
        return path.starts_with(entry);
    }
    return path == entry || (path.starts_with(entry) && path.size() > entry.size() && path[entry.size()] == '/');
}

} // namespace

bool is_portal_host(std::string_view host, std::string_view portal_host)
{
    if (host == portal_host) {
        return true;
    }
    // The bare domain counts only for the portal this program was built for.
    const std::string builtin = builtin_portal_host();
    return portal_host == builtin && host == portal_domain(builtin);
}

bool is_in_app_path(std::string_view path)
{
    // 1. Drop the language prefix when it is a whole first segment.
    std::string_view tested = path;
    if (path.starts_with(navigation::language_prefix)) {
        const std::string_view rest = path.substr(navigation::language_prefix.size());
        if (rest.empty()) {
            tested = "/";
        } else if (rest.front() == '/') {
            tested = rest;
        }
    }
    // 2-3. The first matching entry passes; "/" matches none.
    return std::any_of(navigation::in_app_paths.begin(), navigation::in_app_paths.end(),
                       [&](std::string_view entry) { return matches_path_entry(tested, entry); });
}

NavigationVerdict classify_navigation(
    const kv::url::Url& url, std::string_view portal_host, std::span<const std::string> signin_hosts)
{
    const std::string host = url.hostname();
    const std::string& scheme = url.scheme();

    // 1. Scheme.
    if (contains(navigation::in_app_schemes, scheme)) {
        return NavigationVerdict::InApp;
    }
    if (contains(navigation::external_schemes, scheme)) {
        return NavigationVerdict::External;
    }
    if (scheme == "http") {
        if (!contains(navigation::loopback_hosts, host)) {
            return NavigationVerdict::External;
        }
    } else if (scheme != "https") {
        return NavigationVerdict::Blocked;
    }

    // 2-3. Portal paths; the external prefixes look at the unchanged path.
    const bool portal = is_portal_host(host, portal_host);
    if (portal) {
        const std::string path = url.pathname();
        for (std::string_view prefix : navigation::external_path_prefixes) {
            if (path.starts_with(prefix)) {
                return NavigationVerdict::External;
            }
        }
        if (is_in_app_path(path)) {
            return NavigationVerdict::InApp;
        }
    }

    // An identity provider's sign-in pages stay in the window, so that the
    // sign-in ends back in the portal with its cookies; over https only, and
    // the port is part of the entry.
    if (!portal && scheme == "https" && !host.empty()) {
        const std::string host_port = url.host();
        if (std::find(signin_hosts.begin(), signin_hosts.end(), host_port) != signin_hosts.end()) {
            return NavigationVerdict::SignIn;
        }
    }

    // 4. The built-in content host, else the rest of the web.
    return host == shell_content_host ? NavigationVerdict::InApp : NavigationVerdict::External;
}

std::vector<std::string> parse_signin_hosts(std::string_view list)
{
    std::vector<std::string> hosts;
    std::string entry;
    auto flush = [&] {
        if (!entry.empty()) {
            hosts.push_back(std::move(entry));
        }
        entry.clear();
    };
    for (char c : list) {
        if (c == ';' || c == ',' || c == ' ' || c == '\t' || c == '\n') {
            flush();
        } else {
            entry.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        }
    }
    flush();
    return hosts;
}

std::vector<InForce<std::string>> signin_hosts_in_force(
    std::string_view built_in_list, std::span<const std::string> from_policy)
{
    std::vector<InForce<std::string>> hosts;
    auto add = [&](const std::string& host, ValueSource source) {
        bool known = std::any_of(hosts.begin(), hosts.end(), [&](const auto& entry) { return entry.value == host; });
        if (!known)
            hosts.push_back({ host, source });
    };
    for (const std::string& host : parse_signin_hosts(built_in_list))
        add(host, ValueSource::BuiltIn);
    for (const std::string& host : from_policy)
        add(host, ValueSource::PolicyFile);
    return hosts;
}

NewWindowAction decide_new_window(const kv::url::Url& url, std::string_view portal_host,
    std::span<const std::string> signin_hosts, NewWindowKind kind, UserGesture gesture)
{
    // Scripts do not open windows by themselves.
    if (gesture == UserGesture::No) {
        return NewWindowAction::Nothing;
    }
    const NavigationVerdict verdict = classify_navigation(url, portal_host, signin_hosts);
    // A web page of the portal (or a sign-in host); the built-in content's
    // host never resolves and is none.
    const bool web = (url.scheme() == "https" || url.scheme() == "http") && url.hostname() != shell_content_host;
    switch (verdict) {
    case NavigationVerdict::InApp:
    case NavigationVerdict::SignIn:
        // A pop-up shows a portal page, a sign-in page, or starts blank and
        // is pointed at its address afterwards; data:, blob: and built-in
        // content never get a window. A plain window with no web address
        // would only blank the portal.
        if (kind == NewWindowKind::PopUp) {
            const bool blank = url.scheme() == "about" && url.pathname() == "blank";
            return web || blank ? NewWindowAction::OpenPopUp : NewWindowAction::Nothing;
        }
        return web ? NewWindowAction::LoadInMain : NewWindowAction::Nothing;
    case NavigationVerdict::External:
        return NewWindowAction::OpenExternal;
    case NavigationVerdict::Blocked:
        break;
    }
    return NewWindowAction::Nothing;
}

std::string_view to_string(NewWindowAction action)
{
    switch (action) {
    case NewWindowAction::Nothing:
        return "Nothing";
    case NewWindowAction::LoadInMain:
        return "LoadInMain";
    case NewWindowAction::OpenExternal:
        return "OpenExternal";
    case NewWindowAction::OpenPopUp:
        return "OpenPopUp";
    }
    return "Nothing";
}

std::string builtin_portal_host()
{
    static const std::string host = [] {
        const std::optional<kv::url::Url> url = kv::url::Url::parse(kv::build::portal_url);
        return url ? url->hostname() : std::string();
    }();
    return host;
}

std::string_view portal_domain(std::string_view host)
{
    if (host.starts_with("www.")) {
        host.remove_prefix(4);
    }
    return host;
}

std::string_view to_string(NavigationVerdict verdict)
{
    switch (verdict) {
    case NavigationVerdict::InApp:
        return "InApp";
    case NavigationVerdict::External:
        return "External";
    case NavigationVerdict::Blocked:
        return "Blocked";
    case NavigationVerdict::SignIn:
        return "SignIn";
    }
    return "Blocked";
}

} // namespace kv
