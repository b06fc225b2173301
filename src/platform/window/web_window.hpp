// One top-level window with one web view, the Window the core drives. Its
// signal handlers are split by concern: the window's own events
// (window_signals.cpp), where its page may go (page_navigation.cpp),
// bringing a crashed page back (crash_reload.cpp) and the bar about a page
// that does not answer (unresponsive_bar.cpp).
#pragma once

#include "app/platform.hpp"
#include "platform/window/crash_reload.hpp"
#include "platform/window/download_strip.hpp"
#include "platform/window/page_navigation.hpp"
#include "platform/window/unresponsive_bar.hpp"
#include "platform/window/window_keys.hpp"

#include <gtk/gtk.h>
#include <memory>
#include <optional>
#include <webkit2/webkit2.h>

namespace kv::platform {

class GtkWindowShell;

class WebWindow final : public Window {
public:
    WebWindow(GtkWindowShell& shell, const WindowSpec& spec, WebKitWebView* view);
    ~WebWindow() override;
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    const std::string& label() const override { return m_label; }
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> unminimize() override;
    Result<void> minimize() override;
    Result<void> set_focus() override;
    Result<void> load_url(const std::string& url) override;
    void load_url_then(const std::string& url, std::function<void()> shown) override;
    Result<void> reload() override;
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
    // True once GTK has destroyed the window (and its view with it).
    bool destroyed() const { return m_destroyed; }
    const PageNavigation& navigation() const { return m_navigation; }

private:
    struct Signals; // window_signals.cpp
    void connect_window_signals();
    void emit(WindowEventKind kind, bool* cancel = nullptr);
    Result<GdkWindow*> gdk_window();
    int scale() const;
    bool on_wayland() const;

    GtkWindowShell& m_shell;
    std::string m_label;
    GtkWindow* m_window = nullptr; // owned by GTK's toplevel list until destroyed
    WebKitWebView* m_view = nullptr;
    PageNavigation m_navigation;
    CrashReload m_crash_reload;
    DownloadStrip m_download_strip;
    UnresponsiveBar m_unresponsive_bar;
    // The geometry of the last configure event; the first one only places
    // the window, it is no move or resize.
    bool m_configured = false;
    int m_last_x = 0, m_last_y = 0, m_last_width = 0, m_last_height = 0;
    bool m_destroyed = false;
    // Wayland forgets a minimise asked for before the window is mapped.
    bool m_minimize_on_map = false;
    // Find bar, keys and right-click menu around the view.
    std::unique_ptr<PageTools> m_tools;
};

} // namespace kv::platform
