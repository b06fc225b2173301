// Entry into the desktop platform: initialises GTK, builds the adapters and
// hands them to the core's startup sequence.
#pragma once

namespace kv::platform {

int run(int argc, char** argv);

} // namespace kv::platform
