// Loading an address and acting once the view has left the document it
// showed before: clearing the site data must not race the old page, which
// could otherwise write its session back.
#pragma once

#include <functional>
#include <string>
#include <webkit2/webkit2.h>

namespace kv::platform {

// Loads `url` in `view` and runs `shown` on the main-loop thread once the
// view has committed it; also when that load fails (a newer load replaced
// it, say) or the view's web process ends, so that it runs once. A view
// that goes away first may take it along unrun.
void load_then(WebKitWebView* view, const std::string& url, std::function<void()> shown);

} // namespace kv::platform
