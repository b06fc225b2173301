// The window shell on GTK 3 and WebKitGTK 4.1.
#include "platform/window/gtk_window_shell.hpp"

#include "app/start_context.hpp"
#include "platform/tray/badge_unity.hpp"
#include "platform/web/load_failure_hook.hpp"
#include "platform/window/popup_window.hpp"
#include "platform/glib/private_icon.hpp"
#include "platform/web/web_context.hpp"

#include <chrono>
#include <cstdio>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace kv::platform {
namespace {

// The script world of the shell's own look at a page's frames.
constexpr const char* frame_query_world = "kvops-navigation";

} // namespace

struct WebWindowCallbacks {
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) noexcept
    {
        auto* self = static_cast<WebWindow*>(data);
        bool cancel = false;
        self->emit(WindowEventKind::CloseRequested, &cancel);
        return cancel ? TRUE : FALSE;
    }

    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) noexcept
    {
        static_cast<WebWindow*>(data)->emit(WindowEventKind::FocusGained);
        return FALSE;
    }

    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) noexcept
    {
        static_cast<WebWindow*>(data)->emit(WindowEventKind::FocusLost);
        return FALSE;
    }

    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) noexcept
    {
        auto* self = static_cast<WebWindow*>(data);
        bool placed = !self->m_configured;
        self->m_configured = true;
        bool moved = !placed && (event->x != self->m_last_x || event->y != self->m_last_y);
        bool resized = !placed && (event->width != self->m_last_width || event->height != self->m_last_height);
        self->m_last_x = event->x;
        self->m_last_y = event->y;
        self->m_last_width = event->width;
        self->m_last_height = event->height;
        if (moved)
            self->emit(WindowEventKind::Moved);
        if (resized)
            self->emit(WindowEventKind::Resized);
        return FALSE;
    }

    static gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) noexcept
    {
        auto* self = static_cast<WebWindow*>(data);
        if (self->m_minimize_on_map) {
            self->m_minimize_on_map = false;
            gtk_window_iconify(self->m_window);
        }
        return FALSE;
    }

    static void on_destroy(GtkWidget*, gpointer data) noexcept
    {
        auto* self = static_cast<WebWindow*>(data);
        self->m_destroyed = true;
        self->emit(WindowEventKind::Destroyed);
        self->m_shell.window_destroyed(self->m_label);
    }

    static gboolean on_decide_policy(
        WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) noexcept
    {
        auto* self = static_cast<WebWindow*>(data);
        switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            // Main-frame and frame navigations both arrive here, and WebKit
            // does not say which frame navigates.
            if (!self->m_navigation_hook)
                return FALSE;
            auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
            WebKitURIRequest* request = webkit_navigation_action_get_request(action);
            const char* uri = webkit_uri_request_get_uri(request);
            NavigationRequest target { uri ? uri : "", NavigationFrame::Unknown,
                webkit_navigation_action_is_user_gesture(action) != FALSE };
            // A redirect belongs to the main frame while that is loading a
            // document, and to a frame inside the page otherwise.
            if (webkit_navigation_action_is_redirect(action))
                target.frame = self->m_main_frame_loading ? NavigationFrame::Main : NavigationFrame::Sub;
            NavigationDecision verdict = NavigationDecision::Cancel;
            try {
                verdict = self->m_navigation_hook(target);
            } catch (...) {
                verdict = NavigationDecision::Cancel;
            }
            if (verdict == NavigationDecision::Proceed)
                return FALSE;
            webkit_policy_decision_ignore(decision);
            if (verdict == NavigationDecision::CancelUntilFrameKnown)
                find_navigating_frame(self, std::move(target));
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            // A link with a target (or a form): never a window of its own;
            // the hook loads the address here or hands it on.
            webkit_policy_decision_ignore(decision);
            if (!self->m_new_window_hook)
                return TRUE;
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            try {
                (void)self->m_new_window_hook(NewWindowRequest {
                    uri ? uri : "", false, webkit_navigation_action_is_user_gesture(action) != FALSE });
            } catch (...) {
                // A hook's fault must not reach GTK; the request is dropped.
            }
            return TRUE;
        }
        default:
            return FALSE;
        }
    }

    // window.open: a pop-up, or a plain new window settled once its features are known.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) noexcept
    {
        try {
            return create_popup_view(*static_cast<WebWindow*>(data), action);
        } catch (...) {
            return nullptr;
        }
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept
    {
        static_cast<WebWindow*>(data)->m_main_frame_loading
            = event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED;
    }

    // A cancelled navigation whose outcome depends on its frame: a frame
    // element of the page (or of a same-origin frame in it) that points at
    // the address makes it a frame's, anything else the main frame's. The
    // page's own scripts cannot see the script world this runs in.
    struct FrameQuery {
        std::function<NavigationDecision(const NavigationRequest&)> hook;
        NavigationRequest request;
    };

    static void find_navigating_frame(WebWindow* self, NavigationRequest request)
    {
        std::string script = "(function (target) {\n"
                             "  function holds(doc) {\n"
                             "    var frames = doc.querySelectorAll('iframe, frame');\n"
                             "    for (var i = 0; i < frames.length; i++) {\n"
                             "      if (frames[i].src === target) return true;\n"
                             "      try {\n"
                             "        if (frames[i].contentDocument && holds(frames[i].contentDocument)) return true;\n"
                             "      } catch (e) {}\n"
                             "    }\n"
                             "    return false;\n"
                             "  }\n"
                             "  return holds(document);\n"
                             "})("
            + js_quote(request.url) + ")";
        auto* query = new FrameQuery { self->m_navigation_hook, std::move(request) };
        webkit_web_view_evaluate_javascript(self->m_view, script.c_str(), static_cast<gssize>(script.size()),
            frame_query_world, nullptr, nullptr, on_frame_found, query);
    }

    static void on_frame_found(GObject* source, GAsyncResult* result, gpointer data) noexcept
    {
        std::unique_ptr<FrameQuery> query(static_cast<FrameQuery*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // No answer (the page is gone): the main frame's rule.
        bool in_frame = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
        if (value)
            g_object_unref(value);
        if (error)
            g_error_free(error);
        query->request.frame = in_frame ? NavigationFrame::Sub : NavigationFrame::Main;
        try {
            (void)query->hook(query->request);
        } catch (...) {
        }
    }

    // A crashed (or memory-killed) web process leaves a blank view; its page
    // comes back on a new process, with the bridge, when it is loaded again.
    static void on_web_process_terminated(
        WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) noexcept
    {
        auto* self = static_cast<WebWindow*>(data);
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || self->m_destroyed)
            return;
        const char* uri = webkit_web_view_get_uri(view);
        self->m_reload_address = uri && *uri ? uri : self->m_start_url;
        auto delay = self->m_recovery.delay_after_death(std::chrono::steady_clock::now());
        std::fprintf(stderr, "Korvane Ops: web process ended (%s); reloading in %lld ms\n",
            reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash",
            static_cast<long long>(delay.count()));
        self->m_reload = SourceGuard(g_timeout_add(static_cast<guint>(delay.count()), on_reload_due, self));
    }

    static gboolean on_reload_due(gpointer data) noexcept
    {
        auto* self = static_cast<WebWindow*>(data);
        self->m_reload.release();
        self->reload_after_death();
        return G_SOURCE_REMOVE;
    }

    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) noexcept
    {
        webkit_permission_request_deny(request);
        return TRUE;
    }
};

WebWindow::WebWindow(GtkWindowShell& shell, const WindowSpec& spec, WebKitWebView* view)
    : m_shell(shell)
    , m_label(spec.label)
    , m_view(view)
    , m_navigation_hook(spec.navigation_hook)
    , m_new_window_hook(spec.new_window_hook)
    , m_start_url(spec.url)
{
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(WebWindowCallbacks::on_decide_policy), this);
    g_signal_connect(m_view, "create", G_CALLBACK(WebWindowCallbacks::on_create), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(WebWindowCallbacks::on_load_changed), this);
    g_signal_connect(m_view, "permission-request", G_CALLBACK(WebWindowCallbacks::on_permission_request), this);
    g_signal_connect(
        m_view, "web-process-terminated", G_CALLBACK(WebWindowCallbacks::on_web_process_terminated), this);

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
    // The find bar over the page, the download strip under it.
    m_tools = std::make_unique<PageTools>(m_window, m_view, spec);
    GtkWidget* layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(layout), m_tools->widget(), TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(layout), m_download_strip.widget(), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(m_window), layout);
    gtk_widget_show(GTK_WIDGET(m_view));
    gtk_widget_show(layout);

    g_signal_connect(m_window, "delete-event", G_CALLBACK(WebWindowCallbacks::on_delete), this);
    g_signal_connect(m_window, "focus-in-event", G_CALLBACK(WebWindowCallbacks::on_focus_in), this);
    g_signal_connect(m_window, "focus-out-event", G_CALLBACK(WebWindowCallbacks::on_focus_out), this);
    g_signal_connect(m_window, "configure-event", G_CALLBACK(WebWindowCallbacks::on_configure), this);
    g_signal_connect(m_window, "map-event", G_CALLBACK(WebWindowCallbacks::on_map), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(WebWindowCallbacks::on_destroy), this);

    gtk_widget_realize(GTK_WIDGET(m_window));
}

WebWindow::~WebWindow()
{
    m_reload.reset();
    if (!m_destroyed && m_window) {
        g_signal_handlers_disconnect_by_data(m_window, this);
        g_signal_handlers_disconnect_by_data(m_view, this);
        gtk_widget_destroy(GTK_WIDGET(m_window));
    }
}

void WebWindow::emit(WindowEventKind kind, bool* cancel)
{
    WindowEvent event { kind, cancel };
    m_shell.deliver(m_label, event);
}

void WebWindow::reload_after_death()
{
    if (!m_destroyed)
        webkit_web_view_load_uri(m_view, m_reload_address.c_str());
}

bool WebWindow::on_wayland() const
{
#ifdef GDK_WINDOWING_WAYLAND
    return GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(m_window)));
#else
    return false;
#endif
}

int WebWindow::scale() const { return gtk_widget_get_scale_factor(GTK_WIDGET(m_window)); }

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
    m_reload.reset();
    webkit_web_view_load_uri(m_view, url.c_str());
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

GtkWindowShell::GtkWindowShell(GtkMainLoop& loop, WebContext& context)
    : m_loop(loop)
    , m_context(context)
    , m_bridge(builtin_portal_origin())
{
}

GtkWindowShell::~GtkWindowShell() = default;

Result<Window*> GtkWindowShell::create_window(const WindowSpec& spec)
{
    if (m_windows.contains(spec.label))
        return fail("a window with label '" + spec.label + "' already exists");
    WebKitWebView* view = m_context.create_web_view(spec);
    if (!view)
        return fail("failed to create the web view");
    auto window = std::make_unique<WebWindow>(*this, spec, view);
    WebWindow* raw = window.get();
    m_windows.emplace(spec.label, std::move(window));
    m_bridge.attach(view, raw->label());
    if (spec.visible)
        gtk_widget_show(GTK_WIDGET(raw->gtk_window()));
    return static_cast<Window*>(raw);
}

Window* GtkWindowShell::find_window(const std::string& label) { return web_window(label); }

WebWindow* GtkWindowShell::web_window(const std::string& label)
{
    auto it = m_windows.find(label);
    if (it == m_windows.end() || it->second->m_destroyed)
        return nullptr;
    return it->second.get();
}

WebWindow* GtkWindowShell::window_of(WebKitWebView* view)
{
    for (auto& [label, window] : m_windows) {
        if (!window->m_destroyed && window->m_view == view)
            return window.get();
    }
    return nullptr;
}

void GtkWindowShell::on_window_event(const std::string& label, std::function<void(const WindowEvent&)> handler)
{
    m_handlers.emplace(label, std::move(handler));
}

void GtkWindowShell::deliver(const std::string& label, const WindowEvent& event)
{
    auto [begin, end] = m_handlers.equal_range(label);
    for (auto it = begin; it != end; ++it) {
        try {
            it->second(event);
        } catch (...) {
            // A handler's fault must not reach GTK.
        }
    }
}

void GtkWindowShell::window_destroyed(const std::string&)
{
    // With no window left the program ends, as a closed main window means quit.
    for (auto& [label, window] : m_windows) {
        if (!window->m_destroyed)
            return;
    }
    m_loop.exit(0);
}

Result<TrayIcon*> GtkWindowShell::create_tray(const TraySpec& spec)
{
    if (!m_tray_factory)
        return fail("no tray implementation");
    KV_ASSIGN_OR_RETURN(auto tray, m_tray_factory(spec));
    TrayIcon* raw = tray.get();
    m_trays[spec.id] = std::move(tray);
    return raw;
}

TrayIcon* GtkWindowShell::find_tray(const std::string& id)
{
    auto it = m_trays.find(id);
    return it == m_trays.end() ? nullptr : it->second.get();
}

void GtkWindowShell::add_tray(std::string id, std::unique_ptr<TrayIcon> tray) { m_trays[std::move(id)] = std::move(tray); }

} // namespace kv::platform
