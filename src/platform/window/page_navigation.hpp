// Where a window's page may go: every navigation of the view, its document
// and its frames, and every new-window request, asks the window's hooks;
// window.open becomes a pop-up; permission requests are refused.
#pragma once

#include "app/platform.hpp"

#include <functional>
#include <webkit2/webkit2.h>

namespace kv::platform {

class WebWindow;

class PageNavigation {
public:
    using NavigationHook = std::function<NavigationDecision(const NavigationRequest&)>;
    using NewWindowHook = std::function<NewWindowDecision(const NewWindowRequest&)>;

    // Connects to the window's view; call before its first load.
    PageNavigation(WebWindow& window, WebKitWebView* view, const WindowSpec& spec);
    PageNavigation(const PageNavigation&) = delete;
    PageNavigation& operator=(const PageNavigation&) = delete;

    // The window's hooks, which its pop-ups use too.
    const NavigationHook& navigation_hook() const { return m_navigation_hook; }
    const NewWindowHook& new_window_hook() const { return m_new_window_hook; }

private:
    static gboolean on_decide_policy(
        PageNavigation* self, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) noexcept;
    static GtkWidget* on_create(PageNavigation* self, WebKitNavigationAction* action) noexcept;
    static void on_load_changed(PageNavigation* self, WebKitLoadEvent event) noexcept;
    static gboolean on_permission_request(PageNavigation* self, WebKitPermissionRequest* request) noexcept;
    gboolean decide_navigation(WebKitPolicyDecision* decision);
    gboolean decide_new_window(WebKitPolicyDecision* decision);
    void find_navigating_frame(NavigationRequest request);

    WebWindow& m_window;
    WebKitWebView* m_view;
    NavigationHook m_navigation_hook;
    NewWindowHook m_new_window_hook;
    bool m_main_frame_loading = false; // between the start of a main-frame load and its commit
};

} // namespace kv::platform
