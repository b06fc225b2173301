// Signing in to a proxy that asks for credentials: the stored ones first
// (the desktop's secret store), else a dialog of our own; credentials the
// proxy accepted are kept for the next start, refused ones are asked for
// again. The password is never written anywhere but the secret store.
#pragma once

#include <webkit2/webkit2.h>

namespace kv::platform {

// Answers `request` when it is a proxy's (true), now or once the user has
// answered the dialog; false leaves it to the caller.
bool answer_proxy_sign_in(WebKitWebView* view, WebKitAuthenticationRequest* request);

} // namespace kv::platform
