// UpdaterState operations.
#include "updater/update_state.hpp"

namespace kv::updater {

// Only the version text is set; every run field starts empty, with no check running.
UpdaterState::UpdaterState(std::string current_version)
    : m_current_version(std::move(current_version))
{
}

// Times before the epoch are clamped to 0 rather than converted to a huge unsigned value.
uint64_t unix_millis(std::chrono::system_clock::time_point time)
{
    auto since_epoch = time.time_since_epoch();
    if (since_epoch.count() < 0)
        return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

// Fields are copied under the lock, and the JSON is built after it is released. Fields that were
// never set are shown as null.
nlohmann::ordered_json UpdaterState::snapshot() const
{
    bool checking;
    std::optional<uint64_t> last_check_ms;
    std::optional<std::string> last_error;
    std::optional<std::string> ready_version;
    {
        std::lock_guard lock(m_mutex);
        checking = m_checking;
        last_check_ms = m_last_check_ms;
        last_error = m_last_error;
        if (m_ready)
            ready_version = m_ready->descriptor.version;
    }
    nlohmann::ordered_json view;
    view["channel"] = "download";
    view["current"] = m_current_version;
    view["checking"] = checking;
    view["lastCheckMs"] = last_check_ms ? nlohmann::ordered_json(*last_check_ms) : nlohmann::ordered_json(nullptr);
    view["lastError"] = last_error ? nlohmann::ordered_json(*last_error) : nlohmann::ordered_json(nullptr);
    view["readyVersion"] = ready_version ? nlohmann::ordered_json(*ready_version) : nlohmann::ordered_json(nullptr);
    return view;
}

// Acts as test-and-set: only one caller gets true until finish_run clears the flag.
bool UpdaterState::try_begin_run()
{
    std::lock_guard lock(m_mutex);
    if (m_checking)
        return false;
    m_checking = true;
    return true;
}

// Matches only the exact version text of the update being held.
bool UpdaterState::ready_matches(std::string_view version) const
{
    std::lock_guard lock(m_mutex);
    return m_ready && m_ready->descriptor.version == version;
}

// Must follow a successful try_begin_run, because it clears the running flag whatever the outcome.
// It records the check time in milliseconds since the epoch.
bool UpdaterState::finish_run(CheckOutcome outcome, std::chrono::system_clock::time_point now)
{
    // A replaced update is dropped (its file removed) after the lock is released.
    std::optional<ReadyUpdate> replaced;
    bool is_new = false;
    {
        std::lock_guard lock(m_mutex);
        m_checking = false;
        m_last_check_ms = unix_millis(now);
        if (std::holds_alternative<NoUpdate>(outcome)) {
            m_last_error.reset();
        } else if (auto* failure = std::get_if<CheckFailed>(&outcome)) {
            m_last_error = std::move(failure->text);
        } else {
            auto& ready = std::get<ReadyUpdate>(outcome);
            m_last_error.reset();
            // Returns true only when this version differs from the last one reported. A later run
            // that readies the same version again returns false, and take_ready does not reset
            // this.
            is_new = !m_notified_version || *m_notified_version != ready.descriptor.version;
            m_notified_version = ready.descriptor.version;
            // The previous ready update moves into `replaced`. It is declared before the locked
            // block, so it is destroyed, and its file removed, only after the lock is released.
            replaced = std::exchange(m_ready, std::move(ready));
        }
    }
    return is_new;
}

bool UpdaterState::has_ready() const
{
    std::lock_guard lock(m_mutex);
    return m_ready.has_value();
}

// Hands over the ready update and leaves none behind, so a second call returns nullopt.
std::optional<ReadyUpdate> UpdaterState::take_ready()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_ready, std::nullopt);
}

} // namespace kv::updater
