// The main window's page after the computer slept and after the network
// changed: the offline page tries again at once instead of waiting for its
// own check, and a portal page that slept long enough is loaded afresh, so a
// window left open for days does not show stale data after a night's sleep.
#pragma once

#include "app/app.hpp"
#include "app/start_context.hpp"
#include "page/builtin_pages.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace kv {

// What the main window shows, as far as these rules care.
enum class ShownPageKind {
    Portal, // an in-app page of the portal
    Offline, // the built-in offline page
    Other, // anything else: another built-in page, a sign-in page, nothing yet
};
struct ShownPage {
    ShownPageKind kind = ShownPageKind::Other;
    // Offline: the address its retry loads, the one the program gave it.
    std::string retry_address;
};
// `pages`: the built-in pages the program opened (null: none).
ShownPage classify_shown_page(std::string_view address, const BuiltinPages* pages, std::string_view portal_host);

enum class ResumeAction { Nothing, RetryOffline, ReloadPortal };
// After a resume: the offline page tries again whatever the sleep's length;
// a portal page is reloaded when the sleep lasted at least `threshold` (zero:
// after every resume).
ResumeAction action_after_resume(ShownPageKind shown, std::chrono::seconds slept, std::chrono::seconds threshold);

// Setup, once: follows resumes and network changes for the main window. A
// hidden window is reloaded the same way and stays hidden.
void revive_page_after_sleep_and_network_changes(App& app, const StartContext& context);

} // namespace kv
