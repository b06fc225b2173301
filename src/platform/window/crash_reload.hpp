// A crashed (or memory-killed) web process leaves a blank view: the page
// comes back on a new process, with the bridge, when it is loaded again,
// after a pause that grows while the process keeps dying. A page that keeps
// dying gives way to the built-in page that says so.
#pragma once

#include "app/platform.hpp"
#include "platform/glib/gref.hpp"
#include "window/web_process_recovery.hpp"

#include <functional>
#include <string>
#include <webkit2/webkit2.h>

namespace kv::platform {

class WebWindow;

class CrashReload {
public:
    // Watches the window's view; the address the window was made with is loaded again when the
    // page died before it had an address, and its crashed-page hook names
    // the page shown once the reloads give up.
    CrashReload(WebWindow& window, WebKitWebView* view, const WindowSpec& spec);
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
    std::function<std::string(const std::string&)> m_crashed_page;
    std::string m_reload_address;
    WebProcessRecovery m_recovery;
    SourceGuard m_reload;
};

} // namespace kv::platform
