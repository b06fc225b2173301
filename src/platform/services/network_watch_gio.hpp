// GIO's network monitor (NetworkManager's view where it runs, else the
// kernel's routes): when the network comes back or changes.
#pragma once

#include "app/platform.hpp"
#include "platform/glib/gref.hpp"

#include <gio/gio.h>

namespace kv::platform {

class GioNetworkWatch final : public NetworkWatch {
public:
    GioNetworkWatch() = default;
    GioNetworkWatch(const GioNetworkWatch&) = delete;
    GioNetworkWatch& operator=(const GioNetworkWatch&) = delete;

    // Main-loop thread. The monitor is asked for when the loop is idle: with
    // NetworkManager it is a round trip on the system bus, which the way to
    // the first page does not wait for.
    void on_change(std::function<void(bool available)> handler) override;

private:
    static gboolean start_watching(gpointer data) noexcept;
    static void on_network_changed(GNetworkMonitor*, gboolean, gpointer data) noexcept;
    static void on_property(GObject*, GParamSpec*, gpointer data) noexcept;
    static gboolean report(gpointer data) noexcept;

    std::function<void(bool)> m_handler;
    GNetworkMonitor* m_monitor = nullptr; // GIO's, never freed
    bool m_started = false;
    SourceGuard m_start;
    bool m_report_pending = false;
    SourceGuard m_report;
    SignalGuard m_signals[3];
};

} // namespace kv::platform
