// Automation mode on WebKitGTK: lets a WebDriver session (WebKitWebDriver,
// which starts the program and sets WEBKIT_INSPECTOR_SERVER) drive the main
// window's own web view.
#pragma once

#include "app/platform.hpp"
#include "platform/glib/gref.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <webkit2/webkit2.h>

namespace kv::platform {

class GtkWindowShell;
class WebContext;

// Opens addresses with the desktop's default handler, as GioOpener does, but
// starts the handler (the user's browser) in the user's own environment
// rather than in the run's private profile.
class UserEnvironmentOpener final : public Opener {
public:
    using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;
    explicit UserEnvironmentOpener(Environment environment);
    Result<void> open(const std::string& url) override;

private:
    Environment m_environment;
};

class AutomationHost {
public:
    // Allows automation on the context and makes every web view it creates
    // from now on controllable; build it before the main window.
    AutomationHost(WebContext& context, GtkWindowShell& shell);
    ~AutomationHost();
    AutomationHost(const AutomationHost&) = delete;
    AutomationHost& operator=(const AutomationHost&) = delete;

private:
    struct Session {
        GRef<WebKitAutomationSession> session;
        SignalGuard create_web_view;
    };

    WebContext& m_context;
    GtkWindowShell& m_shell;
    SignalGuard m_started;
    std::vector<Session> m_sessions;
    // The view handed to the sessions, kept alive until its handler is gone.
    GRef<WebKitWebView> m_driven_view;
    SignalGuard m_view_close;
    friend struct AutomationCallbacks;
};

} // namespace kv::platform
