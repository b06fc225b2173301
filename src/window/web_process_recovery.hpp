// When the web process behind a window dies (crash, memory limit), its page
// is reloaded: at once the first time, then after a growing delay while it
// keeps dying, so a page that kills its process every time does not make the
// program spin.
#pragma once

#include <chrono>
#include <optional>

namespace kv {

struct RecoveryTiming {
    std::chrono::milliseconds first_delay { 1000 }; // the second reload in a row
    std::chrono::milliseconds max_delay { 30000 };
    // A process that lived this long since the last death counts as recovered.
    std::chrono::milliseconds calm_period { 60000 };
};

// One per window. Main-loop thread.
class WebProcessRecovery {
public:
    explicit WebProcessRecovery(RecoveryTiming timing = {})
        : m_timing(timing)
    {
    }

    // The process died at `now` (monotonic); returns how long to wait before
    // reloading: zero, then first_delay, doubling up to max_delay.
    std::chrono::milliseconds delay_after_death(std::chrono::steady_clock::time_point now);

private:
    RecoveryTiming m_timing;
    unsigned m_deaths_in_a_row = 0;
    std::optional<std::chrono::steady_clock::time_point> m_last_death;
};

} // namespace kv
