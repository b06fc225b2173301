// The UI process side of the page bridge: receives the calls that the web
// process extension sends for a window's top-level document, applies the
// access rule and hands allowed calls to the core; answers every call once.
#pragma once

#include "app/platform.hpp"
#include "url/url.hpp"

#include <string>
#include <webkit2/webkit2.h>

namespace kv::platform {

class PageBridge {
public:
    // `portal_origin` is the origin whose operator pages may call.
    explicit PageBridge(url::Url portal_origin);

    void set_receiver(WindowShell::PageCallReceiver receiver) { m_receiver = std::move(receiver); }

    // Main-loop thread: listens for calls from `view`'s pages. `label` stays
    // valid as long as the view.
    void attach(WebKitWebView* view, const std::string& label);

    // Main-loop thread: decides one call and answers it through `responder`.
    // The two addresses are where the view's current document and the
    // calling document were committed; `args_fault` is the page's reason why
    // the arguments are not JSON, or empty.
    void handle_call(const std::string& label, const std::string& view_committed_uri, const std::string& command,
        const std::string& args_json, const std::string& args_fault, const std::string& document_uri,
        Responder responder);

private:
    url::Url m_portal_origin;
    WindowShell::PageCallReceiver m_receiver;
    friend struct PageBridgeCallbacks;
};

// The portal origin of the built-in configuration; a URL that does not parse
// gives an origin no document can match.
url::Url builtin_portal_origin();

// The page script that replaces the page's own Notification interface:
// constructing one shows nothing, the permission stays "default" and asking
// for it is refused like any call the access rule refuses.
std::string page_notification_script();

} // namespace kv::platform
