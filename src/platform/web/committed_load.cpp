// Loading an address and acting once it is committed; see committed_load.hpp.
#include "platform/web/committed_load.hpp"

#include <array>

namespace kv::platform {
namespace {

// Holds one load_then call on the heap until exactly one of two ends frees it: finish, after a
// commit, failure or process end, or forget, when the view is finalized first and the callback is
// dropped unrun.
struct Watch {
    WebKitWebView* view;
    std::string url;
    std::function<void()> shown;
    // The three handler ids; finish disconnects each one so no later signal can reach the freed
    // Watch.
    std::array<gulong, 3> handlers {};
};

void forget(gpointer data, GObject*) noexcept
{
    delete static_cast<Watch*>(data);
}

// Disconnecting first and dropping the weak ref makes this the single end of the Watch; `shown` is
// moved out before the delete so it still runs, once, after the Watch is gone.
void finish(Watch* watch) noexcept
{
    for (gulong id : watch->handlers)
        g_signal_handler_disconnect(watch->view, id);
    g_object_weak_unref(G_OBJECT(watch->view), forget, watch);
    auto shown = std::move(watch->shown);
    delete watch;
    try {
        shown();
    } catch (...) {
        // Nothing may cross into GLib.
    }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept
{
    auto* watch = static_cast<Watch*>(data);
    // An earlier navigation may still report its commit: only ours counts.
    const char* uri = webkit_web_view_get_uri(view);
    // Only a commit whose current URI equals the requested one ends the wait; a null URI or a
    // match on an earlier navigation is ignored.
    if (event == WEBKIT_LOAD_COMMITTED && uri && watch->url == uri)
        finish(watch);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* failing_uri, GError*, gpointer data) noexcept
{
    auto* watch = static_cast<Watch*>(data);
    // A failure of our URL ends the wait too, so `shown` is not left pending; returning FALSE lets
    // other load-failed handlers run.
    if (failing_uri && watch->url == failing_uri)
        finish(watch);
    return FALSE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) noexcept
{
    // A web process that ends stops every load, so no URI check is needed.
    finish(static_cast<Watch*>(data));
}

} // namespace

void load_then(WebKitWebView* view, const std::string& url, std::function<void()> shown)
{
    auto* watch = new Watch { view, url, std::move(shown) };
    // The weak ref is taken before any handler exists, so a view finalized at any later point
    // frees the Watch.
    g_object_weak_ref(G_OBJECT(view), forget, watch);
    watch->handlers = {
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), watch),
        g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), watch),
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), watch),
    };
    webkit_web_view_load_uri(view, url.c_str());
}

} // namespace kv::platform
