// Which addresses belong inside the main window: the policy tables and the
// pure function that evaluates them for every navigation of the web view.
#pragma once

#include "app/policy.hpp"
#include "url/url.hpp"

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The window shell serves the built-in content under
// kvops-app://app.kvops.invalid/ (".invalid" can never resolve to a real site).
inline constexpr std::string_view shell_content_scheme = "kvops-app";
inline constexpr std::string_view shell_content_host = "app.kvops.invalid";

enum class NavigationVerdict {
    InApp, // proceeds in the main web view
    External, // cancelled and handed to the desktop's default handler
    Blocked, // cancelled, nothing else happens
    SignIn, // an identity provider's page: proceeds, but the access rule never admits it
};

namespace navigation {

// Portal paths that stay in the window. An entry ending in "/" is a prefix;
// any other entry is a whole path name, alone or followed by "/".
inline constexpr std::array<std::string_view, 9> in_app_paths {
    "/operator", "/login", "/auth/", "/__/auth/", "/api/",
    "/reset-password", "/forgot-password", "/profile/security", "/_next/",
};
// Portal paths opened in the desktop browser; plain prefixes of the unchanged path.
inline constexpr std::array<std::string_view, 2> external_path_prefixes { "/auth/desktop", "/api/auth/idp/" };
// Removed in front of a path for the in-app path test only.
inline constexpr std::string_view language_prefix = "/en";
inline constexpr std::array<std::string_view, 5> in_app_schemes {
    "about", "data", "blob", "asset", shell_content_scheme,
};
inline constexpr std::array<std::string_view, 3> external_schemes { "tel", "sms", "mailto" };
// The only hosts reachable over plain http.
inline constexpr std::array<std::string_view, 2> loopback_hosts { "localhost", "127.0.0.1" };

} // namespace navigation

// The verdict for a parsed absolute URL. portal_host is the host the main
// window was opened for; comparisons are exact on the parsed URL (the port
// is not part of the host). An https address whose host (with ":port" when
// it is not 443) equals one of signin_hosts is SignIn unless it is the portal.
NavigationVerdict classify_navigation(
    const kv::url::Url& url, std::string_view portal_host, std::span<const std::string> signin_hosts = {});

// The sign-in host list of the build setting: entries separated by ";",
// "," or white space, in lower case, empty ones dropped.
std::vector<std::string> parse_signin_hosts(std::string_view list);

// The sign-in hosts in force: the build's list, then the policy's additions
// (each host once, with the first place it comes from).
std::vector<InForce<std::string>> signin_hosts_in_force(
    std::string_view built_in_list, std::span<const std::string> from_policy);

// What becomes of a page's request to open a new window.
enum class NewWindowKind {
    Plain, // target="_blank", a modified click, window.open without features
    PopUp, // window.open with window features (no toolbar)
};
enum class NewWindowAction {
    Nothing,
    LoadInMain, // the address loads in the main window instead
    OpenExternal, // the address goes to the desktop's default handler
    OpenPopUp, // a small child window of the main window shows it
};
enum class UserGesture { No, Yes };

NewWindowAction decide_new_window(const kv::url::Url& url, std::string_view portal_host,
    std::span<const std::string> signin_hosts, NewWindowKind kind, UserGesture gesture);
std::string_view to_string(NewWindowAction action);

// Whether a URL's host (without port) is the portal's: the portal host, or
// for the portal this program was built for also its bare domain.
bool is_portal_host(std::string_view host, std::string_view portal_host);

// The in-app path test on a URL path, language prefix included.
bool is_in_app_path(std::string_view path);

// The host of the portal URL the program was built with.
std::string builtin_portal_host();
// A host without its leading "www." label.
std::string_view portal_domain(std::string_view host);

std::string_view to_string(NavigationVerdict verdict);

} // namespace kv
