// A window with one web view; see web_window.hpp.
#include "platform/window/web_window.hpp"

#include "platform/glib/private_icon.hpp"
#include "platform/tray/badge_unity.hpp"
#include "platform/web/committed_load.hpp"
#include "platform/web/load_failure_hook.hpp"
#include "platform/window/gtk_window_shell.hpp"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace kv::platform {

WebWindow::WebWindow(GtkWindowShell& shell, const WindowSpec& spec, WebKitWebView* view)
    : m_shell(shell)
    , m_label(spec.label)
    , m_view(view)
    , m_navigation(*this, view, spec)
    , m_crash_reload(*this, view, spec)
    , m_unresponsive_bar(view)
{
    attach_load_failure_hook(m_view, spec.load_failure_hook);
    // The load starts the web process; the window is built while it starts.
    webkit_web_view_load_uri(m_view, spec.url.c_str());

    m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(m_window, spec.title.c_str());
    // The built-in icon, as for the tray and the notifications; without it
    // the window simply has none.
    if (auto icon = builtin_icon_pixbuf())
        gtk_window_set_icon(m_window, icon->get());
    gtk_window_set_default_size(m_window, static_cast<gint>(spec.width), static_cast<gint>(spec.height));
    if (spec.min_width || spec.min_height) {
        GdkGeometry hints {};
        hints.min_width = static_cast<gint>(spec.min_width);
        hints.min_height = static_cast<gint>(spec.min_height);
        gtk_window_set_geometry_hints(m_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    // The find bar over the page, the download strip under it, and at the
    // top the bar about a page that does not answer.
    m_tools = std::make_unique<PageTools>(m_window, m_view, spec);
    GtkWidget* layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(layout), m_unresponsive_bar.widget(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(layout), m_tools->widget(), TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(layout), m_download_strip.widget(), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(m_window), layout);
    gtk_widget_show(GTK_WIDGET(m_view));
    gtk_widget_show(layout);

    connect_window_signals();

    gtk_widget_realize(GTK_WIDGET(m_window));
}

WebWindow::~WebWindow()
{
    m_crash_reload.cancel();
    if (!m_destroyed && m_window) {
        g_signal_handlers_disconnect_by_data(m_window, this);
        g_signal_handlers_disconnect_by_data(m_view, &m_navigation);
        g_signal_handlers_disconnect_by_data(m_view, &m_crash_reload);
        g_signal_handlers_disconnect_by_data(m_view, &m_unresponsive_bar);
        gtk_widget_destroy(GTK_WIDGET(m_window));
    }
}

bool WebWindow::on_wayland() const
{
#ifdef GDK_WINDOWING_WAYLAND
    return GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(m_window)));
#else
    return false;
#endif
}

int WebWindow::scale() const
{
    return gtk_widget_get_scale_factor(GTK_WIDGET(m_window));
}

Result<GdkWindow*> WebWindow::gdk_window()
{
    if (m_destroyed)
        return fail("window is closed");
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(m_window));
    if (!window)
        return fail("window is not realized");
    return window;
}

Result<void> WebWindow::show()
{
    if (m_destroyed)
        return fail("window is closed");
    gtk_widget_show(GTK_WIDGET(m_window));
    return {};
}

Result<void> WebWindow::hide()
{
    if (m_destroyed)
        return fail("window is closed");
    gtk_widget_hide(GTK_WIDGET(m_window));
    return {};
}

Result<void> WebWindow::unminimize()
{
    if (m_destroyed)
        return fail("window is closed");
    m_minimize_on_map = false;
    gtk_window_deiconify(m_window);
    return {};
}

Result<void> WebWindow::minimize()
{
    if (m_destroyed)
        return fail("window is closed");
    // On X11 this also marks a window not yet mapped to start iconic.
    gtk_window_iconify(m_window);
    if (!gtk_widget_get_mapped(GTK_WIDGET(m_window)))
        m_minimize_on_map = true;
    return {};
}

Result<void> WebWindow::set_focus()
{
    if (m_destroyed)
        return fail("window is closed");
    // Without a token, Wayland desktops (and X11 ones that prevent focus
    // stealing) only mark the window as wanting attention.
    if (auto token = m_shell.take_activation_token()) {
#ifdef GDK_WINDOWING_WAYLAND
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
        if (GDK_IS_WAYLAND_DISPLAY(display))
            gdk_wayland_display_set_startup_notification_id(display, token->c_str());
        else
#endif
            gtk_window_set_startup_id(m_window, token->c_str());
    }
    gtk_window_present_with_time(m_window, GDK_CURRENT_TIME);
    gtk_widget_grab_focus(GTK_WIDGET(m_view));
    return {};
}

Result<void> WebWindow::load_url(const std::string& url)
{
    if (m_destroyed)
        return fail("window is closed");
    // A newer address replaces a reload still waiting after a crash.
    m_crash_reload.cancel();
    webkit_web_view_load_uri(m_view, url.c_str());
    return {};
}

void WebWindow::load_url_then(const std::string& url, std::function<void()> shown)
{
    // A closed window shows nothing any more.
    if (m_destroyed)
        return shown();
    m_crash_reload.cancel();
    load_then(m_view, url, std::move(shown));
}

Result<void> WebWindow::reload()
{
    if (m_destroyed)
        return fail("window is closed");
    m_crash_reload.cancel();
    webkit_web_view_reload(m_view);
    return {};
}

Result<bool> WebWindow::is_focused()
{
    if (m_destroyed)
        return fail("window is closed");
    return static_cast<bool>(gtk_window_has_toplevel_focus(m_window));
}

Result<bool> WebWindow::is_visible()
{
    if (m_destroyed)
        return fail("window is closed");
    return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(m_window)));
}

Result<void> WebWindow::set_badge_count(std::optional<uint32_t> count)
{
    // The launcher shows one badge for the program, whichever window sets it.
    return set_launcher_badge(count);
}

std::string WebWindow::current_url()
{
    if (m_destroyed)
        return {};
    const char* uri = webkit_web_view_get_uri(m_view);
    return uri ? uri : "";
}

Result<bool> WebWindow::is_maximized()
{
    if (m_destroyed)
        return fail("window is closed");
    return static_cast<bool>(gtk_window_is_maximized(m_window));
}

Result<bool> WebWindow::is_minimized()
{
    KV_ASSIGN_OR_RETURN(GdkWindow * window, gdk_window());
    return (gdk_window_get_state(window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> WebWindow::is_fullscreen()
{
    KV_ASSIGN_OR_RETURN(GdkWindow * window, gdk_window());
    return (gdk_window_get_state(window) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Result<bool> WebWindow::is_decorated()
{
    if (m_destroyed)
        return fail("window is closed");
    return static_cast<bool>(gtk_window_get_decorated(m_window));
}

Result<Rect> WebWindow::inner_size()
{
    if (m_destroyed)
        return fail("window is closed");
    gint width = 0, height = 0;
    gtk_window_get_size(m_window, &width, &height);
    return Rect { 0, 0, static_cast<uint32_t>(width * scale()), static_cast<uint32_t>(height * scale()) };
}

Result<Rect> WebWindow::outer_position()
{
    if (m_destroyed)
        return fail("window is closed");
    // Wayland keeps a window's position from it (GTK reports 0,0 there); a
    // failed query leaves the position an X11 session saved.
    if (on_wayland())
        return fail("the desktop does not tell window positions");
    gint x = 0, y = 0;
    gtk_window_get_position(m_window, &x, &y);
    return Rect { x * scale(), y * scale(), 0, 0 };
}

Result<void> WebWindow::set_decorated(bool decorated)
{
    if (m_destroyed)
        return fail("window is closed");
    gtk_window_set_decorated(m_window, decorated);
    return {};
}

Result<void> WebWindow::set_position(int32_t x, int32_t y)
{
    if (m_destroyed)
        return fail("window is closed");
    // Wayland lets the compositor alone place windows: nothing to do, and
    // the saved size and maximised state still apply.
    if (on_wayland())
        return {};
    gtk_window_move(m_window, x / scale(), y / scale());
    return {};
}

Result<void> WebWindow::set_inner_size(uint32_t width, uint32_t height)
{
    if (m_destroyed)
        return fail("window is closed");
    gtk_window_resize(m_window, static_cast<gint>(width) / scale(), static_cast<gint>(height) / scale());
    return {};
}

Result<void> WebWindow::maximize()
{
    if (m_destroyed)
        return fail("window is closed");
    gtk_window_maximize(m_window);
    return {};
}

Result<void> WebWindow::set_fullscreen(bool fullscreen)
{
    if (m_destroyed)
        return fail("window is closed");
    if (fullscreen)
        gtk_window_fullscreen(m_window);
    else
        gtk_window_unfullscreen(m_window);
    return {};
}

Result<std::vector<Monitor>> WebWindow::monitors()
{
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
    if (!display)
        return fail("no display");
    std::vector<Monitor> result;
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        int factor = gdk_monitor_get_scale_factor(monitor);
        result.push_back(Monitor { Rect { area.x * factor, area.y * factor, static_cast<uint32_t>(area.width * factor),
            static_cast<uint32_t>(area.height * factor) } });
    }
    return result;
}

void WebWindow::after_pending_events(std::function<void()> task)
{
    // A move or resize of a shown window goes to the X server in the frame
    // clock's layout phase, and its configure event comes back a round trip
    // later. So: an idle below the redraw priority (after the layout), a
    // round trip (the events are then queued in GDK), and the same idle once
    // more, below the event priority, so it runs after they were dispatched.
    struct Pending {
        std::function<void()> task;
        bool synced = false;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) noexcept -> gboolean {
            auto* pending = static_cast<Pending*>(data);
            if (!pending->synced) {
                pending->synced = true;
                if (GdkDisplay* display = gdk_display_get_default())
                    gdk_display_sync(display);
                return G_SOURCE_CONTINUE;
            }
            try {
                pending->task();
            } catch (...) {
                // A task must not take the main loop down with it.
            }
            return G_SOURCE_REMOVE;
        },
        new Pending { std::move(task) }, [](gpointer data) noexcept { delete static_cast<Pending*>(data); });
}

} // namespace kv::platform
