// The built-in offline page, filled in with the portal's host and URL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv {

// The page as served at /index.html of the built-in content.
std::string render_offline_page(std::string_view portal_host, std::string_view portal_url);

// True only for the built-in documents: the shell content scheme, the shell
// content host and the path "/index.html" or "/untrusted.html" (any query, as
// the pages take their target or host from it). Everything else there is
// "not found".
bool is_builtin_page_address(std::string_view address);
// The page shown instead of a site whose certificate was refused; it names
// the host and offers no way to go on.
std::string render_untrusted_page(std::string_view host);

// The built-in content at `address` (a shell content address: path and
// query count), or nothing when there is no such page.
std::optional<std::string> builtin_page(std::string_view address, std::string_view portal_host, std::string_view portal_url);

// Escapes text for HTML element content.
std::string html_escape(std::string_view text);

} // namespace kv
