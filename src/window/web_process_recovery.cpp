// The reload delays after web process deaths, and when they stop.
#include "window/web_process_recovery.hpp"

#include <algorithm>

namespace kv {

// The process died at now; the returned decision says whether to reload, and after what delay, or
// to show the crashed page instead.
RecoveryDecision WebProcessRecovery::after_death(std::chrono::steady_clock::time_point now)
{
    // A gap of at least calm_period since the previous death resets the run, so the next reload is
    // again immediate.
    if (m_last_death && now - *m_last_death >= m_timing.calm_period)
        m_deaths_in_a_row = 0;
    m_last_death = now;
    // before is the count of deaths already in this run; it selects the delay below.
    unsigned before = m_deaths_in_a_row++;

    m_recent_deaths.push_back(now);
    // The deque is never emptied here: the entry just pushed has age zero, which is not above
    // give_up_span.
    while (now - m_recent_deaths.front() > m_timing.give_up_span)
        m_recent_deaths.pop_front();
    if (m_recent_deaths.size() >= m_timing.deaths_to_give_up) {
        // Clearing the window makes the user's reload from the crashed page a fresh attempt, but
        // m_deaths_in_a_row is left as it is.
        m_recent_deaths.clear();
        return { AfterDeath::ShowCrashedPage, std::chrono::milliseconds::zero() };
    }

    if (before == 0)
        return { AfterDeath::Reload, std::chrono::milliseconds::zero() };
    // before 1 gives first_delay; each further death doubles it. With 1000 and 30000, before 5
    // gives 16000, and before 6 gives 32000, clamped to 30000.
    std::chrono::milliseconds delay = m_timing.first_delay;
    // The loop stops as soon as delay reaches max_delay, so it doubles at most once past the cap.
    // The cap is reapplied on return.
    for (unsigned i = 1; i < before && delay < m_timing.max_delay; ++i)
        delay *= 2;
    return { AfterDeath::Reload, std::min(delay, m_timing.max_delay) };
}

} // namespace kv
