// The way out of a broken session: remove what the web engine keeps of
// every site (cookies, storage, caches), then show the portal again.
#pragma once

#include "app/app.hpp"

#include <filesystem>
#include <string>

namespace kv {

// Where the main window starts while a start clears the site data, so that no
// request to the portal carries the old session.
inline constexpr const char* blank_page = "about:blank";

// The program's data directory, where the web engine keeps the session:
// cookies in "cookies.sqlite", web storage, and its cache in "cache".
std::optional<std::filesystem::path> session_directory();
inline constexpr const char* cookie_file_name = "cookies.sqlite";
inline constexpr const char* web_cache_directory_name = "cache";

// Makes the data directory 0700 and the cookie file 0600 whatever the umask,
// creating them when missing; returns the cookie file. The engine's own
// database files beside it take the cookie file's mode.
Result<std::filesystem::path> prepare_cookie_file();

// Main-loop thread: clears the site data, then loads `portal_url` in the main
// window; after a failure too (its text goes to the log), so the portal shows.
void clear_site_data_then_load(App& app, std::string portal_url);

} // namespace kv
