// When the web process behind a window dies (crash, memory limit), its page
// is reloaded: at once the first time, then after a growing delay while it
// keeps dying, so a page that kills its process every time does not make the
// program spin. A page that keeps dying is not reloaded for ever: at the
// third death within a few minutes the window shows the built-in page that
// says so, and the user reloads from there.
#pragma once

#include <chrono>
#include <deque>
#include <optional>

namespace kv {

struct RecoveryTiming {
    std::chrono::milliseconds first_delay { 1000 }; // the second reload in a row
    std::chrono::milliseconds max_delay { 30000 };
    // A process that lived this long since the last death counts as recovered.
    std::chrono::milliseconds calm_period { 60000 };
    // This many deaths within the span end the reloading.
    unsigned deaths_to_give_up = 3;
    std::chrono::milliseconds give_up_span { std::chrono::minutes(5) };
};

enum class AfterDeath {
    Reload, // the page, after the decision's delay
    ShowCrashedPage, // the built-in page about a page that keeps crashing
};

struct RecoveryDecision {
    AfterDeath action = AfterDeath::Reload;
    std::chrono::milliseconds delay { 0 };
    bool operator==(const RecoveryDecision&) const = default;
};

// One per window. Main-loop thread.
class WebProcessRecovery {
public:
    explicit WebProcessRecovery(RecoveryTiming timing = {})
        : m_timing(timing)
    {
    }

    // The process died at `now` (monotonic). A reload waits zero, then
    // first_delay, doubling up to max_delay; only a calm period starts the
    // delays over. The deaths that end the reloading are counted afresh after
    // each crashed page: the user's reload from there is a new attempt.
    RecoveryDecision after_death(std::chrono::steady_clock::time_point now);

private:
    RecoveryTiming m_timing;
    unsigned m_deaths_in_a_row = 0;
    std::optional<std::chrono::steady_clock::time_point> m_last_death;
    std::deque<std::chrono::steady_clock::time_point> m_recent_deaths; // since the last crashed page
};

} // namespace kv
