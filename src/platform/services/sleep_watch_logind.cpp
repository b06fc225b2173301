// Sleep and resume from the login manager (systemd-logind or elogind): it
// sends PrepareForSleep(true) before the computer suspends and
// PrepareForSleep(false) after it woke up.
#include "platform/services/sleep_watch_logind.hpp"

#include <ctime>

namespace kv::platform {
namespace {

constexpr const char* login_manager_name = "org.freedesktop.login1";
constexpr const char* login_manager_path = "/org/freedesktop/login1";
constexpr const char* login_manager_interface = "org.freedesktop.login1.Manager";

// CLOCK_MONOTONIC stands still while the computer is suspended; this one does not.
std::chrono::nanoseconds suspend_counting_now()
{
    timespec now {};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

} // namespace

LogindSleepWatch::LogindSleepWatch()
{
    m_cancellable = g_cancellable_new();
    g_bus_get(G_BUS_TYPE_SYSTEM, m_cancellable, on_bus, this);
}

LogindSleepWatch::~LogindSleepWatch()
{
    g_cancellable_cancel(m_cancellable);
    g_object_unref(m_cancellable);
    if (m_subscription)
        g_dbus_connection_signal_unsubscribe(m_bus, m_subscription);
    if (m_bus)
        g_object_unref(m_bus);
}

void LogindSleepWatch::on_bus(GObject*, GAsyncResult* result, gpointer data) noexcept
{
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (!bus)
        return; // no system bus (or the watch is gone): nothing to follow
    auto* self = static_cast<LogindSleepWatch*>(data);
    self->m_bus = bus;
    // The shared system bus connection (GIO's network monitor uses it too)
    // would end the program when the bus goes away.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    // The sender is named, so only the login manager's signal counts.
    self->m_subscription = g_dbus_connection_signal_subscribe(bus, login_manager_name, login_manager_interface,
        "PrepareForSleep", login_manager_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, self, nullptr);
}

void LogindSleepWatch::on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
    GVariant* parameters, gpointer data) noexcept
{
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)")))
        return;
    gboolean start = FALSE;
    g_variant_get(parameters, "(b)", &start);
    static_cast<LogindSleepWatch*>(data)->going_to_sleep(start);
}

void LogindSleepWatch::going_to_sleep(bool start)
{
    if (start) {
        m_asleep_since = suspend_counting_now();
        return;
    }
    auto slept = m_asleep_since ? suspend_counting_now() - *m_asleep_since : std::chrono::nanoseconds::zero();
    m_asleep_since.reset();
    if (!m_handler)
        return;
    try {
        m_handler(std::chrono::duration_cast<std::chrono::seconds>(slept));
    } catch (...) {
        // A handler's fault must not reach GLib.
    }
}

} // namespace kv::platform
