// Whether the desktop has a tray host, from the session's
// StatusNotifierWatcher: its name on the bus and its
// IsStatusNotifierHostRegistered property, followed while the program runs.
#pragma once

#include "app/platform.hpp"

#include <atomic>
#include <gio/gio.h>

namespace kv::platform {

enum class TrayIconSupport { Available, Missing };

class DbusTrayHostWatch final : public TrayHostWatch {
public:
    // Main thread, before the loop runs: asks the bus once (so the setup step
    // knows), then follows the watcher on the default main context. With the
    // tray library missing no icon can show, so no host ever counts.
    explicit DbusTrayHostWatch(TrayIconSupport support);
    ~DbusTrayHostWatch() override;
    DbusTrayHostWatch(const DbusTrayHostWatch&) = delete;
    DbusTrayHostWatch& operator=(const DbusTrayHostWatch&) = delete;

    bool host_present() override { return m_present; }
    void on_change(std::function<void(bool present)> handler) override { m_handler = std::move(handler); }

private:
    static void on_name_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) noexcept;
    static void on_name_vanished(GDBusConnection*, const gchar*, gpointer data) noexcept;
    static void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
        GVariant*, gpointer data) noexcept;
    static void on_property_read(GObject* source, GAsyncResult* result, gpointer data) noexcept;
    void ask();
    void update(bool present);

    GDBusConnection* m_bus = nullptr;
    GCancellable* m_cancellable = nullptr;
    guint m_name_watch = 0;
    guint m_signals = 0;
    std::atomic<bool> m_present { false };
    std::function<void(bool)> m_handler;
};

} // namespace kv::platform
