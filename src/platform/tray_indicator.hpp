// The tray icon as an application indicator (StatusNotifierItem with a D-Bus
// menu), the form every current Linux desktop's tray speaks. The indicator
// library is loaded at run time.
#pragma once

#include "app/platform.hpp"

#include <memory>

namespace kv::platform {

// Main-loop thread: builds the icon and its menu from `spec`. Fails when no
// indicator library can be loaded or the icon image cannot be written.
Result<std::unique_ptr<TrayIcon>> create_indicator_tray(MainLoop& loop, const TraySpec& spec);

} // namespace kv::platform
