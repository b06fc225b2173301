// Where a window's page may go; see page_navigation.hpp.
#include "platform/window/page_navigation.hpp"

#include "app/log_address.hpp"
#include "platform/window/popup_window.hpp"
#include "platform/dialogs/proxy_sign_in.hpp"

#include <algorithm>
#include <cstdio>

namespace kv::platform {

PageNavigation::PageNavigation(WebWindow& window, WebKitWebView* view, const WindowSpec& spec)
    : m_window(window)
    , m_view(view)
    , m_navigation_hook(spec.navigation_hook)
    , m_new_window_hook(spec.new_window_hook)
    , m_certificates(view, spec)
{
    g_signal_connect_swapped(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect_swapped(m_view, "create", G_CALLBACK(on_create), this);
    g_signal_connect_swapped(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect_swapped(m_view, "notify::uri", G_CALLBACK(on_uri_changed), this);
    // Before the window's load-failure hook: an unseen load shows nothing.
    g_signal_connect_swapped(m_view, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect_swapped(m_view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed), this);
    g_signal_connect_swapped(m_view, "authenticate", G_CALLBACK(on_authenticate), this);
    g_signal_connect_swapped(m_view, "permission-request", G_CALLBACK(on_permission_request), this);
}

gboolean PageNavigation::on_decide_policy(
    PageNavigation* self, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) noexcept
{
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        return self->decide_navigation(decision);
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        return self->decide_new_window(decision);
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        return self->decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    default:
        return FALSE;
    }
}

gboolean PageNavigation::decide_navigation(WebKitPolicyDecision* decision)
{
    // Main-frame and frame navigations both arrive here, and WebKit does not
    // say which frame navigates: neither the action nor its request tells.
    if (!m_navigation_hook)
        return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    NavigationRequest target { uri ? uri : "", NavigationFrame::Unknown,
        webkit_navigation_action_is_user_gesture(action) != FALSE,
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD };
    NavigationDecision verdict = NavigationDecision::Cancel;
    try {
        verdict = m_navigation_hook(target);
    } catch (...) {
        verdict = NavigationDecision::Cancel;
    }
    switch (verdict) {
    case NavigationDecision::Proceed:
        return FALSE;
    case NavigationDecision::ProceedUntilFrameKnown:
        // Only the main frame's load shows itself (load-changed); a frame's
        // answer is refused like the main frame's (decide_response).
        if (!unseen(target.url.c_str())) {
            m_unseen.push_back(target.url);
            if (m_unseen.size() > kept_unseen)
                m_unseen.pop_front();
        }
        webkit_policy_decision_use(decision);
        return TRUE;
    case NavigationDecision::Cancel:
        break;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean PageNavigation::decide_response(WebKitResponsePolicyDecision* decision)
{
    const bool main = webkit_response_policy_decision_is_main_frame_main_resource(decision) != FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
    // The main frame's answer names the frame for certain, should its load
    // not have shown the address before.
    if (main && !m_main_load_unseen && m_navigation_hook && unseen(uri))
        main_frame_took(uri);
    if (main ? !m_main_load_unseen : !unseen(uri))
        return FALSE;
    if (!main)
        std::fprintf(stderr, "Korvane Ops: a frame's navigation to %s was not loaded\n",
            address_for_log(uri ? uri : "").c_str());
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return TRUE;
}

gboolean PageNavigation::decide_new_window(WebKitPolicyDecision* decision)
{
    // A link with a target (or a form): never a window of its own; the hook
    // loads the address here or hands it on.
    webkit_policy_decision_ignore(decision);
    if (!m_new_window_hook)
        return TRUE;
    WebKitNavigationAction* action
        = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    try {
        (void)m_new_window_hook(
            NewWindowRequest { uri ? uri : "", false, webkit_navigation_action_is_user_gesture(action) != FALSE });
    } catch (...) {
        // A hook's fault must not reach GTK; the request is dropped.
    }
    return TRUE;
}

// window.open: a pop-up, or a plain new window settled once its features are known.
GtkWidget* PageNavigation::on_create(PageNavigation* self, WebKitNavigationAction* action) noexcept
{
    try {
        return create_popup_view(self->m_window, action);
    } catch (...) {
        return nullptr;
    }
}

bool PageNavigation::unseen(const char* uri) const
{
    return uri && std::find(m_unseen.begin(), m_unseen.end(), uri) != m_unseen.end();
}

// The main frame's load (started, or redirected) goes to an unseen address:
// now the frame is known. The load itself is never shown.
void PageNavigation::main_frame_took(const std::string& uri)
{
    m_main_load_unseen = true;
    std::fprintf(stderr, "Korvane Ops: the page went to %s\n", address_for_log(uri).c_str());
    try {
        (void)m_navigation_hook(NavigationRequest { uri, NavigationFrame::Main, false });
    } catch (...) {
    }
}

void PageNavigation::on_load_changed(PageNavigation* self, WebKitLoadEvent event) noexcept
{
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        self->m_main_provisional = true;
        self->m_main_load_unseen = false;
        break;
    case WEBKIT_LOAD_REDIRECTED:
        break;
    case WEBKIT_LOAD_COMMITTED:
    case WEBKIT_LOAD_FINISHED:
        self->m_main_provisional = false;
        self->m_main_load_unseen = false;
        break;
    }
}

// The view's address is the main frame's: while its load has not committed,
// it changes to the address the load goes to, after the start and after each
// redirect. An unseen address there means that the main frame took it.
void PageNavigation::on_uri_changed(PageNavigation* self) noexcept
{
    const char* uri = webkit_web_view_get_uri(self->m_view);
    // A redirect of a load already handed on is the browser's to follow.
    if (self->m_main_provisional && !self->m_main_load_unseen && self->m_navigation_hook && self->unseen(uri))
        self->main_frame_took(uri);
}

gboolean PageNavigation::on_load_failed(PageNavigation* self) noexcept
{
    self->m_main_provisional = false;
    // Refused on purpose, or the other host did not answer: the page the
    // window shows stays, without an error page or the offline page.
    if (!self->m_main_load_unseen)
        return FALSE;
    self->m_main_load_unseen = false;
    return TRUE;
}

// No password or certificate prompt for a host that an unseen navigation
// reaches: no page of it is ever shown.
gboolean PageNavigation::on_authenticate(PageNavigation* self, WebKitAuthenticationRequest* request) noexcept
{
    if (answer_proxy_sign_in(self->m_view, request))
        return TRUE;
    const char* host = webkit_authentication_request_get_host(request);
    const guint port = webkit_authentication_request_get_port(request);
    for (const std::string& address : self->m_unseen) {
        GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
        if (!uri)
            continue;
        const bool same = host && g_strcmp0(g_uri_get_host(uri), host) == 0
            && static_cast<guint>(g_uri_get_port(uri) > 0 ? g_uri_get_port(uri)
                                                          : (g_strcmp0(g_uri_get_scheme(uri), "http") == 0 ? 80 : 443))
                == port;
        g_uri_unref(uri);
        if (same) {
            webkit_authentication_request_cancel(request);
            return TRUE;
        }
    }
    return self->m_certificates.answer(request) ? TRUE : FALSE;
}

gboolean PageNavigation::on_permission_request(PageNavigation*, WebKitPermissionRequest* request) noexcept
{
    webkit_permission_request_deny(request);
    return TRUE;
}

} // namespace kv::platform
