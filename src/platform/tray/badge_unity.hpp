// The launcher badge through the Unity launcher API: libunity is loaded at
// run time, so the program runs on desktops without it.
#pragma once

#include "base/result.hpp"

#include <cstdint>
#include <optional>

namespace kv::platform {

// Main-loop thread: shows `count` on the launcher entry "Korvane Ops.desktop",
// or hides the count for nullopt. Without libunity nothing is shown and the
// call still succeeds.
Result<void> set_launcher_badge(std::optional<uint32_t> count);

} // namespace kv::platform
