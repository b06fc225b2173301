// UpdaterState: what the program knows about updates while it runs (nothing
// of it is saved). One mutex guards every member, held only for short reads
// and writes, never across network, file, tray or notification work.
#pragma once

#include "updater/update_descriptor.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kv::updater {

struct NoUpdate { };
struct CheckFailed {
    std::string text;
};
// How a check run ended.
using CheckOutcome = std::variant<NoUpdate, CheckFailed, ReadyUpdate>;

class UpdaterState {
public:
    // `current_version` is the program's own version, shown as "current".
    explicit UpdaterState(std::string current_version);

    // The state view: channel, current, checking, lastCheckMs, lastError,
    // readyVersion; absent values are null.
    nlohmann::ordered_json snapshot() const;

    // The single-flight guard: false when a run is in progress, else marks one.
    bool try_begin_run();

    // True when the ready update has exactly this version text.
    bool ready_matches(std::string_view version) const;

    // Ends the run begun by try_begin_run. For a downloaded update, returns
    // whether its version is new for the notification; false otherwise.
    bool finish_run(CheckOutcome outcome, std::chrono::system_clock::time_point now);

    bool has_ready() const;

    // Removes the ready update and hands it over, when there is one.
    std::optional<ReadyUpdate> take_ready();

private:
    const std::string m_current_version;
    mutable std::mutex m_mutex;
    bool m_checking = false;
    std::optional<uint64_t> m_last_check_ms;
    std::optional<ReadyUpdate> m_ready;
    std::optional<std::string> m_last_error;
    std::optional<std::string> m_notified_version;
};

// Whole milliseconds since 1970-01-01 UTC, 0 for earlier instants.
uint64_t unix_millis(std::chrono::system_clock::time_point time);

} // namespace kv::updater
