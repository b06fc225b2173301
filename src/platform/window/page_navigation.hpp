// Where a window's page may go: every navigation of the view, its document
// and its frames, and every new-window request, asks the window's hooks;
// window.open becomes a pop-up; permission requests are refused.
#pragma once

#include "app/platform.hpp"
#include "platform/dialogs/client_certificate_prompt.hpp"

#include <deque>
#include <functional>
#include <string>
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

    // How many addresses an unseen navigation may wait under at once.
    static constexpr size_t kept_unseen = 32;

private:
    static gboolean on_decide_policy(
        PageNavigation* self, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) noexcept;
    static GtkWidget* on_create(PageNavigation* self, WebKitNavigationAction* action) noexcept;
    static void on_load_changed(PageNavigation* self, WebKitLoadEvent event) noexcept;
    static void on_uri_changed(PageNavigation* self) noexcept;
    static gboolean on_load_failed(PageNavigation* self) noexcept;
    static gboolean on_authenticate(PageNavigation* self, WebKitAuthenticationRequest* request) noexcept;
    static gboolean on_permission_request(PageNavigation* self, WebKitPermissionRequest* request) noexcept;
    gboolean decide_navigation(WebKitPolicyDecision* decision);
    gboolean decide_new_window(WebKitPolicyDecision* decision);
    gboolean decide_response(WebKitResponsePolicyDecision* decision);
    bool unseen(const char* uri) const;
    void main_frame_took(const std::string& uri);

    WebWindow& m_window;
    WebKitWebView* m_view;
    NavigationHook m_navigation_hook;
    NewWindowHook m_new_window_hook;
    ClientCertificatePrompt m_certificates;
    // Addresses the hook let start without being shown until the frame is
    // known (ProceedUntilFrameKnown), newest last; no answer under them loads.
    std::deque<std::string> m_unseen;
    // The main frame's load has started and not committed yet.
    bool m_main_provisional = false;
    // That load went to one of them: its answer is refused, and its failure
    // shows no error page.
    bool m_main_load_unseen = false;
};

} // namespace kv::platform
