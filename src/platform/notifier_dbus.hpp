// Desktop notifications over the session bus (org.freedesktop.Notifications),
// sent without waiting for the notification server's answer.
#pragma once

#include "app/platform.hpp"

#include <gio/gio.h>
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

private:
    Result<GDBusConnection*> connection();
    const std::string& app_icon();
    bool server_renders_markup(GDBusConnection* bus);

    std::optional<std::string> m_bus_address;
    std::mutex m_mutex;
    GDBusConnection* m_connection = nullptr; // own connection, reopened when the bus went away
    std::optional<bool> m_body_markup; // the server's answer, asked once per connection
    std::once_flag m_icon_once;
    std::string m_app_icon;
};

} // namespace kv::platform
