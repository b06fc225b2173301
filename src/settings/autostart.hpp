// Start with the computer: the XDG autostart entry is the setting itself.
#pragma once

#include "app/app.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kv {

// Whether ~/.config/autostart/Korvane Ops.desktop exists; fails only without
// a home directory ("Failed to find home directory"). Any thread.
Result<bool> autostart_is_enabled(App& app);
Result<bool> autostart_entry_exists();
// Whether start with the computer is on for this run: the policy's value when
// it fixes one, else whether the entry exists (false when that is unknown).
bool autostart_on(App& app);
// Writes the entry (program path, "--hidden"). Any thread.
Result<void> autostart_enable(App& app);
// Removes the entry; a missing entry is not an error. Any thread.
Result<void> autostart_disable(App& app);

// ".config/autostart/Korvane Ops.desktop" under the home directory (HOME,
// else the user database; XDG_CONFIG_HOME is deliberately not consulted).
Result<std::filesystem::path> autostart_entry_path();

// The entry's text for a program path and start arguments: eight lines, no
// line feed after the last.
std::string autostart_entry_content(const std::string& program, const std::vector<std::string>& start_args);

// Platform service (seventh): carries the arguments the desktop starts the
// program with at login. When the policy fixes start with the computer, its
// start writes or removes the entry accordingly, so that the entry follows
// the policy on every start.
class AutostartService final : public Service {
public:
    explicit AutostartService(std::vector<std::string> start_args, std::optional<bool> fixed_by_policy = std::nullopt)
        : m_start_args(std::move(start_args))
        , m_fixed_by_policy(fixed_by_policy)
    {
    }
    // A failure to write or remove the entry is reported on the standard
    // error stream; the start goes on.
    Result<ServiceStart> start(App& app) override;
    const std::vector<std::string>& start_args() const { return m_start_args; }

private:
    std::vector<std::string> m_start_args;
    std::optional<bool> m_fixed_by_policy;
};

// The start arguments of the installed service.
inline const std::vector<std::string> autostart_start_args { "--hidden" };

} // namespace kv
