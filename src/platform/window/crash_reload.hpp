// A crashed (or memory-killed) web process leaves a blank view: the page
// comes back on a new process, with the bridge, when it is loaded again,
// after a pause that grows while the process keeps dying.
#pragma once

#include "platform/glib/gref.hpp"
#include "window/web_process_recovery.hpp"

#include <string>
#include <webkit2/webkit2.h>

namespace kv::platform {

class WebWindow;

class CrashReload {
public:
    // Watches the window's view; `start_url` is loaded again when the page
    // died before it had an address.
    CrashReload(WebWindow& window, WebKitWebView* view, std::string start_url);
    CrashReload(const CrashReload&) = delete;
    CrashReload& operator=(const CrashReload&) = delete;

    // A newer address replaces a reload still waiting.
    void cancel() { m_reload.reset(); }

private:
    static void on_web_process_terminated(CrashReload* self, WebKitWebProcessTerminationReason reason) noexcept;
    static gboolean on_reload_due(gpointer data) noexcept;

    WebWindow& m_window;
    WebKitWebView* m_view;
    std::string m_start_url;
    std::string m_reload_address;
    WebProcessRecovery m_recovery;
    SourceGuard m_reload;
};

} // namespace kv::platform
