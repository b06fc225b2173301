// The window shell on GTK 3 and WebKitGTK 4.1: windows with one web view
// each (web_window.hpp), their events, and the tray registry.
#pragma once

#include "app/platform.hpp"
#include "platform/glib/gtk_main_loop.hpp"
#include "platform/links/activation_token.hpp"
#include "platform/web/page_bridge.hpp"
#include "platform/window/web_window.hpp"

#include <map>
#include <memory>
#include <optional>
#include <webkit2/webkit2.h>

namespace kv::platform {

class WebContext;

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
    void set_portal_origin(const url::Url& origin) override;
    void set_builtin_content(BuiltinContent content) override;
    void set_page_call_receiver(PageCallReceiver receiver) override { m_bridge.set_receiver(std::move(receiver)); }
    void end_web_processes() override;
    // The portal's host, as the core told it; empty before.
    const std::string& portal_host() const { return m_portal_host; }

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
    std::string m_portal_host;
};

} // namespace kv::platform
