// Failed main-frame loads of a web view: the window's hook picks the page
// to show instead (the built-in offline or "not trusted" page).
#pragma once

#include "app/platform.hpp"

#include <webkit2/webkit2.h>

namespace kv::platform {

using LoadFailureHook = std::function<std::optional<std::string>(const LoadError&)>;

// Connect before the first load. The hook lives as long as the view.
void attach_load_failure_hook(WebKitWebView* view, LoadFailureHook hook);

} // namespace kv::platform
