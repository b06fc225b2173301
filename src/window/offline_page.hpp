// The built-in offline page, filled in with the portal's host and URL.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// The page as served at /index.html of the built-in content.
std::string render_offline_page(std::string_view portal_host, std::string_view portal_url);

// True only for the one built-in document: the shell content scheme, the
// shell content host and the path "/index.html" (any query, as the offline
// page takes its target from it). Everything else there is "not found".
bool is_builtin_page_address(std::string_view address);

// Escapes text for HTML element content.
std::string html_escape(std::string_view text);

} // namespace kv
