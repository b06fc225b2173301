// The certificates on the user's PKCS#11 tokens (the modules p11-kit
// registers: smart-card readers through OpenSC, software tokens), listed
// with libgck, and the TLS certificate that answers a server with one.
#pragma once

#include "base/result.hpp"
#include "page/client_certificates.hpp"
#include "platform/glib/gref.hpp"

#include <gio/gio.h>
#include <vector>

namespace kv::platform {

// Main-loop thread: every certificate on a token that is present now, trust
// lists left out. The modules are loaded once per run; a token inserted
// later is found on the next call.
std::vector<TokenCertificate> list_token_certificates();

// The certificate with its private key on the token, for the engine to
// answer the server with; the token asks for its PIN when the key is used.
Result<GRef<GTlsCertificate>> tls_certificate_for(const TokenCertificate& certificate);

} // namespace kv::platform
