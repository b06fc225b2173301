// A server's request for a client certificate and a token's request for its
// PIN: which certificate answers (decided in the core), the chooser
// "Zertifikat auswählen" when there are several, the dialog "PIN eingeben",
// and the trust page when the computer has none that fits.
#pragma once

#include "app/platform.hpp"

#include <functional>
#include <optional>
#include <string>
#include <webkit2/webkit2.h>

namespace kv::platform {

class ClientCertificatePrompt {
public:
    ClientCertificatePrompt(WebKitWebView* view, const WindowSpec& spec);
    ClientCertificatePrompt(const ClientCertificatePrompt&) = delete;
    ClientCertificatePrompt& operator=(const ClientCertificatePrompt&) = delete;

    // Main-loop thread, from the view's "authenticate": true when the request
    // is one for a client certificate or a PIN, answered now or by a dialog;
    // false for any other request.
    bool answer(WebKitAuthenticationRequest* request);

private:
    void answer_certificate(WebKitAuthenticationRequest* request);
    void show_certificate_missing(WebKitAuthenticationRequest* request);

    WebKitWebView* m_view;
    std::function<std::optional<std::string>(const std::string& host)> m_pinned;
    std::function<std::optional<std::string>(const std::string& url)> m_missing;
};

} // namespace kv::platform
