// Whether WebKit's web process sandbox can start here. It is bubblewrap,
// which needs user namespaces: some containers withhold them, and Ubuntu
// 24.04 restricts them for programs without an AppArmor profile that allows
// them. WebKit ends the whole program when its sandbox fails to start, so the
// program asks first, with the same tool and namespaces, while GTK loads.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace kv::platform {

class SandboxProbe {
public:
    // Starts the probe and returns at once.
    static SandboxProbe start();
    SandboxProbe(SandboxProbe&& other) noexcept;
    SandboxProbe& operator=(SandboxProbe&&) = delete;
    ~SandboxProbe();

    // Waits for the probe: nothing when the sandbox starts, else its cause.
    std::optional<std::string> failure();

private:
    SandboxProbe() = default;

    pid_t m_pid = -1;
    int m_errors = -1; // bubblewrap's standard error
    std::optional<std::string> m_failure; // once known
};

} // namespace kv::platform
