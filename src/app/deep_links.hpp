// Routes of the setup step to link handling.
#pragma once

#include "app/app.hpp"

namespace kv {

void setup_deep_links(App& app);

} // namespace kv
