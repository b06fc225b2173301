// The main window: its creation settings, close and focus behaviour, and
// bringing it forward.
#pragma once

#include "app/app.hpp"
#include "app/start_context.hpp"

namespace kv {

inline constexpr const char* main_window_label = "main";

WindowSpec main_window_spec(const StartContext& context);
// The navigation hook: in-app addresses proceed, everything else is
// cancelled. External addresses of the main frame go to the opener; those of
// a frame inside the page only when the user clicked in it, so embedded
// content cannot start desktop programs by itself.
NavigationDecision apply_navigation_policy(
    Opener& opener, const std::string& portal_host, const NavigationRequest& request);
Result<void> create_main_window(App& app, const StartContext& context);
void attach_main_window_handler(App& app);
// Un-minimises, shows and focuses the main window; does nothing without one.
void bring_main_window_forward(App& app);

} // namespace kv
