// Entry into the desktop platform: initialises GTK, builds the adapters and
// hands them to the core's startup sequence.
#pragma once

#include "platform/shell_module.hpp"

namespace kv::platform {

// A real start, entered from the launcher once no running copy took the
// arguments.
int run(const ShellLaunch& launch);

} // namespace kv::platform
