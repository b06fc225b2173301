// Network changes from GIO's network monitor. NetworkManager's backend tells
// its changes as property notifications (a connection that is back, one that
// now reaches the internet), the kernel's routes as network-changed; all of
// them arrive in bursts and are reported once.
#include "platform/services/network_watch_gio.hpp"

namespace kv::platform {

void GioNetworkWatch::on_change(std::function<void(bool available)> handler)
{
    m_handler = std::move(handler);
    if (m_started)
        return;
    m_started = true;
    m_start = SourceGuard(g_idle_add_full(G_PRIORITY_LOW, start_watching, this, nullptr));
}

gboolean GioNetworkWatch::start_watching(gpointer data) noexcept
{
    auto* self = static_cast<GioNetworkWatch*>(data);
    self->m_start.release();
    self->m_monitor = g_network_monitor_get_default();
    GNetworkMonitor* monitor = self->m_monitor;
    self->m_signals[0]
        = SignalGuard(monitor, g_signal_connect(monitor, "network-changed", G_CALLBACK(on_network_changed), self));
    self->m_signals[1]
        = SignalGuard(monitor, g_signal_connect(monitor, "notify::network-available", G_CALLBACK(on_property), self));
    self->m_signals[2]
        = SignalGuard(monitor, g_signal_connect(monitor, "notify::connectivity", G_CALLBACK(on_property), self));
    return G_SOURCE_REMOVE;
}

void GioNetworkWatch::on_network_changed(GNetworkMonitor*, gboolean, gpointer data) noexcept
{
    on_property(nullptr, nullptr, data);
}

void GioNetworkWatch::on_property(GObject*, GParamSpec*, gpointer data) noexcept
{
    auto* self = static_cast<GioNetworkWatch*>(data);
    if (self->m_report_pending)
        return;
    self->m_report_pending = true;
    self->m_report = SourceGuard(g_idle_add(report, self));
}

gboolean GioNetworkWatch::report(gpointer data) noexcept
{
    auto* self = static_cast<GioNetworkWatch*>(data);
    self->m_report.release();
    self->m_report_pending = false;
    bool available = g_network_monitor_get_network_available(self->m_monitor);
    if (self->m_handler) {
        try {
            self->m_handler(available);
        } catch (...) {
            // A handler's fault must not reach GLib.
        }
    }
    return G_SOURCE_REMOVE;
}

} // namespace kv::platform
