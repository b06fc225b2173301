// Where a window's page may go; see page_navigation.hpp.
#include "platform/window/page_navigation.hpp"

#include "app/start_context.hpp"
#include "platform/window/popup_window.hpp"

#include <memory>

namespace kv::platform {
namespace {

// The script world of the shell's own look at a page's frames.
constexpr const char* frame_query_world = "kvops-navigation";

// A cancelled navigation whose outcome depends on its frame, waiting for the
// page's answer.
struct FrameQuery {
    PageNavigation::NavigationHook hook;
    NavigationRequest request;
};

void on_frame_found(GObject* source, GAsyncResult* result, gpointer data) noexcept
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

} // namespace

PageNavigation::PageNavigation(WebWindow& window, WebKitWebView* view, const WindowSpec& spec)
    : m_window(window)
    , m_view(view)
    , m_navigation_hook(spec.navigation_hook)
    , m_new_window_hook(spec.new_window_hook)
{
    g_signal_connect_swapped(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect_swapped(m_view, "create", G_CALLBACK(on_create), this);
    g_signal_connect_swapped(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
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
    default:
        return FALSE;
    }
}

gboolean PageNavigation::decide_navigation(WebKitPolicyDecision* decision)
{
    // Main-frame and frame navigations both arrive here, and WebKit does not
    // say which frame navigates.
    if (!m_navigation_hook)
        return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    NavigationRequest target { uri ? uri : "", NavigationFrame::Unknown,
        webkit_navigation_action_is_user_gesture(action) != FALSE };
    // A redirect belongs to the main frame while that is loading a document,
    // and to a frame inside the page otherwise.
    if (webkit_navigation_action_is_redirect(action))
        target.frame = m_main_frame_loading ? NavigationFrame::Main : NavigationFrame::Sub;
    NavigationDecision verdict = NavigationDecision::Cancel;
    try {
        verdict = m_navigation_hook(target);
    } catch (...) {
        verdict = NavigationDecision::Cancel;
    }
    if (verdict == NavigationDecision::Proceed)
        return FALSE;
    webkit_policy_decision_ignore(decision);
    if (verdict == NavigationDecision::CancelUntilFrameKnown)
        find_navigating_frame(std::move(target));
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

void PageNavigation::on_load_changed(PageNavigation* self, WebKitLoadEvent event) noexcept
{
    self->m_main_frame_loading = event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED;
}

gboolean PageNavigation::on_permission_request(PageNavigation*, WebKitPermissionRequest* request) noexcept
{
    webkit_permission_request_deny(request);
    return TRUE;
}

// A frame element of the page (or of a same-origin frame in it) that points
// at the address makes the navigation a frame's, anything else the main
// frame's. The page's own scripts cannot see the script world this runs in.
void PageNavigation::find_navigating_frame(NavigationRequest request)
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
    auto* query = new FrameQuery { m_navigation_hook, std::move(request) };
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), frame_query_world,
        nullptr, nullptr, on_frame_found, query);
}

} // namespace kv::platform
