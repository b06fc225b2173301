// The tray icon as an application indicator (StatusNotifierItem with a D-Bus
// menu), the form every current Linux desktop's tray speaks. The indicator
// library is loaded at run time.
#pragma once

#include "app/platform.hpp"

#include <memory>

namespace kv::platform {

// Whether an indicator library could be loaded.
bool indicator_library_available();

// Main-loop thread: builds the icon and its menu from `spec`. Without an
// indicator library the tray shows nothing (the program runs as on a desktop
// without a tray host); fails when the icon image cannot be written.
Result<std::unique_ptr<TrayIcon>> create_indicator_tray(MainLoop& loop, const TraySpec& spec);

} // namespace kv::platform
