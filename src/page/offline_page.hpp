// The documents of the built-in pages: the offline page with the address it
// goes back to, the page shown for a refused certificate, and the one shown
// for a page that keeps crashing.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// The offline page naming the portal's host and going back to `target`
// (the program chooses it: a portal page, never text of a page's address).
std::string render_offline_page(std::string_view portal_host, std::string_view target);

// The page shown instead of a site whose certificate was refused; it names
// the host and offers no way to go on.
std::string render_untrusted_page(std::string_view host);

// The page shown instead of a page whose web process kept dying; its button
// loads `target` (the program chooses it, as for the offline page).
std::string render_crashed_page(std::string_view target);

// The same page for a site that wants a client certificate the computer
// does not have.
std::string render_certificate_missing_page(std::string_view host);

// Escapes text for HTML element content.
std::string html_escape(std::string_view text);

} // namespace kv
