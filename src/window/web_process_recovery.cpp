// The reload delays after web process deaths.
#include "window/web_process_recovery.hpp"

#include <algorithm>

namespace kv {

std::chrono::milliseconds WebProcessRecovery::delay_after_death(std::chrono::steady_clock::time_point now)
{
    if (m_last_death && now - *m_last_death >= m_timing.calm_period)
        m_deaths_in_a_row = 0;
    m_last_death = now;
    unsigned before = m_deaths_in_a_row++;
    if (before == 0)
        return std::chrono::milliseconds::zero();
    std::chrono::milliseconds delay = m_timing.first_delay;
    for (unsigned i = 1; i < before && delay < m_timing.max_delay; ++i)
        delay *= 2;
    return std::min(delay, m_timing.max_delay);
}

} // namespace kv
