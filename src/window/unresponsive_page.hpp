// When the window tells the user that its page has stopped answering: once
// the web process has not answered for a while, and, after the user chose
// to wait, once it has not answered for that long again. The bar goes as
// soon as the process answers.
#pragma once

#include <chrono>
#include <optional>

namespace kv {

// One per window. Main-loop thread.
class UnresponsivePage {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::seconds patience { 10 };

    // The engine found the process not answering at `now`; a second report
    // while it still does not answer changes nothing.
    void not_answering(TimePoint now);
    // The process answers again, or it was ended: nothing to tell.
    void answering() { m_silent_since.reset(); }
    // The user chose to wait: the bar goes until another `patience` passed.
    void wait(TimePoint now);

    // When the bar is to show; nothing while the process answers.
    std::optional<TimePoint> bar_due() const;
    bool bar_shown(TimePoint now) const;

private:
    std::optional<TimePoint> m_silent_since;
};

} // namespace kv
