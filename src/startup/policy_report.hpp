// What `korvane-ops --policy` prints: every setting the policy file can fix,
// with its value in force and where that comes from, so an administrator can
// check a rollout on the computer itself.
#pragma once

#include "app/config.hpp"
#include "app/policy.hpp"
#include "settings/settings_in_force.hpp"

#include <nlohmann/json.hpp>
#include <string>

namespace kv {

// The user's own choices as they are stored now.
struct UserChoices {
    StoredValue close_action;
    StoredValue rendering;
    StoredValue reload_after_sleep;
    Result<bool> autostart_entry = false;
};

// One JSON object: the policy file (path, state, skipped keys), then each
// setting as {"value", "source"}; the sign-in hosts as a list of those.
nlohmann::ordered_json policy_report(const LoadedPolicy& loaded, const BuiltinConfig& config, const UserChoices& user);

// What to print and the exit code.
struct PolicyAnswer {
    std::string out = {};
    std::string err = {};
    int exit_code = 0;
};

// The report on the standard output with exit code 0, the policy's
// messages (skipped keys) on the standard error stream; a file that is not
// applied prints only its problem, with exit code 2.
PolicyAnswer policy_answer(const LoadedPolicy& loaded, const BuiltinConfig& config, const UserChoices& user);

// Reads the policy file, settings.json and the autostart entry of this user
// now, prints the answer above and returns its exit code.
int print_policy_answer();

} // namespace kv
