// The built-in offline page, filled in with the portal's host and URL.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// The page as served at /index.html of the built-in content.
std::string render_offline_page(std::string_view portal_host, std::string_view portal_url);

// Escapes text for HTML element content.
std::string html_escape(std::string_view text);

} // namespace kv
