// Desktop notifications over the session bus (org.freedesktop.Notifications),
// sent without waiting for the notification server's answer.
#pragma once

#include "app/platform.hpp"

#include <functional>
#include <gio/gio.h>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kv::platform {

class DbusNotifier final : public Notifier {
public:
    // `bus_address` replaces the session bus (tests); by default the session
    // bus is looked up on each connection attempt.
    explicit DbusNotifier(std::optional<std::string> bus_address = std::nullopt);
    ~DbusNotifier() override;
    DbusNotifier(const DbusNotifier&) = delete;
    DbusNotifier& operator=(const DbusNotifier&) = delete;

    // Any thread. Errors are the bus's own texts (no session bus, for one).
    Result<void> notify(const std::string& summary, const std::string& body) override;
    // Main-loop thread: like notify(); activating the notification runs
    // `on_activate` on the main-loop thread, with the activation token the
    // server sent for the click (empty when it sent none). The token lets
    // whatever the action brings forward take the focus; it is valid for
    // that one action only and must not be kept.
    using Action = std::function<void(const std::string& activation_token)>;
    Result<void> notify_with_action(const std::string& summary, const std::string& body, Action on_activate);
    // Blocks until the queued messages are written to the bus.
    void flush() override;

private:
    Result<GDBusConnection*> connection();
    const std::string& app_icon();
    GVariant* notify_parameters(
        GDBusConnection* bus, const std::string& summary, const std::string& body, bool with_action);
    void watch_actions(GDBusConnection* bus);
    bool server_renders_markup(GDBusConnection* bus);

    std::optional<std::string> m_bus_address;
    std::mutex m_mutex;
    GDBusConnection* m_connection = nullptr; // own connection, reopened when the bus went away
    std::optional<bool> m_body_markup; // the server's answer, asked once per connection
    std::once_flag m_icon_once;
    std::string m_app_icon;
    // Main-loop thread: what activating a notification does, by its id, and
    // the token the server announced for it (ActivationToken comes just
    // before ActionInvoked). The token goes with its entry: on the action,
    // on NotificationClosed, or with the connection.
    struct Shown {
        Action on_activate;
        std::string activation_token;
    };
    std::map<guint32, Shown> m_actions;
    GDBusConnection* m_watched = nullptr; // the connection the watches belong to
    guint m_invoked_watch = 0;
    guint m_closed_watch = 0;
    guint m_token_watch = 0;
    friend struct NotifierCallbacks;
};

} // namespace kv::platform
