// Routes of the setup step to the tray.
#pragma once

#include "app/app.hpp"

namespace kv {

Result<void> setup_tray(App& app);

} // namespace kv
