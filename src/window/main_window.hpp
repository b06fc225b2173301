// The main window: its creation settings, close and focus behaviour, and
// bringing it forward.
#pragma once

#include "app/app.hpp"
#include "app/start_context.hpp"
#include "page/builtin_pages.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

inline constexpr const char* main_window_label = "main";

WindowSpec main_window_spec(const StartContext& context);
// What the navigation hook judges a request by.
struct NavigationRules {
    std::string portal_host;
    std::vector<std::string> signin_hosts;
    // The built-in pages the program opened; null: none is ever reached.
    const BuiltinPages* builtin_pages = nullptr;
};
// The navigation hook: in-app and sign-in addresses proceed, everything else
// is cancelled. A built-in page proceeds only at an address the program
// opened, and never by a step through the history. External addresses of the
// main frame go to the opener; those of a frame inside the page only when
// the user clicked in it, so embedded content cannot start desktop programs
// by itself. A web address that the engine cannot yet say which frame goes
// to starts without being shown, until the frame is known.
NavigationDecision apply_navigation_policy(
    Opener& opener, const NavigationRules& rules, const NavigationRequest& request);
// The new-window hook: with a user gesture, a plain new window loads its
// address in `main` (in-app and sign-in addresses) or hands it to the opener;
// a pop-up to an in-app or sign-in address opens as a child window.
NewWindowDecision apply_new_window_policy(Opener& opener, Window* main, const std::string& portal_host,
    std::span<const std::string> signin_hosts, const NewWindowRequest& request);
// Patterns of the documents that do not get the description object: the
// sign-in hosts' pages, on any port. The patterns cannot name a port, so an
// entry on the portal's own host (or its bare domain) gets none: the
// portal's pages keep the object.
std::vector<std::string> description_object_exclusions(
    std::string_view portal_host, std::span<const std::string> signin_hosts);
// Creates the main window and the built-in pages it shows (a BuiltinPages
// record); without a tray host a window that would stay hidden is shown
// minimised.
Result<void> create_main_window(App& app, const StartContext& context);
// Close (hide with a tray host, minimise without one, or quit), focus, and
// the tray host going away while the window is hidden.
void attach_main_window_handler(App& app);
// Whether a tray icon can bring a hidden window back.
bool tray_host_present(App& app);
// Un-minimises, shows and focuses the main window; does nothing without one.
void bring_main_window_forward(App& app);

} // namespace kv
