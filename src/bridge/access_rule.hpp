// The access rule for page calls: which document in which window may call
// which command. The window shell asks it before the dispatcher sees a call.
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

// Who calls: the window, the address its web view shows, and the address the
// calling top-level document gives for itself. The two addresses must agree,
// so a document cannot borrow another's address, and a call that crosses a
// navigation is refused.
struct PageCaller {
    std::string_view window_label;
    std::string_view view_url;
    std::string_view document_url;
};

// The decision for one call of `command`; an address that does not parse is
// refused.
AccessVerdict check_page_call(const PageCaller& caller, std::string_view command, const url::Url& portal_origin);

// True when `document` may use the bridge in the main window: built-in
// content, or an operator page of the portal origin.
bool is_bridge_document(const url::Url& document, const url::Url& portal_origin);

// The text a refused call is rejected with.
std::string access_refusal(std::string_view command);

} // namespace kv
