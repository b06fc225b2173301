// Bringing a crashed page back; see crash_reload.hpp.
#include "platform/window/crash_reload.hpp"

#include "app/log_address.hpp"
#include "platform/window/web_window.hpp"

#include <chrono>
#include <cstdio>

namespace kv::platform {

// Keeps the spec's start address and crashed-page hook by value, so the view's own address, the
// start address and the hook all remain usable after the spec is gone.
CrashReload::CrashReload(WebWindow& window, WebKitWebView* view, const WindowSpec& spec)
    : m_window(window)
    , m_view(view)
    , m_start_url(spec.url)
    , m_crashed_page(spec.crashed_page_hook)
{
    // The swapped connection passes `this` as the first argument, which matches the static
    // handler's (self, reason) order.
    g_signal_connect_swapped(m_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
}

void CrashReload::on_web_process_terminated(CrashReload* self, WebKitWebProcessTerminationReason reason) noexcept
{
    // A process ended through the API is never reloaded, and neither is the view of a window that
    // is already destroyed.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || self->m_window.destroyed())
        return;
    const char* uri = webkit_web_view_get_uri(self->m_view);
    // A page that died before it had an address (null or empty URI) is reloaded at the window's
    // start address.
    self->m_reload_address = uri && *uri ? uri : self->m_start_url;
    RecoveryDecision decision = self->m_recovery.after_death(std::chrono::steady_clock::now());
    const char* cause = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash";
    if (decision.action == AfterDeath::ShowCrashedPage) {
        // The page keeps dying: the user decides when to try again.
        if (!self->m_crashed_page) {
            std::fprintf(stderr, "Korvane Ops: web process ended (%s) again; no more reloads\n", cause);
            return;
        }
        // The hook turns the dead page's address into the address of the crashed page, and that
        // page is loaded when the timer fires.
        self->m_reload_address = self->m_crashed_page(self->m_reload_address);
        std::fprintf(stderr, "Korvane Ops: web process ended (%s) again; showing %s\n", cause,
            address_for_log(self->m_reload_address).c_str());
    } else {
        std::fprintf(stderr, "Korvane Ops: web process ended (%s); reloading in %lld ms\n", cause,
            static_cast<long long>(decision.delay.count()));
    }
    // Both branches wait decision.delay before loading. Assigning a new guard replaces any reload
    // still waiting.
    self->m_reload = SourceGuard(g_timeout_add(static_cast<guint>(decision.delay.count()), on_reload_due, self));
}

gboolean CrashReload::on_reload_due(gpointer data) noexcept
{
    auto* self = static_cast<CrashReload*>(data);
    // Returning G_SOURCE_REMOVE ends the source, so the guard lets go of it here and does not
    // remove it a second time.
    self->m_reload.release();
    if (!self->m_window.destroyed())
        webkit_web_view_load_uri(self->m_view, self->m_reload_address.c_str());
    return G_SOURCE_REMOVE;
}

} // namespace kv::platform
