// The bar at the top of a window whose page has stopped answering: "Die
// Seite reagiert nicht." with "Warten" and "Neu laden". It follows the view's
// is-web-process-responsive (WebKit sets it when the process leaves input
// unanswered) and goes by itself once the process answers again.
#pragma once

#include "platform/glib/gref.hpp"
#include "window/unresponsive_page.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kv::platform {

class UnresponsiveBar {
public:
    // Watches `view`; the window packs widget() above it.
    explicit UnresponsiveBar(WebKitWebView* view);
    UnresponsiveBar(const UnresponsiveBar&) = delete;
    UnresponsiveBar& operator=(const UnresponsiveBar&) = delete;

    GtkWidget* widget() const { return m_bar; }

private:
    static void on_responsive_changed(UnresponsiveBar* self) noexcept;
    static void on_web_process_terminated(UnresponsiveBar* self) noexcept;
    static void on_view_destroyed(UnresponsiveBar* self) noexcept;
    static void on_response(UnresponsiveBar* self, gint response) noexcept;
    static gboolean on_due(gpointer data) noexcept;
    void update();
    void set_shown(bool shown);
    void reload();

    WebKitWebView* m_view;
    GtkWidget* m_bar = nullptr; // owned by the window once packed
    UnresponsivePage m_page;
    SourceGuard m_due;
    bool m_shown = false;
};

} // namespace kv::platform
