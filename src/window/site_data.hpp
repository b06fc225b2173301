// The way out of a broken session: remove what the web engine keeps of
// every site (cookies, storage, caches), then show the portal again.
#pragma once

#include "app/app.hpp"

#include <filesystem>
#include <functional>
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

// Main-loop thread: clears the site data, then runs `then`; after a failure
// too (its text goes to the log), so the program goes on.
void clear_site_data_then(App& app, std::function<void()> then);

// Main-loop thread, at start (the main window starts on the blank page):
// clears the site data, then loads `portal_url` in the main window.
void clear_site_data_then_load(App& app, std::string portal_url);

// Main-loop thread, in a running copy: takes the main window to the blank
// page and clears the site data only once the page it showed is gone, so
// that page cannot write its session back; then runs `then`.
void clear_site_data_behind_the_page(App& app, std::function<void()> then);

} // namespace kv
