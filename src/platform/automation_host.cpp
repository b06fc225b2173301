// Automation mode on WebKitGTK: the context allows automation, each session
// learns the program's name and version and drives the main window.
#include "platform/automation_host.hpp"

#include "app/automation.hpp"
#include "app/config.hpp"
#include "window/main_window.hpp"
#include "platform/window/gtk_window_shell.hpp"
#include "platform/web/web_context.hpp"

namespace kv::platform {

struct AutomationCallbacks {
    // Every browsing context the driver asks for (new session, new window or
    // tab) is the main window: the program has only that one.
    static WebKitWebView* create_web_view(WebKitAutomationSession*, gpointer data) noexcept
    {
        auto* self = static_cast<AutomationHost*>(data);
        auto* window = dynamic_cast<WebWindow*>(self->m_shell.find_window(main_window_label));
        if (!window)
            return nullptr; // the driver reports that no browsing context could be made
        WebKitWebView* view = window->web_view();
        if (self->m_driven_view.get() != view) {
            self->m_view_close.reset();
            self->m_driven_view = GRef<WebKitWebView>::retain(view);
            self->m_view_close = SignalGuard(view, g_signal_connect(view, "close", G_CALLBACK(close_requested), self));
        }
        return view;
    }

    // The driver closes its browsing context (the "close window" and "delete
    // session" commands): the main window goes, and with it the program, as
    // a WebDriver client expects of a browser window.
    static void close_requested(WebKitWebView*, gpointer data) noexcept
    {
        auto* self = static_cast<AutomationHost*>(data);
        if (auto* window = dynamic_cast<WebWindow*>(self->m_shell.find_window(main_window_label)))
            gtk_widget_destroy(GTK_WIDGET(window->gtk_window()));
    }

    static void started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) noexcept
    {
        auto* self = static_cast<AutomationHost*>(data);
        auto const& config = builtin_config();
        AutomationAppInfo values = automation_app_info(config.product_name, config.version);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, values.name.c_str());
        webkit_application_info_set_version(info, values.major, values.minor, values.micro);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);

        try {
            AutomationHost::Session entry { GRef<WebKitAutomationSession>::retain(session),
                SignalGuard(session, g_signal_connect(session, "create-web-view", G_CALLBACK(create_web_view), self)) };
            self->m_sessions.push_back(std::move(entry));
        } catch (...) {
            // Without memory for the entry the guard has disconnected again:
            // the driver then reports that it got no browsing context.
        }
    }
};

UserEnvironmentOpener::UserEnvironmentOpener(Environment environment)
    : m_environment(std::move(environment))
{
}

Result<void> UserEnvironmentOpener::open(const std::string& url)
{
    GRef<GAppLaunchContext> context = GRef<GAppLaunchContext>::adopt(g_app_launch_context_new());
    for (auto const& [name, value] : m_environment) {
        if (value)
            g_app_launch_context_setenv(context.get(), name.c_str(), value->c_str());
        else
            g_app_launch_context_unsetenv(context.get(), name.c_str());
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), context.get(), &error)) {
        std::string message = error ? error->message : "no handler";
        if (error)
            g_error_free(error);
        return fail(message);
    }
    return {};
}

AutomationHost::AutomationHost(WebContext& context, GtkWindowShell& shell)
    : m_context(context)
    , m_shell(shell)
{
    webkit_web_context_set_automation_allowed(m_context.get(), TRUE);
    m_context.set_views_controlled_by_automation(true);
    m_started = SignalGuard(m_context.get(),
        g_signal_connect(m_context.get(), "automation-started", G_CALLBACK(AutomationCallbacks::started), this));
}

AutomationHost::~AutomationHost()
{
    m_started.reset();
    m_sessions.clear();
    m_view_close.reset();
    m_driven_view = {};
}

} // namespace kv::platform
