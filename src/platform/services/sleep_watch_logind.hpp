// The login manager's PrepareForSleep signal on the system bus: how long the
// computer slept, measured on the clock that goes on counting while it is
// suspended.
#pragma once

#include "app/platform.hpp"

#include <chrono>
#include <gio/gio.h>
#include <optional>

namespace kv::platform {

class LogindSleepWatch final : public SleepWatch {
public:
    // Main thread: connects to the system bus in the background. Without a
    // system bus, or without a login manager on it, nothing is ever reported.
    LogindSleepWatch();
    ~LogindSleepWatch() override;
    LogindSleepWatch(const LogindSleepWatch&) = delete;
    LogindSleepWatch& operator=(const LogindSleepWatch&) = delete;

    void on_resume(std::function<void(std::chrono::seconds slept)> handler) override { m_handler = std::move(handler); }

private:
    static void on_bus(GObject* source, GAsyncResult* result, gpointer data) noexcept;
    static void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
        GVariant* parameters, gpointer data) noexcept;
    void going_to_sleep(bool start);

    GCancellable* m_cancellable = nullptr;
    GDBusConnection* m_bus = nullptr;
    guint m_subscription = 0;
    std::optional<std::chrono::nanoseconds> m_asleep_since; // on CLOCK_BOOTTIME
    std::function<void(std::chrono::seconds)> m_handler;
};

} // namespace kv::platform
