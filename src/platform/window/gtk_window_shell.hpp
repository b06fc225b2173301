// The window shell on GTK 3 and WebKitGTK 4.1: windows with one web view
// each, their events, and the tray registry.
#pragma once

#include "app/platform.hpp"
#include "window/web_process_recovery.hpp"
#include "platform/links/activation_token.hpp"
#include "platform/web/page_bridge.hpp"
#include "platform/window/download_strip.hpp"
#include "platform/glib/gref.hpp"
#include "platform/glib/gtk_main_loop.hpp"
#include "platform/window/window_keys.hpp"

#include <gtk/gtk.h>
#include <map>
#include <memory>
#include <optional>
#include <webkit2/webkit2.h>

namespace kv::platform {

class WebContext;
class GtkWindowShell;

class WebWindow final : public Window {
public:
    WebWindow(GtkWindowShell& shell, const WindowSpec& spec, WebKitWebView* view);
    ~WebWindow() override;

    const std::string& label() const override { return m_label; }
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> unminimize() override;
    Result<void> minimize() override;
    Result<void> set_focus() override;
    Result<void> load_url(const std::string& url) override;
    Result<bool> is_focused() override;
    Result<bool> is_visible() override;
    Result<void> set_badge_count(std::optional<uint32_t> count) override;
    std::string current_url() override;
    Result<bool> is_maximized() override;
    Result<bool> is_minimized() override;
    Result<bool> is_fullscreen() override;
    Result<bool> is_decorated() override;
    Result<Rect> inner_size() override;
    Result<Rect> outer_position() override;
    Result<void> set_decorated(bool decorated) override;
    Result<void> set_position(int32_t x, int32_t y) override;
    Result<void> set_inner_size(uint32_t width, uint32_t height) override;
    Result<void> maximize() override;
    Result<void> set_fullscreen(bool fullscreen) override;
    Result<std::vector<Monitor>> monitors() override;
    void after_pending_events(std::function<void()> task) override;

    GtkWindow* gtk_window() const { return m_window; }
    WebKitWebView* web_view() const { return m_view; }
    // The strip under the web view that shows this window's downloads.
    DownloadStrip& download_strip() { return m_download_strip; }
    GtkWindowShell& shell() const { return m_shell; }
    const std::function<NavigationDecision(const NavigationRequest&)>& navigation_hook() const { return m_navigation_hook; }
    const std::function<NewWindowDecision(const NewWindowRequest&)>& new_window_hook() const
    {
        return m_new_window_hook;
    }

private:
    void emit(WindowEventKind kind, bool* cancel = nullptr);
    Result<GdkWindow*> gdk_window();
    int scale() const;
    bool on_wayland() const;
    void reload_after_death();

    GtkWindowShell& m_shell;
    std::string m_label;
    GtkWindow* m_window = nullptr; // owned by GTK's toplevel list until destroyed
    WebKitWebView* m_view = nullptr;
    DownloadStrip m_download_strip;
    std::function<NavigationDecision(const NavigationRequest&)> m_navigation_hook;
    std::function<NewWindowDecision(const NewWindowRequest&)> m_new_window_hook;
    // The geometry of the last configure event; the first one only places
    // the window, it is no move or resize.
    bool m_configured = false;
    bool m_main_frame_loading = false; // between the start of a main-frame load and its commit
    int m_last_x = 0, m_last_y = 0, m_last_width = 0, m_last_height = 0;
    bool m_destroyed = false;
    // Wayland forgets a minimise asked for before the window is mapped.
    bool m_minimize_on_map = false;
    // Reloading the page after its web process died.
    std::string m_start_url;
    std::string m_reload_address;
    WebProcessRecovery m_recovery;
    SourceGuard m_reload;
    // Find bar, keys and right-click menu around the view.
    std::unique_ptr<PageTools> m_tools;
    friend class GtkWindowShell;
    friend struct WebWindowCallbacks;
};

class GtkWindowShell final : public WindowShell {
public:
    GtkWindowShell(GtkMainLoop& loop, WebContext& context);
    ~GtkWindowShell() override;

    MainLoop& loop() override { return m_loop; }
    Result<Window*> create_window(const WindowSpec& spec) override;
    Window* find_window(const std::string& label) override;
    void on_window_event(const std::string& label, std::function<void(const WindowEvent&)> handler) override;
    Result<TrayIcon*> create_tray(const TraySpec& spec) override;
    TrayIcon* find_tray(const std::string& id) override;
    void set_page_call_receiver(PageCallReceiver receiver) override { m_bridge.set_receiver(std::move(receiver)); }

    // Called by a window on the main-loop thread.
    void deliver(const std::string& label, const WindowEvent& event);
    void window_destroyed(const std::string& label);
    WebContext& context() { return m_context; }
    // The open window with that label, or the one showing `view`; null when none.
    WebWindow* web_window(const std::string& label);
    WebWindow* window_of(WebKitWebView* view);
    PageBridge& bridge() { return m_bridge; }

    // Lets the tray adapter register icons it builds.
    void add_tray(std::string id, std::unique_ptr<TrayIcon> tray);
    using TrayFactory = std::function<Result<std::unique_ptr<TrayIcon>>(const TraySpec&)>;
    void set_tray_factory(TrayFactory factory) { m_tray_factory = std::move(factory); }
    // Tokens that let a bring-forward raise the window where the desktop asks for one.
    void set_activation_tokens(ActivationTokens& tokens) { m_activation_tokens = &tokens; }
    // Called by a window about to be presented: the newest token, once.
    std::optional<std::string> take_activation_token()
    {
        return m_activation_tokens ? m_activation_tokens->take() : std::nullopt;
    }

private:
    GtkMainLoop& m_loop;
    WebContext& m_context;
    std::map<std::string, std::unique_ptr<WebWindow>> m_windows;
    std::multimap<std::string, std::function<void(const WindowEvent&)>> m_handlers;
    std::map<std::string, std::unique_ptr<TrayIcon>> m_trays;
    TrayFactory m_tray_factory;
    ActivationTokens* m_activation_tokens = nullptr;
    PageBridge m_bridge;
};

} // namespace kv::platform
