// One update check run: single flight, check, download unless that version is
// already ready, verification, the outcome recorded in UpdaterState, then the
// announcement (tray text on every download, one notification per version).
#pragma once

#include "app/platform.hpp"
#include "updater/update_engine.hpp"
#include "updater/update_state.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

namespace kv::updater {

// "Neu starten: Version {version} installieren"
std::string ready_item_text(const std::string& version);
inline constexpr const char* ready_notification_title = "Update für Korvane Ops bereit";
// "Version {version} ist geladen. Neu starten, wenn es passt."
std::string ready_notification_body(const std::string& version);

struct CheckRunHooks {
    // Copies the tray's update item handle out from under its lock; null when
    // there is no tray. Never called while UpdaterState's lock is held.
    std::function<std::shared_ptr<TrayItem>()> update_item;
    Notifier* notifier = nullptr;
    std::function<std::chrono::system_clock::time_point()> wall_now;
};

// Worker thread. `engine` may be null (no engine installed): the run fails.
void run_check(UpdaterState& state, UpdateEngine* engine, const CheckRunHooks& hooks, std::stop_token stop = {});

} // namespace kv::updater
