// Start with the computer: the XDG autostart entry is the setting itself.
#pragma once

#include "app/app.hpp"

namespace kv {

// Whether ~/.config/autostart/Korvane Ops.desktop exists; fails only without
// a home directory ("Failed to find home directory"). Any thread.
Result<bool> autostart_is_enabled(App& app);
// Writes the entry (program path, "--hidden"). Any thread.
Result<void> autostart_enable(App& app);
// Removes the entry; a missing entry is not an error. Any thread.
Result<void> autostart_disable(App& app);

} // namespace kv
