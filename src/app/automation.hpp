// Automation mode: a WebDriver server (WebKitWebDriver) drives the main
// window. Entered only with the "--automation" argument; such a run keeps to
// itself: no single-instance name, and a private profile that is removed at
// the end, so a test run neither reaches the user's running copy nor writes
// the user's files.
#pragma once

#include "base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

inline constexpr std::string_view automation_flag = "--automation";

// True when an argument after the program path equals "--automation" exactly.
bool has_automation_flag(const std::vector<std::string>& args);

// What the automation session reports to the driver as the browser.
struct AutomationAppInfo {
    std::string name;
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t micro = 0;
};

// The product name and the leading numbers of the version text ("1.4.2-rc1"
// gives 1, 4, 2); a missing or unreadable part is 0.
AutomationAppInfo automation_app_info(std::string_view product_name, std::string_view version);

// Reads a variable of the current environment; nullopt when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

struct EnvironmentAssignment {
    std::string name;
    std::string value;
};

// The variables that move a run into the profile directory `root`: HOME and
// the XDG user directories inside it, for everything the program, GTK and
// WebKit write. The user's own configuration and data directories stay
// readable as the first entries of XDG_CONFIG_DIRS and XDG_DATA_DIRS (their
// default applications, e.g. the browser for external links), and
// XAUTHORITY keeps pointing at the user's X authority file. `real_home` is the
// user's home directory when known.
std::vector<EnvironmentAssignment> automation_profile_environment(const std::filesystem::path& root,
    const std::optional<std::filesystem::path>& real_home, const EnvironmentLookup& lookup);

// WebKit opens a remote inspector on loopback, for anyone who connects, when
// WEBKIT_INSPECTOR_SERVER (the WebDriver's way in) or
// WEBKIT_INSPECTOR_HTTP_SERVER is set. Outside automation mode the program
// opens neither: removes both from the environment before WebKit starts.
void remove_remote_inspector_environment();

// The private profile of one automation run: a new directory under TMPDIR
// (or /tmp), mode 0700, removed with everything in it when the object goes
// or, as the driver ends a session with SIGKILL, when the process is gone: a
// small helper process waits for that, and for other processes to let go of
// the directory, and removes it.
class AutomationProfile {
public:
    // Creates the directory, starts the helper and sets the environment of
    // this process. Call while the process has one thread, before GTK, GLib
    // or WebKit read any directory (GLib keeps what it read).
    static Result<AutomationProfile> create();

    AutomationProfile(AutomationProfile&& other) noexcept;
    AutomationProfile& operator=(AutomationProfile&& other) noexcept;
    AutomationProfile(const AutomationProfile&) = delete;
    AutomationProfile& operator=(const AutomationProfile&) = delete;
    ~AutomationProfile();

    const std::filesystem::path& root() const { return m_root; }
    // The values the variables had before the profile replaced them (nullopt:
    // unset); programs the run launches for the user get these back.
    const std::vector<std::pair<std::string, std::optional<std::string>>>& original_environment() const
    {
        return m_original;
    }

private:
    explicit AutomationProfile(std::filesystem::path root);
    Result<void> start_remover();

    std::filesystem::path m_root;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_original;
    int m_remover_pipe = -1; // write end; its closing tells the helper to remove the profile
};

} // namespace kv
