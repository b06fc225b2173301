// Pop-up windows: window.open with window features, asked for with a user
// gesture, becomes a small child window of the window whose page asked, on
// the same web process and session (cookies, window.opener, postMessage), as
// identity providers' sign-in pop-ups need. It never gets the bridge.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kv::platform {

class WebWindow;

// The opener's "create" signal: a new related view, kept hidden until
// "ready-to-show" says whether the request is a pop-up; nullptr when no
// window may open at all.
GtkWidget* create_popup_view(WebWindow& opener, WebKitNavigationAction* action);

} // namespace kv::platform
