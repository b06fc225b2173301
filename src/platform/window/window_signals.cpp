// The window's own events, handed to the shell's handlers: close requests,
// focus, moves and resizes, mapping and destruction.
#include "platform/window/gtk_window_shell.hpp"

namespace kv::platform {

// GTK calls each handler with `this` first because every connection is swapped; any further
// arguments GTK passes are not used.
struct WebWindow::Signals {
    static gboolean on_delete(WebWindow* self) noexcept
    {
        // A shell handler sets this to keep the window open. Returning TRUE stops GTK's default
        // delete handling, so the window is not destroyed.
        bool cancel = false;
        self->emit(WindowEventKind::CloseRequested, &cancel);
        return cancel ? TRUE : FALSE;
    }

    static gboolean on_focus_in(WebWindow* self) noexcept
    {
        // Returning FALSE lets GTK's own focus handling run as well.
        self->emit(WindowEventKind::FocusGained);
        return FALSE;
    }

    static gboolean on_focus_out(WebWindow* self) noexcept
    {
        self->emit(WindowEventKind::FocusLost);
        return FALSE;
    }

    static gboolean on_configure(WebWindow* self, GdkEventConfigure* event) noexcept
    {
        // The first configure event only records the geometry. For example, 100,50 800x600 emits
        // nothing; a later 120,50 800x600 emits Moved only.
        bool placed = !self->m_configured;
        self->m_configured = true;
        bool moved = !placed && (event->x != self->m_last_x || event->y != self->m_last_y);
        bool resized = !placed && (event->width != self->m_last_width || event->height != self->m_last_height);
        self->m_last_x = event->x;
        self->m_last_y = event->y;
        self->m_last_width = event->width;
        self->m_last_height = event->height;
        // When one event changes both position and size, Moved is emitted before Resized.
        if (moved)
            self->emit(WindowEventKind::Moved);
        if (resized)
            self->emit(WindowEventKind::Resized);
        return FALSE;
    }

    static gboolean on_map(WebWindow* self) noexcept
    {
        // The flag is cleared first so that only the first map after the request minimises; later
        // maps leave the window as it is.
        if (self->m_minimize_on_map) {
            self->m_minimize_on_map = false;
            gtk_window_iconify(self->m_window);
        }
        return FALSE;
    }

    static void on_destroy(WebWindow* self) noexcept
    {
        // This is set before the handlers run so that destroyed() is already true inside them. The
        // shell is told last.
        self->m_destroyed = true;
        self->emit(WindowEventKind::Destroyed);
        self->m_shell.window_destroyed(self->m_label);
    }
};

void WebWindow::connect_window_signals()
{
    g_signal_connect_swapped(m_window, "delete-event", G_CALLBACK(Signals::on_delete), this);
    g_signal_connect_swapped(m_window, "focus-in-event", G_CALLBACK(Signals::on_focus_in), this);
    g_signal_connect_swapped(m_window, "focus-out-event", G_CALLBACK(Signals::on_focus_out), this);
    g_signal_connect_swapped(m_window, "configure-event", G_CALLBACK(Signals::on_configure), this);
    g_signal_connect_swapped(m_window, "map-event", G_CALLBACK(Signals::on_map), this);
    g_signal_connect_swapped(m_window, "destroy", G_CALLBACK(Signals::on_destroy), this);
}

void WebWindow::emit(WindowEventKind kind, bool* cancel)
{
    // `cancel` is null for events that cannot be refused. Only CloseRequested passes a flag that a
    // handler may set.
    WindowEvent event { kind, cancel };
    m_shell.deliver(m_label, event);
}

} // namespace kv::platform
