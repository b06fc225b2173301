// The access rule for page calls: which document in which window may call
// which command. The bridge's entry asks it before anything else.
#pragma once

#include "url/url.hpp"

#include <array>
#include <string>
#include <string_view>

namespace kv {

namespace access {

// Only the main window's documents reach the bridge at all.
inline constexpr std::string_view window_label = "main";
// Remote documents must be https on the portal host and port, with one of
// these paths; an entry ending in "/" is a prefix, any other is the whole path.
inline constexpr std::string_view remote_scheme = "https";
inline constexpr std::array<std::string_view, 4> operator_paths { "/operator", "/operator/", "/en/operator", "/en/operator/" };

// The name under which page notification permission requests are refused.
// It is not a page command: nothing can grant it.
inline constexpr std::string_view notification_permission_command = "notification_request_permission";

} // namespace access

enum class AccessVerdict { Allowed, Refused };

// Who calls: the window, the address its web view last committed, and the
// address the calling top-level document was committed at. Both are judged,
// never the address a page shows now: history.pushState and replaceState
// change that without loading anything. While a navigation is under way the
// view's committed address is still the shown document's, so its calls keep
// working until the next document commits.
struct PageCaller {
    std::string_view window_label;
    std::string_view view_committed_url;
    std::string_view document_committed_url;
};

// The decision for one call of `command`; an address that does not parse is
// refused.
AccessVerdict check_page_call(const PageCaller& caller, std::string_view command, const url::Url& portal_origin);

// True when `document` may use the bridge in the main window: an operator
// page of the portal origin (never built-in content).
bool is_bridge_document(const url::Url& document, const url::Url& portal_origin);

} // namespace kv
