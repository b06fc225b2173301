// The tray icon and its menu: built once by the setup step, then the menu
// handler acts on the item the user chose.
#pragma once

#include "app/app.hpp"

#include <functional>
#include <string>

namespace kv {

inline constexpr const char* tray_id = "main";

// The operations the menu reaches outside the tray; the program's own by
// default, replaceable where a test needs a failure the real ones cannot show.
struct TrayOperations {
    std::function<bool(App&)> read_close_action_quit;
    std::function<void(App&, bool quit)> write_close_action;
    std::function<Result<bool>(App&)> autostart_is_enabled;
    std::function<Result<void>(App&)> autostart_enable;
    std::function<Result<void>(App&)> autostart_disable;
    std::function<bool(App&)> update_ready;
    std::function<std::string(App&)> install_ready_update;
    std::function<void(App&)> spawn_update_check;
};
TrayOperations default_tray_operations();

// Main-loop thread: builds the icon and its menu and keeps the handles of the
// four changing items in Shell.tray. Fails when the icon cannot be made.
Result<void> setup_tray(App& app);
Result<void> setup_tray(App& app, TrayOperations operations);

// Main-loop thread: acts on the chosen menu item; unknown ids do nothing.
void handle_tray_menu(App& app, const TrayOperations& operations, const std::string& id);

} // namespace kv
