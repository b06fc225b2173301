// Routes of the setup step to the updater.
#pragma once

#include "app/app.hpp"

namespace kv {

void setup_updates(App& app);

} // namespace kv
