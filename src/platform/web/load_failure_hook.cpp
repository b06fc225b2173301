// Failed main-frame loads of a web view: the window's hook picks the page
// to show instead (the built-in offline or "not trusted" page).
#include "platform/web/load_failure_hook.hpp"

#include "app/log_address.hpp"
#include "page/load_failure.hpp"

#include <cstdio>

namespace kv::platform {
namespace {

// The core names the engine's error codes without GLib's headers.
static_assert(load_error::io_timed_out == G_IO_ERROR_TIMED_OUT);
// These asserts fail the build if a core code differs from the GLib or WebKit value it mirrors, so
// failures are never sorted by a wrong number.
static_assert(load_error::io_host_not_found == G_IO_ERROR_HOST_NOT_FOUND);
static_assert(load_error::io_host_unreachable == G_IO_ERROR_HOST_UNREACHABLE);
static_assert(load_error::io_network_unreachable == G_IO_ERROR_NETWORK_UNREACHABLE);
static_assert(load_error::io_connection_refused == G_IO_ERROR_CONNECTION_REFUSED);
static_assert(load_error::io_proxy_failed == G_IO_ERROR_PROXY_FAILED);
static_assert(load_error::io_connection_closed == G_IO_ERROR_CONNECTION_CLOSED);
static_assert(load_error::io_not_connected == G_IO_ERROR_NOT_CONNECTED);
static_assert(load_error::tls_bad_certificate == G_TLS_ERROR_BAD_CERTIFICATE);
static_assert(load_error::network_transport == WEBKIT_NETWORK_ERROR_TRANSPORT);

// Returns true only when the hook named a page and its load was started; a hook that throws counts
// as no replacement, and WebKit then handles the failure itself.
bool replace_failed_load(WebKitWebView* view, LoadError const& error, LoadFailureHook const& hook) noexcept
{
    std::optional<std::string> page;
    try {
        page = hook(error);
    } catch (...) {
        return false;
    }
    // Every failure is logged; with no page the two trailing parts are empty strings.
    std::fprintf(stderr, "Korvane Ops: loading %s failed (%s %d)%s%s\n", address_for_log(error.url).c_str(),
        error.domain.c_str(), error.code, page ? "; showing " : "", page ? address_for_log(*page).c_str() : "");
    if (!page)
        return false;
    webkit_web_view_load_uri(view, page->c_str());
    return true;
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, const char* uri, GError* error, gpointer data) noexcept
{
    // Without a URI or an error there is nothing to give the hook, so the failure goes on to the
    // next handler.
    if (!uri || !error)
        return FALSE;
    LoadError failure { uri, g_quark_to_string(error->domain), error->code };
    return replace_failed_load(view, failure, *static_cast<LoadFailureHook*>(data)) ? TRUE : FALSE;
}

// Runs after the test builds' extra-CA rule, which handles the certificates it trusts.
gboolean on_tls_failed(
    WebKitWebView* view, const char* uri, GTlsCertificate*, GTlsCertificateFlags, gpointer data) noexcept
{
    if (!uri)
        return FALSE;
    // Any certificate problem, whatever its flags, reaches the hook as a TLS bad-certificate
    // error.
    LoadError failure { uri, g_quark_to_string(G_TLS_ERROR), G_TLS_ERROR_BAD_CERTIFICATE };
    return replace_failed_load(view, failure, *static_cast<LoadFailureHook*>(data)) ? TRUE : FALSE;
}

} // namespace

void attach_load_failure_hook(WebKitWebView* view, LoadFailureHook hook)
{
    // An empty hook connects nothing, so failures keep WebKit's own handling.
    if (!hook)
        return;
    auto* owned = new LoadFailureHook(std::move(hook));
    // The view's object data owns the hook and deletes it when the view is finalized; both
    // handlers borrow this same pointer.
    g_object_set_data_full(G_OBJECT(view), "kvops-load-failure-hook", owned,
        [](gpointer data) { delete static_cast<LoadFailureHook*>(data); });
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), owned);
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_failed), owned);
}

} // namespace kv::platform
