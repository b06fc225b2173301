// The UI process side of the page bridge: decodes the calls that the web
// process extension sends for a window's top-level document into PageCalls
// for the core, which judges and answers them; every call is answered once.
#pragma once

#include "app/platform.hpp"

#include <string>
#include <webkit2/webkit2.h>

namespace kv::platform {

class PageBridge {
public:
    // Startup, once: where every decoded call goes.
    void set_receiver(WindowShell::PageCallReceiver receiver) { m_receiver = std::move(receiver); }

    // Main-loop thread: listens for calls from `view`'s pages. `label` stays
    // valid as long as the view.
    void attach(WebKitWebView* view, const std::string& label);

private:
    WindowShell::PageCallReceiver m_receiver;
    friend struct PageBridgeCallbacks;
};

// The page script that replaces the page's own Notification interface:
// constructing one shows nothing, the permission stays "default" and asking
// for it is refused like any call the access rule refuses.
std::string page_notification_script();

} // namespace kv::platform
