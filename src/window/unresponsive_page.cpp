// When the bar about a page that does not answer shows.
#include "window/unresponsive_page.hpp"

namespace kv {

void UnresponsivePage::not_answering(TimePoint now)
{
    if (!m_silent_since)
        m_silent_since = now;
}

void UnresponsivePage::wait(TimePoint now)
{
    if (m_silent_since)
        m_silent_since = now;
}

std::optional<UnresponsivePage::TimePoint> UnresponsivePage::bar_due() const
{
    if (!m_silent_since)
        return std::nullopt;
    return *m_silent_since + patience;
}

bool UnresponsivePage::bar_shown(TimePoint now) const
{
    auto due = bar_due();
    return due && now >= *due;
}

} // namespace kv
