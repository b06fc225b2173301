// Pop-up windows of a web window; see popup_window.hpp.
#include "platform/window/popup_window.hpp"

#include "platform/window/gtk_window_shell.hpp"
#include "platform/web/web_context.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

namespace kv::platform {

namespace {

// A label the access rule admits for no command: every bridge call of a
// pop-up page is refused.
constexpr const char* popup_label = "popup";
// The opener's GtkWindow keeps its one shown pop-up under this key.
constexpr const char* shown_popup_key = "kvops-shown-popup";

class PopUpWindow {
public:
    PopUpWindow(WebWindow& opener, WebKitWebView* view, std::string target)
        : m_opener(GTK_WIDGET(opener.gtk_window()))
        , m_navigation_hook(opener.navigation().navigation_hook())
        , m_new_window_hook(opener.navigation().new_window_hook())
        , m_view(view)
        , m_target(std::move(target))
    {
        m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_transient_for(m_window, opener.gtk_window());
        gtk_window_set_destroy_with_parent(m_window, TRUE);
        gtk_window_set_type_hint(m_window, GDK_WINDOW_TYPE_HINT_DIALOG);
        gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
        gtk_widget_show(GTK_WIDGET(m_view));
        g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);
        g_signal_connect(m_view, "ready-to-show", G_CALLBACK(on_ready_to_show), this);
        g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(m_view, "create", G_CALLBACK(on_create), this);
        g_signal_connect(m_view, "close", G_CALLBACK(on_close), this);
        g_signal_connect(m_view, "notify::title", G_CALLBACK(on_title), this);
        g_signal_connect(m_view, "permission-request", G_CALLBACK(on_permission_request), this);
    }

    ~PopUpWindow()
    {
        if (m_pending) {
            webkit_policy_decision_ignore(m_pending);
            g_object_unref(m_pending);
        }
    }

private:
    // Settles a navigation of the pop-up by its opener's navigation policy.
    void decide(WebKitPolicyDecision* decision, const std::string& uri)
    {
        // WebKit does not say which frame of the pop-up navigates: without a
        // click nothing goes outside, and a navigation the hook would only let
        // start until its frame is known does not start here.
        NavigationRequest request { uri, NavigationFrame::Unknown, false };
        if (WEBKIT_IS_NAVIGATION_POLICY_DECISION(decision)) {
            WebKitNavigationAction* action
                = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            request.user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
            request.history_step
                = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD;
        }
        NavigationDecision verdict = NavigationDecision::Cancel;
        try {
            verdict = m_navigation_hook(request);
        } catch (...) {
            verdict = NavigationDecision::Cancel;
        }
        if (verdict == NavigationDecision::Proceed)
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
    }

    static void on_ready_to_show(WebKitWebView* view, gpointer data) noexcept
    {
        auto* self = static_cast<PopUpWindow*>(data);
        WebKitWindowProperties* properties = webkit_web_view_get_window_properties(view);
        // window.open with features leaves the toolbar off; a plain new window has it.
        NewWindowRequest request { self->m_target, !webkit_window_properties_get_toolbar_visible(properties), true };
        NewWindowDecision decision = NewWindowDecision::Ignore;
        try {
            decision = self->m_new_window_hook(request);
        } catch (...) {
            decision = NewWindowDecision::Ignore;
        }
        // One pop-up at a time: a second request brings the first forward.
        auto* shown = static_cast<PopUpWindow*>(g_object_get_data(G_OBJECT(self->m_opener), shown_popup_key));
        if (decision == NewWindowDecision::OpenPopUp && shown && shown != self) {
            std::fprintf(stderr, "Korvane Ops: a pop-up is open already; it comes forward\n");
            gtk_window_present(shown->m_window);
        }
        if (decision != NewWindowDecision::OpenPopUp || (shown && shown != self)) {
            // Not from inside this signal of the view: on the next turn of the loop.
            g_idle_add(destroy_later, g_object_ref(self->m_window));
            return;
        }
        self->m_shown = true;
        g_object_set_data(G_OBJECT(self->m_opener), shown_popup_key, self);
        GdkRectangle geometry {};
        webkit_window_properties_get_geometry(properties, &geometry);
        gtk_window_set_default_size(self->m_window, geometry.width > 0 ? std::clamp(geometry.width, 320, 1200) : 520,
            geometry.height > 0 ? std::clamp(geometry.height, 240, 1000) : 640);
        gtk_widget_show(GTK_WIDGET(self->m_window));
        if (self->m_pending) {
            WebKitPolicyDecision* pending = self->m_pending;
            self->m_pending = nullptr;
            self->decide(pending, self->m_pending_uri);
            g_object_unref(pending);
        }
    }

    static gboolean destroy_later(gpointer data) noexcept
    {
        auto* window = GTK_WIDGET(data);
        gtk_widget_destroy(window);
        g_object_unref(window);
        return G_SOURCE_REMOVE;
    }

    static gboolean on_decide_policy(
        WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) noexcept
    {
        auto* self = static_cast<PopUpWindow*>(data);
        switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action
                = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (!self->m_shown) {
                // Until the pop-up is known to be one, its first load waits.
                if (self->m_pending) {
                    webkit_policy_decision_ignore(self->m_pending);
                    g_object_unref(self->m_pending);
                }
                self->m_pending = WEBKIT_POLICY_DECISION(g_object_ref(decision));
                self->m_pending_uri = uri ? uri : "";
                return TRUE;
            }
            self->decide(decision, uri ? uri : "");
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            // A pop-up opens no further windows.
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
        }
    }

    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept { return nullptr; }

    static void on_close(WebKitWebView*, gpointer data) noexcept
    {
        gtk_widget_destroy(GTK_WIDGET(static_cast<PopUpWindow*>(data)->m_window));
    }

    static void on_title(WebKitWebView* view, GParamSpec*, gpointer data) noexcept
    {
        const char* title = webkit_web_view_get_title(view);
        gtk_window_set_title(static_cast<PopUpWindow*>(data)->m_window, title ? title : "");
    }

    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) noexcept
    {
        webkit_permission_request_deny(request);
        return TRUE;
    }

    static void on_destroy(GtkWidget*, gpointer data) noexcept
    {
        auto* self = static_cast<PopUpWindow*>(data);
        if (g_object_get_data(G_OBJECT(self->m_opener), shown_popup_key) == self)
            g_object_set_data(G_OBJECT(self->m_opener), shown_popup_key, nullptr);
        g_signal_handlers_disconnect_by_data(self->m_view, self);
        delete self;
    }

    GtkWidget* m_opener; // destroys this pop-up with itself (destroy-with-parent)
    std::function<NavigationDecision(const NavigationRequest&)> m_navigation_hook;
    std::function<NewWindowDecision(const NewWindowRequest&)> m_new_window_hook;
    GtkWindow* m_window = nullptr; // owned by GTK's toplevel list; deletes this when destroyed
    WebKitWebView* m_view = nullptr; // owned by m_window
    std::string m_target;
    bool m_shown = false;
    WebKitPolicyDecision* m_pending = nullptr;
    std::string m_pending_uri;
};

} // namespace

GtkWidget* create_popup_view(WebWindow& opener, WebKitNavigationAction* action)
{
    // Scripts do not open windows by themselves.
    const PageNavigation& navigation = opener.navigation();
    if (!navigation.navigation_hook() || !navigation.new_window_hook() || !webkit_navigation_action_is_user_gesture(action))
        return nullptr;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    GtkWindowShell& shell = opener.shell();
    WebKitWebView* view = shell.context().create_related_web_view(opener.web_view());
    new PopUpWindow(opener, view, uri ? uri : "");
    shell.bridge().attach(view, popup_label);
    return GTK_WIDGET(view);
}

} // namespace kv::platform
