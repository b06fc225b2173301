// Watching for a tray host. Hosts register with the StatusNotifierWatcher;
// the watcher's name comes and goes with the panel that provides it, and its
// property changes when a host registers later (an extension switched on).
#include "platform/tray/tray_host_watch.hpp"

namespace kv::platform {
namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* watcher_interface = "org.kde.StatusNotifierWatcher";
constexpr const char* host_property = "IsStatusNotifierHostRegistered";
// A watcher that does not answer within this time counts as no host.
constexpr int call_timeout_ms = 3000;

GVariant* property_request()
{
    return g_variant_new("(ss)", watcher_interface, host_property);
}

// The answer of Properties.Get: true only for a boolean true.
bool host_registered(GVariant* reply)
{
    if (!reply)
        return false;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    bool registered = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    if (value)
        g_variant_unref(value);
    g_variant_unref(reply);
    return registered;
}

} // namespace

DbusTrayHostWatch::DbusTrayHostWatch(TrayIconSupport support)
{
    if (support == TrayIconSupport::Missing)
        return;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address)
        return;
    // A connection of our own: the shared one ends the process when the bus goes away.
    m_bus = g_dbus_connection_new_for_address_sync(address,
        static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (!m_bus)
        return;
    g_dbus_connection_set_exit_on_close(m_bus, FALSE);
    GVariant* reply = g_dbus_connection_call_sync(m_bus, watcher_name, watcher_path, "org.freedesktop.DBus.Properties",
        "Get", property_request(), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, call_timeout_ms, nullptr,
        nullptr);
    m_present = host_registered(reply);

    m_cancellable = g_cancellable_new();
    // The watcher announces hosts with its own signals, and property changes
    // with PropertiesChanged; either way the property is read again.
    m_signals = g_dbus_connection_signal_subscribe(m_bus, nullptr, nullptr, nullptr, watcher_path, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal, this, nullptr);
    m_name_watch = g_bus_watch_name_on_connection(
        m_bus, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE, on_name_appeared, on_name_vanished, this, nullptr);
}

DbusTrayHostWatch::~DbusTrayHostWatch()
{
    if (m_cancellable) {
        g_cancellable_cancel(m_cancellable);
        g_object_unref(m_cancellable);
    }
    if (m_name_watch)
        g_bus_unwatch_name(m_name_watch);
    if (m_signals)
        g_dbus_connection_signal_unsubscribe(m_bus, m_signals);
    if (m_bus)
        g_object_unref(m_bus);
}

void DbusTrayHostWatch::on_name_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) noexcept
{
    static_cast<DbusTrayHostWatch*>(data)->ask();
}

void DbusTrayHostWatch::on_name_vanished(GDBusConnection*, const gchar*, gpointer data) noexcept
{
    static_cast<DbusTrayHostWatch*>(data)->update(false);
}

void DbusTrayHostWatch::on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
    const gchar* signal, GVariant*, gpointer data) noexcept
{
    bool properties = g_strcmp0(interface, "org.freedesktop.DBus.Properties") == 0
        && g_strcmp0(signal, "PropertiesChanged") == 0;
    bool host_signal = g_strcmp0(interface, watcher_interface) == 0
        && (g_strcmp0(signal, "StatusNotifierHostRegistered") == 0
            || g_strcmp0(signal, "StatusNotifierHostUnregistered") == 0);
    if (properties || host_signal)
        static_cast<DbusTrayHostWatch*>(data)->ask();
}

void DbusTrayHostWatch::ask()
{
    g_dbus_connection_call(m_bus, watcher_name, watcher_path, "org.freedesktop.DBus.Properties", "Get",
        property_request(), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, call_timeout_ms, m_cancellable,
        on_property_read, this);
}

void DbusTrayHostWatch::on_property_read(GObject* source, GAsyncResult* result, gpointer data) noexcept
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (error) {
        bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_error_free(error);
        if (cancelled)
            return; // the watch is gone
    }
    static_cast<DbusTrayHostWatch*>(data)->update(host_registered(reply));
}

void DbusTrayHostWatch::update(bool present)
{
    if (m_present.exchange(present) == present)
        return;
    if (!m_handler)
        return;
    try {
        m_handler(present);
    } catch (...) {
        // A handler's fault must not reach GLib.
    }
}

} // namespace kv::platform
