// What the start knows before anything runs: the portal's addresses, the
// hidden-start flag, and the description object the main frame gets.
#pragma once

#include "base/result.hpp"
#include "url/url.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace kv {

// What the startup sequence hands to the setup step.
struct StartContext {
    url::Url portal_url;
    url::Url portal_origin;
    std::string portal_host;
    bool hidden = false;
    // The start was asked to remove every site's cookies, storage and caches first.
    bool clear_site_data = false;
};

// True when an argument after the program path equals "--hidden" exactly.
bool has_hidden_flag(const std::vector<std::string>& args);
// True when an argument equals "--quit" exactly: end the running copy.
bool has_quit_flag(const std::vector<std::string>& args);

inline constexpr const char* clear_site_data_argument = "--clear-site-data";
// True when an argument equals "--clear-site-data" exactly.
bool has_clear_site_data_flag(const std::vector<std::string>& args);

// Steps 1 to 4 of the start: portal addresses and the hidden-start flag.
Result<StartContext> make_start_context(const std::string& portal_url, const std::vector<std::string>& args);

// The text of the page-initialisation script that publishes the frozen
// description object.
std::string description_object_script();

// Quotes a text as a JavaScript string literal.
std::string js_quote(std::string_view text);

} // namespace kv
