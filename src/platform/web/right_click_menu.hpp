// The page's right-click menu, filtered by the program's rule, with its
// own "Link im Browser öffnen" and "Link-Adresse kopieren".
#pragma once

#include <functional>
#include <string>
#include <webkit2/webkit2.h>

namespace kv::platform {

// `open_externally` hands a link to the desktop; it lives as long as the view.
void attach_context_menu(WebKitWebView* view, std::function<void(const std::string&)> open_externally);

} // namespace kv::platform
