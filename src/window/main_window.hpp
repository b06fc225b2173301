// The main window: its creation settings, close and focus behaviour, and
// bringing it forward.
#pragma once

#include "app/app.hpp"
#include "app/start_context.hpp"

namespace kv {

inline constexpr const char* main_window_label = "main";

WindowSpec main_window_spec(const StartContext& context);
// The navigation hook: in-app addresses proceed, external ones go to the
// opener, everything else is cancelled.
NavigationDecision apply_navigation_policy(Opener& opener, const std::string& portal_host, const std::string& target);
// Creates the main window; without a tray host a window that would stay
// hidden is shown minimised.
Result<void> create_main_window(App& app, const StartContext& context);
// Close (hide with a tray host, minimise without one, or quit), focus, and
// the tray host going away while the window is hidden.
void attach_main_window_handler(App& app);
// Whether a tray icon can bring a hidden window back.
bool tray_host_present(App& app);
// Un-minimises, shows and focuses the main window; does nothing without one.
void bring_main_window_forward(App& app);

} // namespace kv
