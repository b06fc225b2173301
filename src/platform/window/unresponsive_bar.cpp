// The bar about a page that does not answer; see unresponsive_bar.hpp.
#include "platform/window/unresponsive_bar.hpp"

#include <cstdio>

namespace kv::platform {
namespace {

enum Response { Wait = 1, Reload = 2 };

} // namespace

UnresponsiveBar::UnresponsiveBar(WebKitWebView* view)
    : m_view(view)
{
    m_bar = gtk_info_bar_new_with_buttons("_Warten", Wait, "_Neu laden", Reload, nullptr);
    gtk_info_bar_set_message_type(GTK_INFO_BAR(m_bar), GTK_MESSAGE_WARNING);
    GtkWidget* label = gtk_label_new("Die Seite reagiert nicht.");
    gtk_widget_show(label);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(m_bar))), label);
    // Shown only while the page does not answer, whatever shows the window.
    gtk_widget_set_no_show_all(m_bar, TRUE);
    g_signal_connect_swapped(m_bar, "response", G_CALLBACK(on_response), this);
    g_signal_connect_swapped(m_view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed), this);
    g_signal_connect_swapped(m_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect_swapped(m_view, "destroy", G_CALLBACK(on_view_destroyed), this);
}

void UnresponsiveBar::on_responsive_changed(UnresponsiveBar* self) noexcept
{
    if (webkit_web_view_get_is_web_process_responsive(self->m_view)) {
        if (self->m_shown)
            std::fputs("Korvane Ops: the page answers again\n", stderr);
        self->m_page.answering();
    } else {
        self->m_page.not_answering(std::chrono::steady_clock::now());
    }
    self->update();
}

void UnresponsiveBar::on_web_process_terminated(UnresponsiveBar* self) noexcept
{
    // A new process comes with the next load; the old one's silence is over.
    self->m_page.answering();
    self->update();
}

void UnresponsiveBar::on_view_destroyed(UnresponsiveBar* self) noexcept
{
    self->m_due.reset();
    self->m_view = nullptr;
}

void UnresponsiveBar::on_response(UnresponsiveBar* self, gint response) noexcept
{
    if (!self->m_view)
        return;
    if (response == Wait) {
        self->m_page.wait(std::chrono::steady_clock::now());
        self->update();
    } else if (response == Reload) {
        self->reload();
    }
}

gboolean UnresponsiveBar::on_due(gpointer data) noexcept
{
    auto* self = static_cast<UnresponsiveBar*>(data);
    self->m_due.release();
    self->update();
    return G_SOURCE_REMOVE;
}

// Shows or hides the bar as the rule says now, and wakes up when it is due.
void UnresponsiveBar::update()
{
    auto now = std::chrono::steady_clock::now();
    bool shown = m_page.bar_shown(now);
    if (shown && !m_shown)
        std::fprintf(stderr, "Korvane Ops: the page has not answered for %lld s\n",
            static_cast<long long>(UnresponsivePage::patience.count()));
    set_shown(shown);
    m_due.reset();
    auto due = m_page.bar_due();
    if (!shown && due) {
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - now);
        m_due = SourceGuard(g_timeout_add(static_cast<guint>(wait.count()), on_due, this));
    }
}

void UnresponsiveBar::set_shown(bool shown)
{
    m_shown = shown;
    // Only the bar: a hidden window stays hidden.
    gtk_widget_set_visible(m_bar, shown);
}

void UnresponsiveBar::reload()
{
    std::fputs("Korvane Ops: ending the web process of the page that does not answer; loading it again\n", stderr);
    m_page.answering();
    update();
    // A process that ends this way is not a crash: the crash recovery leaves it to us.
    webkit_web_view_terminate_web_process(m_view);
    webkit_web_view_reload(m_view);
}

} // namespace kv::platform
