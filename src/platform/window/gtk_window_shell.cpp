// The window shell on GTK 3 and WebKitGTK 4.1: the windows by label, their
// events, and the tray registry.
#include "platform/window/gtk_window_shell.hpp"

#include "platform/web/web_context.hpp"

namespace kv::platform {

// Only references are kept; the loop and the context must outlive the shell.
GtkWindowShell::GtkWindowShell(GtkMainLoop& loop, WebContext& context)
    : m_loop(loop)
    , m_context(context)
{
}

void GtkWindowShell::set_portal_origin(const url::Url& origin)
{
    // Only the host name is kept, which portal_host() returns.
    m_portal_host = origin.hostname();
}

void GtkWindowShell::set_builtin_content(BuiltinContent content)
{
    m_context.set_builtin_content(std::move(content));
}

GtkWindowShell::~GtkWindowShell() = default;

Result<Window*> GtkWindowShell::create_window(const WindowSpec& spec)
{
    // A destroyed window still holds its entry in m_windows, so its label stays taken.
    if (m_windows.contains(spec.label))
        return fail("a window with label '" + spec.label + "' already exists");
    // When the view cannot be made, no window is recorded.
    WebKitWebView* view = m_context.create_web_view(spec);
    if (!view)
        return fail("failed to create the web view");
    auto window = std::make_unique<WebWindow>(*this, spec, view);
    WebWindow* raw = window.get();
    m_windows.emplace(spec.label, std::move(window));
    // The bridge is attached under the window's own label, after the window is in the map.
    m_bridge.attach(view, raw->label());
    if (spec.visible)
        gtk_widget_show(GTK_WIDGET(raw->gtk_window()));
    return static_cast<Window*>(raw);
}

void GtkWindowShell::end_web_processes()
{
    m_context.end_web_processes();
}

Window* GtkWindowShell::find_window(const std::string& label)
{
    return web_window(label);
}

WebWindow* GtkWindowShell::web_window(const std::string& label)
{
    auto it = m_windows.find(label);
    // Destroyed windows remain in the map but are reported as absent.
    if (it == m_windows.end() || it->second->destroyed())
        return nullptr;
    return it->second.get();
}

// A linear scan over all windows, skipping destroyed ones.
WebWindow* GtkWindowShell::window_of(WebKitWebView* view)
{
    for (auto& [label, window] : m_windows) {
        if (!window->destroyed() && window->web_view() == view)
            return window.get();
    }
    return nullptr;
}

void GtkWindowShell::on_window_event(const std::string& label, std::function<void(const WindowEvent&)> handler)
{
    // A multimap: a label can have several handlers, kept for the shell's lifetime and run in the
    // order they were added.
    m_handlers.emplace(label, std::move(handler));
}

void GtkWindowShell::deliver(const std::string& label, const WindowEvent& event)
{
    auto [begin, end] = m_handlers.equal_range(label);
    for (auto it = begin; it != end; ++it) {
        try {
            // An exception from one handler is swallowed, and the handlers after it still run.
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
        // Every window in the map is checked, whatever label was passed; one still alive keeps the
        // loop running.
        if (!window->destroyed())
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
    // A tray with an id already present replaces the earlier one, which is destroyed.
    m_trays[spec.id] = std::move(tray);
    return raw;
}

TrayIcon* GtkWindowShell::find_tray(const std::string& id)
{
    auto it = m_trays.find(id);
    return it == m_trays.end() ? nullptr : it->second.get();
}

void GtkWindowShell::add_tray(std::string id, std::unique_ptr<TrayIcon> tray)
{
    // Like create_tray, an existing id is overwritten.
    m_trays[std::move(id)] = std::move(tray);
}

} // namespace kv::platform
