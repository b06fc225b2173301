// The real clocks.
#pragma once

#include "app/platform.hpp"

namespace kv::platform {

class SystemClock final : public Clock {
public:
    // Steady time, for measuring intervals; wall-clock changes do not move it.
    std::chrono::steady_clock::time_point monotonic_now() override { return std::chrono::steady_clock::now(); }
    // Calendar time, which can jump when the system clock is set.
    std::chrono::system_clock::time_point wall_now() override { return std::chrono::system_clock::now(); }
};

} // namespace kv::platform
