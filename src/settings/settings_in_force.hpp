// The settings the policy file can fix, as they hold for this run: the
// policy's value when it fixes one, else the user's own (settings.json, the
// autostart entry), else the built-in default. Pure functions over what was
// read, so the running program and `korvane-ops --policy` agree.
#pragma once

#include "app/policy.hpp"
#include "settings/settings_store.hpp"

#include <nlohmann/json.hpp>
#include <optional>

namespace kv {

using StoredValue = std::optional<nlohmann::ordered_json>;

// settings.json keys.
inline constexpr const char* close_action_key = "closeAction";
inline constexpr const char* rendering_key = "rendering";
inline constexpr const char* reload_after_sleep_key = "reloadAfterSleepMinutes";

// Without policy or setting: closing hides to the tray, rendering is left to
// the program, the portal reloads after 10 minutes of sleep.
inline constexpr double default_reload_after_sleep_minutes = 10;

// "quit" quits; "tray" and anything else in settings.json hide to the tray.
InForce<bool> close_action_quit_in_force(const Policy& policy, const StoredValue& stored);
// "software" forces software rendering; anything else leaves it to the program.
InForce<RenderingSetting> rendering_in_force(const Policy& policy, const StoredValue& stored);
// A number not below zero; anything else gives the default.
InForce<double> reload_after_sleep_in_force(const Policy& policy, const StoredValue& stored);
// The entry's existence; a failed question counts as false.
InForce<bool> autostart_in_force(const Policy& policy, const Result<bool>& entry_exists);

} // namespace kv
